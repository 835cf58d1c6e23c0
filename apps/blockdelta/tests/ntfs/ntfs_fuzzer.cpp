// libFuzzer over the NTFS record, attribute, run-list, index and LZNT1 readers. The input is
// the front of a master file table (seeded with real ones); the volume around it is the
// input itself, so run lists that point back into it read fuzzed clusters.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/attributes/readers/Lznt1.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/file/NtfsFile.h"
#include "ntfsparsercore/index/PathLookup.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/MftTable.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace {

class Bytes : public ntfsparsercore::io::ISource {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override {
    if (offset >= bytes_.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }
  std::uint64_t size() override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ntfsparsercore;
  ErrorQueue::Create();
  auto source = std::make_shared<Bytes>(data, size);
  auto volume = std::make_shared<NtfsVolume>(source, 512, 4096, std::uint64_t{1} << 30);
  auto table = std::make_shared<MftTable>(*volume, source, 0, 1024);
  const std::uint64_t records = std::min<std::uint64_t>(size / 1024, 64);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::uint64_t n = 0; n < records; ++n) {
    auto record = table->record(n, true);
    for (const attributes::Attribute& attribute : record->attributes()) {
      auto reader = attribute.reader();
      reader->read(buffer.data(), buffer.size(), 0);
      reader->runs();
    }
    record->fileName();
    io::NtfsFile file(record);
    file.read(buffer.data(), buffer.size(), 0);
    file.read(buffer.data(), 5000, 70000);
    if (record->isDirectory()) listDirectory(*record);
  }
  std::vector<std::uint8_t> unit(1 << 16);
  attributes::readers::DecompressUnit(data, std::min<std::size_t>(size, unit.size()), unit.data(), unit.size(), 0, 4096);
  while (ErrorQueue::TakeNewest()) {
  }
  return 0;
}
