#pragma once

#include <cstdint>
#include <vector>

namespace dorvexcore {

// A fixed-size bitmap, bit i in byte i / 8 under mask 1 << (i % 8): the layout of the
// diff area's store bitmaps and of the changed-block bitmap handed to callers.
// Indexes past the end are ignored, because block lists on disk may name units beyond
// the bitmap that a volume size implies.
class BitMap {
 public:
  // A bitmap asked for with 0 bytes still gets one byte.
  explicit BitMap(std::uint64_t byteCount);

  std::uint64_t ByteCount() const { return bits_.size(); }
  std::uint64_t BitCount() const { return bits_.size() * 8; }

  bool Test(std::uint64_t i) const;
  void Set(std::uint64_t i);
  void Clear(std::uint64_t i);

  void CopyTo(std::uint8_t* buffer) const;
  // Complements every byte, the spare bits of the last byte too.
  void Invert();
  // this := other AND NOT this over the bytes both bitmaps have; the rest stays.
  void AndNot(const BitMap& other);

  std::uint8_t* Data() { return bits_.data(); }
  const std::uint8_t* Data() const { return bits_.data(); }

 private:
  std::vector<std::uint8_t> bits_;
};

}  // namespace dorvexcore
