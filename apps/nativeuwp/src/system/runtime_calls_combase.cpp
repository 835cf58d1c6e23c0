/*
 * Each function passes its arguments unchanged to one system function and returns that function's
 * result, except deleteString, which drops the HRESULT of WindowsDeleteString.
 */
#include "system/runtime_calls.h"

#include <winstring.h>

namespace nativeuwp::sys {

HRESULT roInitialize(RO_INIT_TYPE type) { return ::RoInitialize(type); }

void roUninitialize() { ::RoUninitialize(); }

HRESULT getActivationFactory(HSTRING classId, REFIID iid, void** factory) {
  return ::RoGetActivationFactory(classId, iid, factory);
}

void deleteString(HSTRING string) { ::WindowsDeleteString(string); }

}  // namespace nativeuwp::sys
