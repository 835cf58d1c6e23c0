/*
 * Records each WinVerifyTrust call, then answers from the script or forwards to the system.
 */
#include "support/trust_double.h"

#include "system/trust_calls.h"

namespace nativewin32::test {

TrustDouble& trust() {
  static TrustDouble instance;
  return instance;
}

void resetTrust() { trust() = TrustDouble{}; }

}  // namespace nativewin32::test

namespace nativewin32::sys {

LONG winVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) {
  test::TrustDouble& d = test::trust();
  d.calls.push_back({window, *action, data->dwStateAction});
  // Only the verify action is scripted; other state actions, such as closing, go to the real
  // function even while a script is set.
  if (d.scripted && data->dwStateAction == WTD_STATEACTION_VERIFY) {
    SetLastError(d.scripted->lastError);
    return d.scripted->result;
  }
  return ::WinVerifyTrust(window, action, data);
}

}  // namespace nativewin32::sys
