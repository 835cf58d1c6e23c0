/*
 * Shared helpers for tests on generated disk images: they wrap bytes as a readable source, patch
 * offsets into them and turn the global error queue into text that can be compared.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diffarea/Generator.h"
#include "dorvexcore/vss/Guid.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "testkit/MemorySource.h"

namespace blockdelta::test {

// Volumes of 1 MiB keep the generated images small and the tests fast.
inline constexpr std::uint64_t kSmallVolume = 1024 * 1024;

inline std::shared_ptr<testkit::MemorySource> ImageSource(std::vector<std::uint8_t> bytes) {
  return std::make_shared<testkit::MemorySource>(std::move(bytes));
}

// Stores the lowest byte first, so 0x0102 becomes 02 01 and six zeros. The image must already
// reach at + 8.
inline void Put64(std::vector<std::uint8_t>& image, std::uint64_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline dorvexcore::Guid ToGuid(const diffarea::Guid& g) { return dorvexcore::Guid{g}; }

// Every queued message, oldest first, as "code:text"; the queue is drained.
inline std::vector<std::string> DrainMessages() {
  std::vector<std::string> newestFirst;
  while (auto record = ntfsparsercore::ErrorQueue::TakeNewest()) {
    newestFirst.push_back(std::to_string(record->code) + ":" + record->text);
  }
  // Records come off newest first, so the list is reversed.
  return {newestFirst.rbegin(), newestFirst.rend()};
}

// Declare one before the code under test: its lifetime bounds that of the queue, and destroying
// first discards messages left by earlier code.
class FreshErrorQueue {
 public:
  FreshErrorQueue() {
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
  }
  ~FreshErrorQueue() { ntfsparsercore::ErrorQueue::Destroy(); }
};

}  // namespace blockdelta::test
