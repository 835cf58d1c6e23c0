#include "ntfsparsercore/errors/ErrorQueue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

namespace ntfsparsercore {
namespace {

// A plain pointer: nothing of the queue runs at process exit, and the DLL's unload frees it
// (Destroy), so that loading and unloading the library leaves nothing behind.
std::deque<ErrorRecord>* queue = nullptr;

}  // namespace

void ErrorQueue::Create() {
  if (queue == nullptr) {
    queue = new std::deque<ErrorRecord>;
  }
}

bool ErrorQueue::Exists() { return queue != nullptr; }

std::optional<ErrorRecord> ErrorQueue::TakeNewest() {
  if (queue == nullptr || queue->empty()) {
    return std::nullopt;
  }
  ErrorRecord record = std::move(queue->back());
  queue->pop_back();
  return record;
}

std::size_t ErrorQueue::Count() { return queue != nullptr ? queue->size() : 0; }

void ErrorQueue::Destroy() {
  delete queue;
  queue = nullptr;
}

void ErrorQueue::Push(std::uint32_t code, std::string text) {
  if (queue == nullptr) {
    return;
  }
  try {
    if (text.size() > kMaxTextBytes) {
      text.resize(kMaxTextBytes);
    }
    if (queue->size() >= kMaxRecords) {
      queue->pop_front();
    }
    queue->push_back(ErrorRecord{code, std::move(text)});
  } catch (...) {
    // Out of memory: the report is lost, the caller goes on.
  }
}

void ReportError(std::uint32_t code, const char* format, ...) {
  if (!ErrorQueue::Exists() || format == nullptr) {
    return;
  }
  char buffer[ErrorQueue::kMaxTextBytes + 1];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A C library that reports truncation as -1 still leaves the cut text behind.
  buffer[sizeof buffer - 1] = '\0';
  std::size_t length = 0;
  if (written >= 0) {
    length = static_cast<std::size_t>(written) < sizeof buffer ? static_cast<std::size_t>(written)
                                                               : ErrorQueue::kMaxTextBytes;
  } else {
    length = std::strlen(buffer);
  }
  ErrorQueue::Push(code, std::string(buffer, length));
}

}  // namespace ntfsparsercore
