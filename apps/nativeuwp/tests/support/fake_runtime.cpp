/*
 * Plays the Windows Runtime for one test at a time. The native's calls reach the functions of
 * nativeuwp::sys at the end, which pass them to the FakeRuntime that g_runtime points to. From its
 * factory the native gets the statics object, from that the profile, and from the profile the
 * names and the cost. The scripted methods record themselves through FakeRuntime::enter, which
 * also picks the result, and take their values from the scenario. A FakeRuntime must therefore
 * exist before the native runs and outlive every pointer it hands out.
 */
#include "support/fake_runtime.h"

#include <roapi.h>
#include <winstring.h>

#include <memory>
#include <stdexcept>

#include "system/runtime_calls.h"

namespace nativeuwp::test {

using namespace winrt;

namespace {

// The sys functions have no parameter to carry the fake, so they find it here. The constructor
// sets it and the destructor clears it, so two fakes must not overlap: the end of either one would
// leave the other unreachable.
FakeRuntime* g_runtime = nullptr;

// IUnknown and IInspectable for one fake object; only its own interface is offered.
template <typename Interface>
class Fake : public Interface {
 public:
  Fake(FakeRuntime& runtime, std::string name) : runtime_(runtime), name_(std::move(name)) {}
  virtual ~Fake() = default;

  // Refuses every interface and clears the out pointer, as COM requires on failure.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  // Never deletes the object, which belongs to Objects, so its count can still be read after the
  // last release. The flag is needed because a release at 0 gives -1 and a later AddRef brings
  // back 0, which would look balanced. The returned value stops at 0, since -1 as a ULONG would be
  // a huge count.
  ULONG STDMETHODCALLTYPE Release() override {
    if (--references_ < 0) overReleased_ = true;
    return static_cast<ULONG>(references_ < 0 ? 0 : references_);
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  // Hands the object out through an out parameter, as a runtime method does.
  Interface* handOut() {
    // The count starts at 0, not 1, so each pointer handed out needs exactly one Release to come
    // back to balance.
    AddRef();
    return this;
  }
  bool balanced() const { return references_ == 0 && !overReleased_; }
  const std::string& name() const { return name_; }

 protected:
  HRESULT enter(const std::string& call, const std::string& method) {
    return runtime_.enter(call, method);
  }
  FakeRuntime& runtime_;

 private:
  std::string name_;
  long references_ = 0;
  bool overReleased_ = false;
};

class FakeNames : public Fake<IVectorViewOfString> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, HSTRING* item) override {
    *item = nullptr;
    // The recorded text carries the index, but the failure is looked up under plain GetAt, so it
    // applies to every index.
    if (HRESULT hr = enter("GetAt(" + std::to_string(index) + ")", "GetAt"); FAILED(hr)) return hr;
    const auto& names = runtime_.scenario().names;
    if (index >= names.size()) return kOutOfBounds;
    const std::wstring& name = names[index];
    // The size is passed on, so a NUL inside a name reaches the native instead of ending the
    // string here.
    if (FAILED(WindowsCreateString(name.data(), static_cast<UINT32>(name.size()), item))) {
      throw std::runtime_error("WindowsCreateString failed");
    }
    // Counted for an empty name too, although the system represents that as a null HSTRING. The
    // native has to pass even that one to deleteString for the count to return to 0.
    runtime_.stringCreated();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
    *size = static_cast<UINT32>(runtime_.scenario().names.size());
    // The size is filled in even when the call is set to fail, so a native that ignored the
    // HRESULT would carry on with believable data and the test would notice. The getters of the
    // cost and the level do the same.
    return enter("get_Size", "get_Size");
  }
  HRESULT STDMETHODCALLTYPE IndexOf(HSTRING, UINT32*, boolean*) override {
    return enter("IndexOf", "IndexOf");
  }
  HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, HSTRING*, UINT32*) override {
    return enter("GetMany", "GetMany");
  }
};

class FakeCost : public Fake<IConnectionCost> {
 public:
  using Fake::Fake;
  HRESULT STDMETHODCALLTYPE get_NetworkCostType(NetworkCostType* value) override {
    *value = static_cast<NetworkCostType>(runtime_.scenario().costType);
    return enter("get_NetworkCostType", "get_NetworkCostType");
  }
  HRESULT STDMETHODCALLTYPE get_Roaming(boolean* value) override {
    *value = runtime_.scenario().roaming;
    return enter("get_Roaming", "get_Roaming");
  }
  HRESULT STDMETHODCALLTYPE get_OverDataLimit(boolean* value) override {
    *value = runtime_.scenario().overLimit;
    return enter("get_OverDataLimit", "get_OverDataLimit");
  }
  HRESULT STDMETHODCALLTYPE get_ApproachingDataLimit(boolean* value) override {
    *value = runtime_.scenario().approachingLimit;
    return enter("get_ApproachingDataLimit", "get_ApproachingDataLimit");
  }
};

// Holds plain references to the names and the cost. These do not count as COM references; only
// pointers given to the native do.
class FakeProfile : public Fake<IConnectionProfile> {
 public:
  FakeProfile(FakeRuntime& runtime, FakeNames& names, FakeCost& cost)
      : Fake(runtime, "profile"), names_(names), cost_(cost) {}
  HRESULT STDMETHODCALLTYPE get_ProfileName(HSTRING* value) override {
    *value = nullptr;
    return enter("get_ProfileName", "get_ProfileName");
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnectivityLevel(NetworkConnectivityLevel* value) override {
    *value = static_cast<NetworkConnectivityLevel>(runtime_.scenario().level);
    return enter("GetNetworkConnectivityLevel", "GetNetworkConnectivityLevel");
  }
  HRESULT STDMETHODCALLTYPE GetNetworkNames(IVectorViewOfString** value) override {
    *value = nullptr;
    // On failure the out pointer stays null and no reference is added, so the caller has nothing
    // to release.
    if (HRESULT hr = enter("GetNetworkNames", "GetNetworkNames"); FAILED(hr)) return hr;
    *value = names_.handOut();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionCost(IConnectionCost** value) override {
    *value = nullptr;
    if (HRESULT hr = enter("GetConnectionCost", "GetConnectionCost"); FAILED(hr)) return hr;
    *value = cost_.handOut();
    return S_OK;
  }

 private:
  FakeNames& names_;
  FakeCost& cost_;
};

class FakeStatics : public Fake<INetworkInformationStatics> {
 public:
  FakeStatics(FakeRuntime& runtime, FakeProfile& profile) : Fake(runtime, "statics"), profile_(profile) {}
  HRESULT STDMETHODCALLTYPE GetConnectionProfiles(IInspectable** profiles) override {
    *profiles = nullptr;
    return enter("GetConnectionProfiles", "GetConnectionProfiles");
  }
  HRESULT STDMETHODCALLTYPE GetInternetConnectionProfile(IConnectionProfile** value) override {
    *value = nullptr;
    if (HRESULT hr = enter("GetInternetConnectionProfile", "GetInternetConnectionProfile");
        FAILED(hr)) {
      return hr;
    }
    // With nullProfile the call succeeds but leaves the pointer null and adds no reference.
    if (!runtime_.scenario().nullProfile) *value = profile_.handOut();
    return S_OK;
  }

 private:
  FakeProfile& profile_;
};

}  // namespace

// The order of the members matters: the profile takes references to names and cost, and the
// statics one to the profile, so each must be declared after what it uses.
struct FakeRuntime::Objects {
  explicit Objects(FakeRuntime& runtime)
      : names(runtime, "network names"),
        cost(runtime, "connection cost"),
        profile(runtime, names, cost),
        statics(runtime, profile) {}
  FakeNames names;
  FakeCost cost;
  FakeProfile profile;
  FakeStatics statics;
};

// The objects receive *this before construction has finished, which works because they only store
// the reference and do not call through it yet.
FakeRuntime::FakeRuntime(Scenario scenario)
    : scenario_(std::move(scenario)), objects_(new Objects(*this)) {
  g_runtime = this;
}

FakeRuntime::~FakeRuntime() {
  g_runtime = nullptr;
  delete objects_;
}

// Meaningful once the native has returned; while it runs, objects in use are listed as well.
std::vector<std::string> FakeRuntime::unbalanced() const {
  std::vector<std::string> names;
  if (!objects_->statics.balanced()) names.push_back(objects_->statics.name());
  if (!objects_->profile.balanced()) names.push_back(objects_->profile.name());
  if (!objects_->names.balanced()) names.push_back(objects_->names.name());
  if (!objects_->cost.balanced()) names.push_back(objects_->cost.name());
  return names;
}

// The call is recorded before the failure is looked up, so a failing call still appears in
// calls().
HRESULT FakeRuntime::enter(const std::string& call, const std::string& method) {
  calls_.push_back(call);
  const auto failure = scenario_.failures.find(method);
  return failure != scenario_.failures.end() ? failure->second : S_OK;
}

// The scenario's own initialize value is used only when registered is true; otherwise the real
// result is returned.
HRESULT FakeRuntime::initialize() {
  calls_.push_back("RoInitialize");
  // Wine's own activation needs the runtime really initialised on this thread.
  if (!scenario_.registered) return ::RoInitialize(RO_INIT_MULTITHREADED);
  return scenario_.initialize;
}

void FakeRuntime::uninitialize() {
  calls_.push_back("RoUninitialize");
  // Pairs with the real RoInitialize above, under the same condition, so the thread's
  // initialisation count stays even.
  if (!scenario_.registered) ::RoUninitialize();
}

HRESULT FakeRuntime::activationFactory(HSTRING classId, REFIID iid, void** factory) {
  UINT32 length = 0;
  const wchar_t* chars = WindowsGetStringRawBuffer(classId, &length);
  requestedClass_.assign(chars, length);
  // Wine's path does not go through enter, so scripted failures have no effect on it, and its
  // record carries a label of its own.
  if (!scenario_.registered) {
    calls_.push_back("RoGetActivationFactory (Wine)");
    return ::RoGetActivationFactory(classId, iid, factory);
  }
  *factory = nullptr;
  if (HRESULT hr = enter("RoGetActivationFactory", "RoGetActivationFactory"); FAILED(hr)) {
    return hr;
  }
  // A wrong interface ID is refused, because the factory pointer is untyped and the native would
  // call through the wrong table.
  if (!IsEqualIID(iid, IID_INetworkInformationStatics)) return E_NOINTERFACE;
  if (!scenario_.nullFactory) *factory = objects_->statics.handOut();
  return S_OK;
}

}  // namespace nativeuwp::test

// The runtime functions of the native, answered by the scenario of the test in progress.
namespace nativeuwp::sys {

HRESULT roInitialize(RO_INIT_TYPE type) {
  // Throws instead of returning an error, since the native carries on after a failed
  // initialisation and could hide a changed apartment type.
  if (type != RO_INIT_MULTITHREADED) throw std::logic_error("not the multithreaded apartment");
  return test::g_runtime->initialize();
}

void roUninitialize() { test::g_runtime->uninitialize(); }

HRESULT getActivationFactory(HSTRING classId, REFIID iid, void** factory) {
  return test::g_runtime->activationFactory(classId, iid, factory);
}

// Counts each call, even for a null string. Only strings from GetAt are counted up, so freeing any
// other string through here would drive stringsHeld() below 0.
void deleteString(HSTRING string) {
  test::g_runtime->stringDeleted();
  ::WindowsDeleteString(string);
}

}  // namespace nativeuwp::sys
