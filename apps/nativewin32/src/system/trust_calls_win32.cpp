/*
 * Hands the request to WinVerifyTrust and returns its status unchanged.
 */
#include "system/trust_calls.h"

namespace nativewin32::sys {

LONG winVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) {
  return ::WinVerifyTrust(window, action, data);
}

}  // namespace nativewin32::sys
