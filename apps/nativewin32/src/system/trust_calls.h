// WinVerifyTrust, as the trust natives call it.
//
// This is a link seam: the library links trust_calls_win32.cpp, which forwards to the
// system; the test program links a double that forwards too, unless a test scripts the
// answer (Wine never gives some of the answers the natives must interpret).
#pragma once

#include <windows.h>
#include <wintrust.h>

namespace nativewin32::sys {

LONG winVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data);

}  // namespace nativewin32::sys
