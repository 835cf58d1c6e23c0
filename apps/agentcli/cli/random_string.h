// Generated secrets (account passwords, encryption keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace agentcli {

// Fills a buffer with random bytes; throws on failure of the source.
using RandomBytes = std::function<void(std::uint8_t*, std::size_t)>;

// count characters, each drawn uniformly from "!" (33) to "}" (125).
std::string GenerateRandomASCIIString(std::size_t count, const RandomBytes& source);

}  // namespace agentcli
