#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dorvexcore {

// A GUID in the platform's 16-byte layout (32-bit and two 16-bit fields little-endian, then
// 8 bytes). All zero means "empty".
struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  static Guid FromBytes(const std::uint8_t* sixteen);
  bool IsEmpty() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// 36 characters, lower-case hexadecimal, 8-4-4-4-12, no braces. Identifiers are matched
// only in this form.
std::string GuidToString(const Guid& guid);

// The published identifier of the shadow-copy diff-area format,
// {3808876b-c176-4e48-b7ae-04046e6cc752}.
const Guid& VssIdentifierGuid();

}  // namespace dorvexcore
