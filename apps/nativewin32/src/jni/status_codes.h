// The status codes that natives return without calling the system, by code space.
#pragma once

#include <jni.h>

namespace nativewin32 {

namespace win32_status {
constexpr jint kSuccess = 0;
constexpr jint kInvalidHandle = 6;         // ERROR_INVALID_HANDLE
constexpr jint kOutOfMemory = 14;          // ERROR_OUTOFMEMORY
constexpr jint kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr jint kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
}  // namespace win32_status

namespace trust_status {
constexpr jint kInvalidHandle = static_cast<jint>(0x80070006UL);  // E_HANDLE
}  // namespace trust_status

namespace nt_status {
constexpr jint kInvalidParameter = static_cast<jint>(0xC000000DUL);  // STATUS_INVALID_PARAMETER
constexpr jint kNoMemory = static_cast<jint>(0xC0000017UL);          // STATUS_NO_MEMORY
constexpr jint kIoTimeout = static_cast<jint>(0xC00000B5UL);         // STATUS_IO_TIMEOUT
}  // namespace nt_status

}  // namespace nativewin32
