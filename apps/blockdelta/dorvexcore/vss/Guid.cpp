/*
 * Converts GUIDs between their 16 raw bytes and text, and supplies the identifier that volume
 * headers and store blocks are checked against.
 */
#include "dorvexcore/vss/Guid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dorvexcore {

// The caller must supply at least 16 readable bytes.
Guid Guid::FromBytes(const std::uint8_t* sixteen) {
  Guid guid;
  std::memcpy(guid.bytes.data(), sixteen, guid.bytes.size());
  return guid;
}

bool Guid::IsEmpty() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string GuidToString(const Guid& guid) {
  const auto& b = guid.bytes;
  char text[37];
  // The first three fields are little-endian, so their bytes print in reverse: 6b 87 08 38 becomes
  // 3808876b. The last eight bytes print in stored order.
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2], b[1],
                b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text, 36);
}

const Guid& VssIdentifierGuid() {
  static const Guid identifier{{0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e, 0xb7, 0xae, 0x04, 0x04,
                                0x6e, 0x6c, 0xc7, 0x52}};
  return identifier;
}

}  // namespace dorvexcore
