#pragma once

#include <windows.h>

#include <memory>

namespace tray {

struct KernelHandleCloser {
    using pointer = HANDLE;
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

// Owns one kernel object handle (process, thread, pipe end, event).
using KernelHandle = std::unique_ptr<HANDLE, KernelHandleCloser>;

} // namespace tray
