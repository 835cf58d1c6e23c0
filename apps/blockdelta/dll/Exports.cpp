// The library's exported functions: argument checks, handles and results. No exception
// crosses this boundary: each function answers with its failure code instead.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blockdelta.h"
#include "dll_unload.h"
#include "dorvexcore/blocks/BlockReader.h"
#include "dorvexcore/tracker/HandleTable.h"
#include "dorvexcore/tracker/TrackerHandle.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace {

using dorvexcore::TrackerHandle;

using Table = dorvexcore::HandleTable<TrackerHandle>;

// A plain pointer, not a static object: the runtime runs the destructors of statics at every
// DLL_PROCESS_DETACH, process exit included, where other threads were stopped mid-call and
// nothing may be waited for. Made by the first call that needs it; FreeLibrary frees it
// through dll_unload::ReleaseLibrary, so that nothing of it stays behind in a process that
// goes on.
std::atomic<Table*> handleTable{nullptr};

Table& Handles() {
  Table* table = handleTable.load(std::memory_order_acquire);
  if (table == nullptr) {
    // Calls on different handles may come from different threads, the first ones included.
    auto made = std::make_unique<Table>();
    if (handleTable.compare_exchange_strong(table, made.get(), std::memory_order_acq_rel)) {
      table = made.release();
    }
  }
  return *table;
}

template <class Call>
int32_t Guarded(int32_t failure, Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

}  // namespace

// The handles the caller left open (their reads under way cancelled and waited for, one grace
// in all), the run buffers kept for later walks, and the error queue.
void dll_unload::ReleaseLibrary() noexcept {
  Guarded(0, [] {
    if (Table* table = handleTable.exchange(nullptr)) {
      const auto handles = table->TakeAll();
      delete table;
      // Every handle's reads are cancelled before any handle is ended, so that the loader
      // lock is held one grace in all, not one per handle whose reads do not come back.
      for (const auto& [id, handle] : handles) handle->BlockEngine().CancelReads();
    }
    dorvexcore::BlockReader::EmptyStock();
    ntfsparsercore::ErrorQueue::Destroy();
    return 0;
  });
}

extern "C" {

int32_t Init(void** handle_out, const char* volume_path, const char* start_snapshot_id,
             const char* end_snapshot_id, uint64_t block_size, uint32_t flags) {
  return Guarded(dorvexcore::kBadArgument, [&]() -> int32_t {
    // The queue comes first, so that a caller who asked for messages gets them even for a
    // call that fails its argument checks.
    if ((flags & dorvexcore::ExtendedErrorsFlag) != 0) {
      ntfsparsercore::ErrorQueue::Create();
    }
    if (handle_out == nullptr || volume_path == nullptr || start_snapshot_id == nullptr ||
        end_snapshot_id == nullptr) {
      return dorvexcore::kBadArgument;
    }
    std::shared_ptr<TrackerHandle> handle =
        TrackerHandle::Open(dorvexcore::CurrentSystemAccess(), volume_path, start_snapshot_id, end_snapshot_id,
                            block_size, flags);
    if (!handle) {
      return dorvexcore::kBadArgument;
    }
    *handle_out = Handles().Add(std::move(handle));
    return dorvexcore::kDone;
  });
}

int32_t GetDiffBitmap(void* handle, uint8_t* buffer, uint64_t* io_size) {
  return Guarded(dorvexcore::kBadArgument, [&]() -> int32_t {
    const auto tracker = Handles().Find(handle);
    if (!tracker || io_size == nullptr) {
      return dorvexcore::kBadArgument;
    }
    return tracker->GetDiffBitmap(buffer, io_size);
  });
}

int32_t GetBlock(void* handle, uint8_t* buffer, uint64_t* io_size, uint64_t* block_index_out, uint8_t compare) {
  return Guarded(dorvexcore::kBufferOrReadFailure, [&]() -> int32_t {
    const auto tracker = Handles().Find(handle);
    if (!tracker || buffer == nullptr || io_size == nullptr) {
      return dorvexcore::kBadArgument;
    }
    return tracker->GetBlock(buffer, io_size, block_index_out, compare != 0);
  });
}

int32_t GetFileChangesMap(void* handle, const char* path, uint8_t* map, uint64_t* io_size) {
  return Guarded(dorvexcore::kBadArgument, [&]() -> int32_t {
    const auto tracker = Handles().Find(handle);
    if (!tracker || path == nullptr || io_size == nullptr) {
      return dorvexcore::kBadArgument;
    }
    return tracker->GetFileChangesMap(path, map, io_size);
  });
}

int32_t ExcludeFiles(void* handle, void** excluded_handle_out, const char* const* paths) {
  return Guarded(dorvexcore::kBadArgument, [&]() -> int32_t {
    const auto tracker = Handles().Find(handle);
    if (!tracker) {
      return dorvexcore::kBadArgument;
    }
    // Callers rely on the views being opened once the handle is known, even when the call
    // goes no further.
    tracker->OpenViews();
    if (excluded_handle_out == nullptr || paths == nullptr) {
      return dorvexcore::kBadArgument;
    }
    // The list is copied before use: the caller's strings are not read again.
    std::vector<std::string> list;
    for (const char* const* p = paths; *p != nullptr; ++p) {
      list.emplace_back(*p);
    }
    std::unique_ptr<TrackerHandle> excluded;
    const int32_t result = tracker->ExcludeFiles(list, excluded);
    if (result != dorvexcore::kDone) {
      return result;
    }
    *excluded_handle_out = Handles().Add(std::move(excluded));
    return dorvexcore::kDone;
  });
}

void FreeHandle(void* handle) {
  Guarded(0, [&]() -> int32_t {
    Handles().Remove(handle);
    return 0;
  });
}

int32_t GetNextError(uint32_t* code, char* buffer, uint64_t buffer_size) {
  return Guarded(0, [&]() -> int32_t {
    // A message is taken only when it can be handed over.
    if (code == nullptr || (buffer == nullptr && buffer_size != 0)) {
      return 0;
    }
    auto record = ntfsparsercore::ErrorQueue::TakeNewest();
    if (!record) {
      return 0;
    }
    *code = record->code;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(record->text.size(), buffer_size));
    if (n != 0) {
      std::memcpy(buffer, record->text.data(), n);
    }
    return 1;
  });
}

int32_t ExtendedErrorsAvailable(void) { return 1; }

int32_t LoggingAvailable(void) { return 0; }

}  // extern "C"
