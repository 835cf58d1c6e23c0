// UwpNetworkService.getNetworkInfo: the internet connection profile of the machine, read
// through the Windows Runtime class Windows.Networking.Connectivity.NetworkInformation.
#include <windows.h>
#include <winstring.h>

#include <cwchar>
#include <string>

#include "com_vantrel_network_uwp_UwpNetworkService.h"
#include "core/connectivity_texts.h"
#include "system/runtime_calls.h"
#include "winrt/connectivity_interfaces.h"

using namespace nativeuwp;
using namespace nativeuwp::winrt;

namespace {

// No network information factory, or no internet connection profile.
constexpr HRESULT kNoConnection = ERROR_BAD_NET_NAME;
// The VM could not create a string (OutOfMemoryError pending) or store it (the array is
// shorter than six elements: ArrayIndexOutOfBoundsException pending).
constexpr HRESULT kStringNotCreated = E_OUTOFMEMORY;
constexpr HRESULT kStringNotStored = kOutOfBounds;

enum Index : jsize { kName = 0, kLevel, kCost, kRoaming, kApproachingLimit, kOverLimit };

// An interface pointer that the native owns: released when it goes.
template <typename T>
class Owned {
 public:
  Owned() = default;
  ~Owned() {
    if (p_ != nullptr) p_->Release();
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T** out() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class OwnedString {
 public:
  OwnedString() = default;
  ~OwnedString() {
    if (s_ != nullptr) sys::deleteString(s_);
  }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  HSTRING* out() { return &s_; }
  HSTRING get() const { return s_; }

 private:
  HSTRING s_ = nullptr;
};

// Stores a new local string at `index`; any failure leaves the VM's exception pending, so
// the caller may then only release what it holds.
HRESULT store(JNIEnv* env, jobjectArray info, jsize index, jstring text) {
  if (text == nullptr) return kStringNotCreated;
  env->SetObjectArrayElement(info, index, text);
  const bool stored = env->ExceptionCheck() == JNI_FALSE;
  env->DeleteLocalRef(text);
  return stored ? S_OK : kStringNotStored;
}

HRESULT storeUtf16(JNIEnv* env, jobjectArray info, jsize index, const char16_t* text,
                   std::size_t length) {
  return store(env, info, index,
               env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(length)));
}

HRESULT storeUtf16(JNIEnv* env, jobjectArray info, jsize index, const char16_t* text) {
  return storeUtf16(env, info, index, text, std::char_traits<char16_t>::length(text));
}

HRESULT storeNames(JNIEnv* env, jobjectArray info, IConnectionProfile* profile) {
  Owned<IVectorViewOfString> names;
  HRESULT hr = profile->GetNetworkNames(names.out());
  if (FAILED(hr)) return hr;
  UINT32 count = 0;
  hr = names->get_Size(&count);
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < count; ++i) {
    OwnedString name;
    hr = names->GetAt(i, name.out());
    if (FAILED(hr)) return hr;
    UINT32 length = 0;
    const wchar_t* chars = WindowsGetStringRawBuffer(name.get(), &length);
    // A runtime string may hold NULs; the name ends at the first.
    hr = storeUtf16(env, info, kName, reinterpret_cast<const char16_t*>(chars),
                    wcsnlen(chars, length));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT readNetworkInfo(JNIEnv* env, jobjectArray info) {
  HSTRING_HEADER header;
  HSTRING classId = nullptr;
  HRESULT hr = WindowsCreateStringReference(
      kNetworkInformationClass, static_cast<UINT32>(std::wcslen(kNetworkInformationClass)),
      &header, &classId);
  if (FAILED(hr)) return hr;
  Owned<INetworkInformationStatics> statics;
  hr = sys::getActivationFactory(classId, IID_INetworkInformationStatics,
                                 reinterpret_cast<void**>(statics.out()));
  if (FAILED(hr)) return hr;
  if (!statics) return kNoConnection;

  Owned<IConnectionProfile> profile;
  hr = statics->GetInternetConnectionProfile(profile.out());
  if (FAILED(hr)) return hr;
  if (!profile) return kNoConnection;

  hr = storeNames(env, info, profile.get());
  if (FAILED(hr)) return hr;

  auto level = NetworkConnectivityLevel::None;
  hr = profile->GetNetworkConnectivityLevel(&level);
  if (FAILED(hr)) return hr;

  Owned<IConnectionCost> cost;
  hr = profile->GetConnectionCost(cost.out());
  if (FAILED(hr)) return hr;
  auto costType = NetworkCostType::Unknown;
  boolean roaming = 0, approachingLimit = 0, overLimit = 0;
  if (FAILED(hr = cost->get_NetworkCostType(&costType))) return hr;
  if (FAILED(hr = cost->get_Roaming(&roaming))) return hr;
  if (FAILED(hr = cost->get_ApproachingDataLimit(&approachingLimit))) return hr;
  if (FAILED(hr = cost->get_OverDataLimit(&overLimit))) return hr;

  const HRESULT lastCall = hr;
  const struct {
    Index index;
    const char* text;
  } flags[] = {{kRoaming, booleanText(roaming != 0)},
               {kApproachingLimit, booleanText(approachingLimit != 0)},
               {kOverLimit, booleanText(overLimit != 0)}};
  if (FAILED(hr = storeUtf16(env, info, kLevel,
                             connectivityLevelText(static_cast<std::int32_t>(level))))) {
    return hr;
  }
  if (FAILED(hr = storeUtf16(env, info, kCost,
                             networkCostTypeText(static_cast<std::int32_t>(costType))))) {
    return hr;
  }
  for (const auto& flag : flags) {
    if (FAILED(hr = store(env, info, flag.index, env->NewStringUTF(flag.text)))) return hr;
  }
  return lastCall;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo(
    JNIEnv* env, jclass, jobjectArray info) {
  // Storing into a null array would bring the VM down.
  if (info == nullptr) return E_POINTER;
  // A thread already in a single-threaded apartment fails this and still works; only an
  // initialisation that succeeded is undone.
  const HRESULT initialized = sys::roInitialize(RO_INIT_MULTITHREADED);
  const HRESULT result = readNetworkInfo(env, info);
  if (SUCCEEDED(initialized)) sys::roUninitialize();
  return static_cast<jint>(result);
}

}  // extern "C"
