// A stand-in for the runtime's NetworkInformation class (Wine does not register it):
// connectivity objects with COM-style tables that answer as a scenario says, record
// every method called in order, and count references, plus the runtime functions of
// runtime_calls.h that hand them out.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "winrt/connectivity_interfaces.h"

namespace nativeuwp::test {

struct Scenario {
  // What RoInitialize answers; RO_E_... or RPC_E_CHANGED_MODE make the native go on
  // without undoing it.
  HRESULT initialize = S_OK;
  // false: RoGetActivationFactory is Wine's own, which knows no such class.
  bool registered = true;
  bool nullFactory = false;
  bool nullProfile = false;
  std::vector<std::wstring> names = {L"Office LAN"};
  INT32 level = 3;
  INT32 costType = 1;
  bool roaming = false;
  bool approachingLimit = false;
  bool overLimit = false;
  // A method name ("GetAt", "get_Roaming", ...) that fails with its HRESULT.
  std::map<std::string, HRESULT> failures;
};

class FakeRuntime {
 public:
  explicit FakeRuntime(Scenario scenario);
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // Methods and runtime functions called, in order ("RoInitialize", "GetAt(1)", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  // Objects whose references were not all released, or released once too often.
  std::vector<std::string> unbalanced() const;
  // Strings handed out by GetAt and not deleted.
  int stringsHeld() const { return stringsHeld_; }
  const std::wstring& requestedClass() const { return requestedClass_; }

  // Used by the objects and by the runtime functions.
  const Scenario& scenario() const { return scenario_; }
  HRESULT enter(const std::string& call, const std::string& method);
  void stringCreated() { ++stringsHeld_; }
  void stringDeleted() { --stringsHeld_; }
  HRESULT activationFactory(HSTRING classId, REFIID iid, void** factory);
  HRESULT initialize();
  void uninitialize();

  struct Objects;

 private:
  Scenario scenario_;
  std::vector<std::string> calls_;
  int stringsHeld_ = 0;
  std::wstring requestedClass_;
  Objects* objects_;
};

}  // namespace nativeuwp::test
