#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The library writes no log: every failure it notices becomes a coded message in one
// process-wide queue, which exists only once a caller asked for it and is drained newest
// first. Reports made while the queue does not exist are dropped.
//
// The queue and the reports are not synchronised: callers keep reports and takes on one
// thread at a time, as the exported interface requires of its own callers.
namespace ntfsparsercore {

// The only codes the library reports.
enum ErrorCode : std::uint32_t {
  kErrorIo = 1,              // opening or reading a file, device or record failed
  kErrorNotAsked = 2,        // a path, an NTFS volume or a handle is not what was asked for
  kErrorUnexpectedType = 3,  // an NTFS record or attribute has an unexpected type
  kErrorDiffArea = 12,       // the diff area is malformed or inconsistent, or preparing it failed
  kErrorStartNotFound = 13,  // the start shadow copy is not in the diff area
  kErrorEndNotFound = 14,    // the end shadow copy is not in the diff area
};

struct ErrorRecord {
  std::uint32_t code = 0;
  std::string text;
};

class ErrorQueue {
 public:
  // Longest text kept; a longer one is cut.
  static constexpr std::size_t kMaxTextBytes = 10239;
  // Records kept at most; when a report would exceed it, the oldest record goes, so the
  // messages that explain the latest failure survive a caller that never drains the queue.
  static constexpr std::size_t kMaxRecords = 4096;

  // Creates the empty queue when it does not exist; keeps an existing one as it is.
  static void Create();
  static bool Exists();
  // Removes and returns the newest record; nothing when the queue is absent or empty.
  static std::optional<ErrorRecord> TakeNewest();
  static std::size_t Count();
  // Frees the queue and its records, as at library unload.
  static void Destroy();
  // Appends one record when the queue exists.
  static void Push(std::uint32_t code, std::string text);
};

// Formats printf-style and queues the text with the code when the queue exists. Never fails
// toward its caller. "%lu" arguments are 32-bit values on every platform: pass 64-bit
// offsets and sizes through Low32.
void ReportError(std::uint32_t code, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The value that the Windows build shows for a 64-bit number given to "%lu": its low
// 32 bits. Converting explicitly keeps the argument's type right on every platform.
inline unsigned long Low32(std::uint64_t value) {
  return static_cast<unsigned long>(static_cast<std::uint32_t>(value));
}

}  // namespace ntfsparsercore
