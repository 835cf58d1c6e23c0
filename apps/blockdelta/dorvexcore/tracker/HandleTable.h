#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace dorvexcore {

// The objects behind the library's opaque handles. A handle is a number that is never
// handed out twice, so a handle that was already freed, or a value that was never a
// handle, is recognised as unknown instead of being followed to freed memory. Calls on
// different handles may come from different threads, hence the lock.
template <class T>
class HandleTable {
 public:
  void* Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = nextId_;
    nextId_ += kStep;
    objects_.emplace(id, std::move(object));
    return reinterpret_cast<void*>(id);
  }

  // Empty for NULL and for unknown handles. The object stays alive for the caller even
  // when another thread frees its handle meanwhile.
  std::shared_ptr<T> Find(const void* handle) const {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  // Takes the object out of the table; empty for NULL and for unknown handles.
  std::shared_ptr<T> Remove(const void* handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) {
      return nullptr;
    }
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  // Takes every object out of the table and hands them to the caller, by handle.
  std::map<std::uintptr_t, std::shared_ptr<T>> TakeAll() {
    std::map<std::uintptr_t, std::shared_ptr<T>> objects;
    std::lock_guard lock(mutex_);
    objects.swap(objects_);
    return objects;
  }

 private:
  // Handles look like aligned addresses, never NULL, so callers that keep them in
  // pointer-typed variables or test them against NULL keep working.
  static constexpr std::uintptr_t kStep = 16;

  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::shared_ptr<T>> objects_;
  std::uintptr_t nextId_ = 0x10000;
};

}  // namespace dorvexcore
