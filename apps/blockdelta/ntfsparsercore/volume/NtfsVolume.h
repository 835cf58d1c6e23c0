#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore {

class MftTable;

// An NTFS volume on a byte source: the geometry from its boot sector and its master file
// table. Reads are bounded by the volume size that the boot sector gives.
class NtfsVolume : public io::ISource {
 public:
  // Largest FILE record accepted: record offsets inside a record are 16-bit numbers.
  static constexpr std::uint64_t kMaxRecordSize = 65536;

  NtfsVolume(std::shared_ptr<io::ISource> source, std::uint32_t bytesPerSector,
             std::uint64_t bytesPerCluster, std::uint64_t volumeSize);
  ~NtfsVolume() override;

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return volumeSize_; }

  virtual std::uint32_t bytesPerSector() const { return bytesPerSector_; }
  virtual std::uint64_t bytesPerCluster() const { return bytesPerCluster_; }
  virtual MftTable& mft() { return *mft_; }

 private:
  friend std::shared_ptr<NtfsVolume> OpenNtfsVolume(std::shared_ptr<io::ISource>, std::uint64_t);

  std::shared_ptr<io::ISource> source_;
  std::shared_ptr<MftTable> mft_;
  std::uint32_t bytesPerSector_;
  std::uint64_t bytesPerCluster_;
  std::uint64_t volumeSize_;
};

// Reads the boot sector of `source` and opens its master file table behind a page cache of
// `cacheBytes`. Nothing, with a coded report, when the source holds no usable NTFS volume.
std::shared_ptr<NtfsVolume> OpenNtfsVolume(std::shared_ptr<io::ISource> source, std::uint64_t cacheBytes);

}  // namespace ntfsparsercore
