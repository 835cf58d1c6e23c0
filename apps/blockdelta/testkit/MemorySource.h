#pragma once

#include <cstdint>
#include <vector>

#include "ntfsparsercore/io/ISource.h"

namespace blockdelta::testkit {

// An image in memory as a byte source. It can be told to deliver short or to count reads,
// so tests can see what the caches and readers ask of their source.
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
  int reads = 0;
  std::vector<std::uint64_t> offsetsRead;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace blockdelta::testkit
