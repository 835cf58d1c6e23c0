#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ntfsparsercore/io/ISource.h"

namespace blockdelta::testkit {

// An image in memory as a byte source. It can be told to deliver short or to count reads,
// so tests can see what the caches and readers ask of their source. Reads may come from two
// threads at once, as the block walk's background reads do; the counts are read once the
// reading is over.
class MemorySource : public ntfsparsercore::io::ISource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return bytes_.size(); }

  std::vector<std::uint8_t>& Bytes() { return bytes_; }

  // Reads that begin at or past this offset deliver nothing.
  std::uint64_t failFrom = UINT64_MAX;
  // At most this many bytes per read.
  std::uint64_t maxPerRead = UINT64_MAX;
  // Reads whose offset or length is not a whole number of these deliver nothing, as from a
  // volume device, which takes whole sectors only; they are counted in `misaligned`.
  std::uint64_t sectorSize = 1;
  int reads = 0;
  int misaligned = 0;
  std::vector<std::uint64_t> offsetsRead;
  std::vector<std::uint64_t> lengthsRead;

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace blockdelta::testkit
