#include "random_string.h"

#include <array>

namespace agentcli {

std::string GenerateRandomASCIIString(std::size_t count, const RandomBytes& source) {
  constexpr unsigned kFirst = 33;
  constexpr unsigned kAlphabet = 125 - 33 + 1;  // 93
  // Bytes at or above the largest multiple of 93 are drawn again: taking them modulo 93
  // would favour the first characters.
  constexpr unsigned kLimit = 256 / kAlphabet * kAlphabet;  // 186
  std::string out;
  out.reserve(count);
  std::array<std::uint8_t, 64> pool{};
  size_t used = pool.size();
  while (out.size() < count) {
    if (used == pool.size()) {
      source(pool.data(), pool.size());
      used = 0;
    }
    unsigned byte = pool[used++];
    if (byte < kLimit) out += static_cast<char>(kFirst + byte % kAlphabet);
  }
  return out;
}

}  // namespace agentcli
