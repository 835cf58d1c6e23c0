// The Volume Shadow Copy requestor interfaces, as mingw-w64 declares them, and the one
// declaration it gets wrong.
#pragma once

#include <windows.h>

#include <cstddef>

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

// The blocks the service fills and the natives read field by field must have the system's
// layout in the shipped 32-bit library as in the 64-bit test build: a header that got one
// wrong would pass every test under Wine and read the wrong bytes on Windows.
namespace vss_layout {
constexpr bool k64 = sizeof(void*) == 8;
static_assert(sizeof(VSS_SNAPSHOT_PROP) == (k64 ? 128 : 96));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_lSnapshotsCount) == 32);
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_pwszSnapshotDeviceObject) == (k64 ? 40 : 36));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_ProviderId) == (k64 ? 88 : 60));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_lSnapshotAttributes) == (k64 ? 104 : 76));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_tsCreationTimestamp) == (k64 ? 112 : 80));
static_assert(offsetof(VSS_SNAPSHOT_PROP, m_eStatus) == (k64 ? 120 : 88));
static_assert(offsetof(VSS_OBJECT_PROP, Obj) == 8);
static_assert(sizeof(VSS_OBJECT_PROP) == (k64 ? 136 : 104));
static_assert(sizeof(VSS_PROVIDER_PROP) == (k64 ? 72 : 60));
static_assert(offsetof(VSS_PROVIDER_PROP, m_eProviderType) == (k64 ? 24 : 20));
static_assert(offsetof(VSS_PROVIDER_PROP, m_ProviderVersionId) == (k64 ? 40 : 28));
static_assert(offsetof(VSS_PROVIDER_PROP, m_ClassId) == (k64 ? 56 : 44));
static_assert(sizeof(VSS_COMPONENTINFO) == (k64 ? 72 : 48));
static_assert(offsetof(VSS_COMPONENTINFO, cbIcon) == (k64 ? 40 : 20));
static_assert(offsetof(VSS_COMPONENTINFO, bRestoreMetadata) == (k64 ? 44 : 24));
static_assert(offsetof(VSS_COMPONENTINFO, dwComponentFlags) == (k64 ? 48 : 28));
static_assert(offsetof(VSS_COMPONENTINFO, cDependencies) == (k64 ? 64 : 44));
}  // namespace vss_layout

}  // namespace nativewin32
