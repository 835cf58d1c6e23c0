#include "ntfsparsercore/errors/ErrorQueue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace ntfsparsercore {
namespace {

// The holder is never destroyed, so nothing of it runs at process exit; the DLL's unload
// empties it (Destroy).
std::unique_ptr<std::deque<ErrorRecord>>& Queue() {
  static auto* const queue = new std::unique_ptr<std::deque<ErrorRecord>>;
  return *queue;
}

}  // namespace

void ErrorQueue::Create() {
  if (!Queue()) {
    Queue() = std::make_unique<std::deque<ErrorRecord>>();
  }
}

bool ErrorQueue::Exists() { return Queue() != nullptr; }

std::optional<ErrorRecord> ErrorQueue::TakeNewest() {
  auto& queue = Queue();
  if (!queue || queue->empty()) {
    return std::nullopt;
  }
  ErrorRecord record = std::move(queue->back());
  queue->pop_back();
  return record;
}

std::size_t ErrorQueue::Count() { return Queue() ? Queue()->size() : 0; }

void ErrorQueue::Destroy() { Queue().reset(); }

void ErrorQueue::Push(std::uint32_t code, std::string text) {
  auto& queue = Queue();
  if (!queue) {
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
