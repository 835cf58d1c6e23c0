// The Windows Runtime functions of the connectivity native, as it calls them.
//
// This is a link seam: the library links runtime_calls_combase.cpp, which forwards to the
// system; the test program links its own definitions, which hand out fake connectivity
// objects (Wine has no NetworkInformation class) or forward to Wine where it is real.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <roapi.h>

namespace nativeuwp::sys {

HRESULT roInitialize(RO_INIT_TYPE type);
void roUninitialize();
HRESULT getActivationFactory(HSTRING classId, REFIID iid, void** factory);
// Frees a string that a runtime method returned.
void deleteString(HSTRING string);

}  // namespace nativeuwp::sys
