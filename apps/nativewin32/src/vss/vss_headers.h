// The Volume Shadow Copy requestor interfaces, as mingw-w64 declares them, and the one
// declaration it gets wrong.
#pragma once

#include <windows.h>

#include <oleauto.h>
#include <vss.h>
#include <vswriter.h>
#include <vsbackup.h>

namespace nativewin32 {

// IVssWriterComponentsExt starts with the three IVssWriterComponents methods and carries
// its IUnknown as a second interface part; the installed header leaves that part out, and
// with it the way to release the interface. This type describes the whole object.
struct WriterComponentsExt : IVssWriterComponentsExt, IUnknown {};

inline IUnknown* unknownPartOf(IVssWriterComponentsExt* components) {
  return static_cast<IUnknown*>(static_cast<WriterComponentsExt*>(components));
}

}  // namespace nativewin32
