#pragma once

#include <cstdint>

namespace ntfsparsercore::io {

// A readable byte source with a size: a device, a file, an image in memory, or a view
// inside an NTFS structure. Sources are shared through std::shared_ptr; a wrapper keeps
// its inner source alive while it lives.
class ISource {
 public:
  // Copies up to `length` bytes that begin at byte `offset` into `buffer` and returns the
  // count copied. Fewer than asked, 0 included, means the rest could not be read; there is
  // no other error channel.
  virtual std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  // The length in bytes; 0 when it cannot be learned.
  virtual std::uint64_t size() = 0;
  virtual ~ISource() = default;
};

}  // namespace ntfsparsercore::io
