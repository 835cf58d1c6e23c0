// WinVerifyTrust for the tests: Wine's own, unless a test scripts the answer (a result
// and the last error left behind), as it must for answers Wine never gives.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace nativewin32::test {

struct TrustCall {
  HWND window;
  GUID action;
  DWORD stateAction;
};

struct TrustDouble {
  struct Answer {
    LONG result;
    DWORD lastError;
  };
  std::optional<Answer> scripted;
  std::vector<TrustCall> calls;
};

// The double in use; each test starts from a fresh one (resetTrust).
TrustDouble& trust();
void resetTrust();

}  // namespace nativewin32::test
