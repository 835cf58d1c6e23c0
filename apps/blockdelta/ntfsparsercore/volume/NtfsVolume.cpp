/*
 * Turns a byte source into a volume: the boot sector is checked and decoded into a geometry, and
 * the master file table is then built in two stages. A first table over the raw source yields
 * record 0, and the table kept in the volume reads through that record's data, cluster by cluster,
 * behind a page cache. A rejected boot sector ends in a report and a null pointer. Later reads of
 * the volume bypass that cache and go to the source.
 */
#include "ntfsparsercore/volume/NtfsVolume.h"

#include <cstring>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/file/NtfsFile.h"
#include "ntfsparsercore/io/HotPageProxy.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/volume/ClusterPaddedSource.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/MftTable.h"

namespace ntfsparsercore {

// Leaves mft_ null. mft() dereferences it, so it may be called only once OpenNtfsVolume has set
// it.
NtfsVolume::NtfsVolume(std::shared_ptr<io::ISource> source, std::uint32_t bytesPerSector,
                       std::uint64_t bytesPerCluster, std::uint64_t volumeSize)
    : source_(std::move(source)),
      bytesPerSector_(bytesPerSector),
      bytesPerCluster_(bytesPerCluster),
      volumeSize_(volumeSize) {}

NtfsVolume::~NtfsVolume() = default;

std::uint64_t NtfsVolume::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  // A length above the whole volume size is refused, not shortened: with a size of 1000, 200 bytes
  // at 900 give 100, but 1001 bytes give none.
  if (!source_ || length > volumeSize_ || offset >= volumeSize_) {
    return 0;
  }
  if (length > volumeSize_ - offset) {
    length = volumeSize_ - offset;
  }
  return source_->read(buffer, length, offset);
}

namespace {

struct Geometry {
  std::uint32_t bytesPerSector = 0;
  std::uint64_t bytesPerCluster = 0;
  std::uint64_t volumeSize = 0;
  std::uint64_t tableOffset = 0;
  std::uint64_t recordSize = 0;
};

// Every field of the boot sector is untrusted: a size of 0 would be a divisor, and products
// that do not fit 64 bits would wrap into small, plausible numbers.
bool ReadGeometry(const std::uint8_t* boot, Geometry& g) {
  g.bytesPerSector = io::LoadLe16(boot + layout::kBootBytesPerSector);
  const std::uint64_t sectorsPerCluster = boot[layout::kBootSectorsPerCluster];
  g.bytesPerCluster = g.bytesPerSector * sectorsPerCluster;
  // The byte is signed: a positive value counts clusters, a negative one is a power of two, so
  // 0xF6 is -10 and gives 1 << 10 = 1024 bytes.
  const auto clustersPerRecord = static_cast<std::int8_t>(boot[layout::kBootClustersPerRecord]);
  if (clustersPerRecord > 0) {
    g.recordSize = g.bytesPerCluster * static_cast<std::uint64_t>(clustersPerRecord);
  } else if (clustersPerRecord < 0 && -clustersPerRecord < 64) {
    g.recordSize = std::uint64_t{1} << -clustersPerRecord;
  } else {
    g.recordSize = 0;
  }
  return g.bytesPerSector >= 2 && g.bytesPerCluster != 0 && g.recordSize != 0 &&
         g.recordSize <= NtfsVolume::kMaxRecordSize &&
         !__builtin_mul_overflow(std::uint64_t{g.bytesPerSector}, io::LoadLe64(boot + layout::kBootTotalSectors), &g.volumeSize) &&
         !__builtin_mul_overflow(g.bytesPerCluster, io::LoadLe64(boot + layout::kBootMftCluster), &g.tableOffset);
}

}  // namespace

std::shared_ptr<NtfsVolume> OpenNtfsVolume(std::shared_ptr<io::ISource> source, std::uint64_t cacheBytes) {
  if (!source) {
    ReportError(kErrorNotAsked, "Not a NtfsVolume. Invalid file");
    return nullptr;
  }
  std::uint8_t boot[layout::kBootSectorSize] = {};
  // The count is not checked: bytes the read leaves untouched stay zero, and the checks below
  // judge the content alone.
  source->read(boot, sizeof boot, 0);
  if (std::memcmp(boot + layout::kBootOemId, layout::kBootOemIdText, layout::kBootOemIdSize) != 0) {
    ReportError(kErrorNotAsked, "Unexpected oem id");
    return nullptr;
  }
  const unsigned marker = io::LoadLe16(boot + layout::kBootEndMarker);
  if (marker != layout::kBootEndMarkerValue) {
    ReportError(kErrorNotAsked, "Unexpected end of sector marker. Actual %u", marker);
    return nullptr;
  }
  Geometry g;
  if (!ReadGeometry(boot, g)) {
    ReportError(kErrorNotAsked, "Unexpected volume geometry. Sector(%u) cluster(%lu) record(%lu)",
                g.bytesPerSector, Low32(g.bytesPerCluster), Low32(g.recordSize));
    return nullptr;
  }
  // Made before the tables because each holds a plain reference to it; that reference also keeps
  // mft_ from forming an ownership cycle.
  auto volume = std::make_shared<NtfsVolume>(source, g.bytesPerSector, g.bytesPerCluster, g.volumeSize);

  // The table's own record says where the table lies, so record 0 is read straight from the
  // volume and the table is then read through its data runs, fragmented or not.
  std::shared_ptr<io::ISource> tableData;
  {
    auto bootstrap = std::make_shared<MftTable>(*volume, source, g.tableOffset, g.recordSize);
    tableData = std::make_shared<ClusterPaddedSource>(std::make_shared<io::NtfsFile>(bootstrap->record(0, true)),
                                                      g.bytesPerCluster);
  }
  // Rounded down to whole clusters, one at least: 10000 bytes with 4096-byte clusters make two
  // pages.
  std::uint64_t cache = cacheBytes - cacheBytes % g.bytesPerCluster;
  if (cache == 0) {
    cache = g.bytesPerCluster;
  }
  auto pages = std::make_shared<io::HotPageProxy>(tableData, g.bytesPerCluster, cache / g.bytesPerCluster);
  // Base offset 0, since the pages start at the table's first byte: with 1024-byte records, record
  // 5 lies at 5120.
  volume->mft_ = std::make_shared<MftTable>(*volume, pages, 0, g.recordSize);
  return volume;
}

}  // namespace ntfsparsercore
