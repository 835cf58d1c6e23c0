/*
 * Asks the Volume Shadow Copy Service for its snapshots and copies the identifiers and device name
 * of each into a SnapshotInfo. The caller enters the apartment first and holds the guard while
 * Query runs, because the COM calls need it. A failed call ends the query with what was gathered
 * so far, which is nothing until the enumeration starts.
 */
#include "dorvexcore/win32/VssSnapshotService.h"

#include <windows.h>
#include <objbase.h>
#include <vss.h>
#include <vsbackup.h>

#include <cstring>

#include "ntfsparsercore/text/WideToUtf8.h"

namespace dorvexcore::vss::api {
namespace {

// Undoes CoInitialize only when it succeeded: S_FALSE (already initialised) counts and must
// be balanced too, RPC_E_CHANGED_MODE does not and must not be.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComApartment() {
    if (initialised_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

template <class T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) {
      p->Release();
    }
  }
};

Guid FromWin(const GUID& guid) {
  Guid out;
  static_assert(sizeof(GUID) == 16);
  std::memcpy(out.bytes.data(), &guid, 16);
  return out;
}

}  // namespace

// The shared_ptr<void> remembers the real type, so the last release runs ~ComApartment.
std::shared_ptr<void> VssSnapshotService::EnterApartment() { return std::make_shared<ComApartment>(); }

std::vector<SnapshotInfo> VssSnapshotService::Query() {
  std::vector<SnapshotInfo> snapshots;
  IVssBackupComponents* raw = nullptr;
  if (FAILED(CreateVssBackupComponentsInternal(&raw)) || raw == nullptr) {
    return snapshots;
  }
  std::unique_ptr<IVssBackupComponents, ComRelease<IVssBackupComponents>> components(raw);
  // InitializeForBackup has to come before SetContext and Query; VSS_CTX_ALL makes the query cover
  // shadow copies of every context.
  if (FAILED(components->InitializeForBackup(nullptr)) || FAILED(components->SetContext(VSS_CTX_ALL))) {
    return snapshots;
  }
  IVssEnumObject* rawEnum = nullptr;
  if (FAILED(components->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, &rawEnum)) || rawEnum == nullptr) {
    return snapshots;
  }
  std::unique_ptr<IVssEnumObject, ComRelease<IVssEnumObject>> enumerator(rawEnum);
  VSS_OBJECT_PROP property;
  std::memset(&property, 0, sizeof property);
  for (;;) {
    // At the end Next returns S_FALSE, which FAILED does not catch, so the zero count ends the
    // loop.
    ULONG fetched = 0;
    if (FAILED(enumerator->Next(1, &property, &fetched)) || fetched == 0) {
      break;
    }
    if (property.Type != VSS_OBJECT_SNAPSHOT) {
      continue;
    }
    VSS_SNAPSHOT_PROP& snapshot = property.Obj.Snap;
    SnapshotInfo info;
    info.snapshotId = FromWin(snapshot.m_SnapshotId);
    info.snapshotSetId = FromWin(snapshot.m_SnapshotSetId);
    info.deviceObject =
        ntfsparsercore::WideToUtf8(reinterpret_cast<const char16_t*>(snapshot.m_pwszSnapshotDeviceObject));
    // Frees the strings the service allocated, so the device name must be converted before this.
    VssFreeSnapshotPropertiesInternal(&snapshot);
    snapshots.push_back(std::move(info));
  }
  return snapshots;
}

}  // namespace dorvexcore::vss::api
