// The few interfaces of Windows.Networking.Connectivity that the connectivity native
// calls, declared from their published shape (mingw-w64 has no header for them). Each
// is declared up to the last method the native calls; the order of the methods is the
// order of the interface's table and must not change.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

namespace nativeuwp::winrt {

// Windows.Networking.Connectivity.NetworkConnectivityLevel
enum class NetworkConnectivityLevel : INT32 {
  None = 0,
  LocalAccess = 1,
  ConstrainedInternetAccess = 2,
  InternetAccess = 3,
};

// Windows.Networking.Connectivity.NetworkCostType
enum class NetworkCostType : INT32 { Unknown = 0, Unrestricted = 1, Fixed = 2, Variable = 3 };

// Windows.Foundation.Collections.IVectorView<String>
struct IVectorViewOfString : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, HSTRING* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(HSTRING value, UINT32* index, boolean* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, HSTRING* items,
                                            UINT32* actual) = 0;
};

// Windows.Networking.Connectivity.IConnectionCost
struct IConnectionCost : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_NetworkCostType(NetworkCostType* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Roaming(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_OverDataLimit(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ApproachingDataLimit(boolean* value) = 0;
};

// Windows.Networking.Connectivity.IConnectionProfile (its first four methods)
struct IConnectionProfile : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ProfileName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkConnectivityLevel(
      NetworkConnectivityLevel* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkNames(IVectorViewOfString** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionCost(IConnectionCost** value) = 0;
};

// Windows.Networking.Connectivity.INetworkInformationStatics (its first two methods)
struct INetworkInformationStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionProfiles(IInspectable** profiles) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInternetConnectionProfile(IConnectionProfile** value) = 0;
};

// E_BOUNDS: an index outside a collection (winerror.h declares it only for Windows 8).
constexpr HRESULT kOutOfBounds = static_cast<HRESULT>(0x8000000BUL);

// {5074F851-950D-4165-9C15-365619481EEA}
constexpr IID IID_INetworkInformationStatics = {
    0x5074f851, 0x950d, 0x4165, {0x9c, 0x15, 0x36, 0x56, 0x19, 0x48, 0x1e, 0xea}};

constexpr wchar_t kNetworkInformationClass[] =
    L"Windows.Networking.Connectivity.NetworkInformation";

}  // namespace nativeuwp::winrt
