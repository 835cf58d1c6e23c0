// A scripted shadow-copy service for the tests: what vssapi's requestor objects answer on
// Windows, in place of Wine's vssapi, which answers E_NOTIMPL. The test program links the
// entry points of system/vss_calls.h from fake_vss.cpp, so the natives reach these objects.
//
// Every interface call is recorded as text ("AddComponent({instance}, {writer}, 1, null,
// \"Db\")"), every object counts its references (the test checks that each one ends at 0),
// and the texts and blocks the service allocates are tracked until freed.
#pragma once

#include "vss/vss_headers.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nativewin32::test {

std::string guidText(const GUID& id);

// A GUID and its 16 bytes in the Windows layout.
GUID makeGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, std::uint64_t data4);

struct FakeFile {
  std::wstring path;
  std::wstring spec;
  bool recursive = false;
  std::wstring alternateLocation;  // empty: none (null BSTR)
  DWORD typeMask = 0;
};

struct FakeDependencyData {
  GUID writerId{};
  std::wstring logicalPath;
  std::wstring componentName;
};

struct FakeMetadataComponent {
  VSS_COMPONENT_TYPE type = VSS_CT_FILEGROUP;
  std::wstring logicalPath;  // empty: null
  std::wstring name;
  std::wstring caption;      // empty: null
  std::vector<BYTE> icon;    // empty: no icon
  bool restoreMetadata = false, notifyOnBackupComplete = false, selectable = false,
       selectableForRestore = false;
  DWORD flags = 0;
  std::vector<FakeFile> files, databases, logFiles;
  std::vector<FakeDependencyData> dependencies;
};

// What IVssComponent answers (the backup components document's record of a component).
struct FakeDocumentComponent {
  std::wstring logicalPath, name;
  VSS_COMPONENT_TYPE type = VSS_CT_FILEGROUP;
  bool backupSucceeded = false, selectedForRestore = false, additionalRestores = false;
  UINT mappings = 0, partialFiles = 0, newTargets = 0, directedTargets = 0, subcomponents = 0,
       differencedFiles = 0;
  VSS_RESTORE_TARGET restoreTarget = VSS_RT_UNDEFINED;
  VSS_FILE_RESTORE_STATUS fileRestoreStatus = VSS_RS_UNDEFINED;
  std::wstring preRestoreFailure, postRestoreFailure, backupStamp, previousBackupStamp,
      backupOptions, restoreOptions;  // empty: null
};

struct FakeWriter {
  GUID instanceId{};
  GUID writerId{};
  std::wstring name;
  VSS_USAGE_TYPE usage = VSS_UT_USERDATA;
  VSS_SOURCE_TYPE source = VSS_ST_TRANSACTEDDB;
  VSS_WRITER_STATE state = VSS_WS_STABLE;
  HRESULT failure = S_OK;
  std::vector<FakeMetadataComponent> components;
  std::vector<FakeFile> excludedFiles;
  std::vector<FakeFile> alternateMappings;
  VSS_RESTOREMETHOD_ENUM restoreMethod = VSS_RME_RESTORE_IF_NOT_THERE;
  std::wstring restoreService;  // empty: null
  VSS_WRITERRESTORE_ENUM writerRestore = VSS_WRE_ALWAYS;
  bool rebootRequired = false;
  DWORD backupSchema = 0;
  std::vector<FakeDocumentComponent> documentComponents;
};

struct FakeSnapshot {
  GUID id{};
  GUID setId{};
  LONG count = 1;
  std::wstring deviceObject, originalVolume, originatingMachine, serviceMachine, exposedName,
      exposedPath;  // empty: null
  GUID providerId{};
  LONG attributes = 0;
  VSS_TIMESTAMP created = 0;
  VSS_SNAPSHOT_STATE state = VSS_SS_CREATED;
};

struct FakeProvider {
  GUID id{};
  std::wstring name, version;
  VSS_PROVIDER_TYPE type = VSS_PROV_SYSTEM;
  GUID versionId{};
  GUID classId{};
};

class FakeObject;

class FakeVss {
 public:
  FakeVss();
  ~FakeVss();
  FakeVss(const FakeVss&) = delete;
  FakeVss& operator=(const FakeVss&) = delete;

  // The script.
  std::vector<FakeWriter> writers;
  std::vector<FakeSnapshot> snapshots;  // AddToSnapshotSet hands out their ids in order
  std::vector<FakeProvider> providers;
  GUID snapshotSetId{};
  BOOL volumeSupported = TRUE;
  LONG deletedSnapshots = 0;
  GUID nondeletedSnapshot{};
  bool operationsPending = false;  // IVssAsync::QueryStatus answers VSS_S_ASYNC_PENDING
  std::map<std::string, HRESULT> failures;  // method name -> HRESULT it returns

  // The record.
  std::vector<std::string> calls;
  // Objects whose reference count is not 0, and misuses (a Release below 0).
  std::vector<std::string> heldReferences() const;
  std::vector<std::string> misuses;
  // Texts and blocks the service allocated that nobody freed: the snapshot and provider
  // texts and component information blocks of the service, the BSTRs it handed out and the
  // property blocks the library allocated.
  std::size_t liveAllocations() const {
    return serviceTexts_.size() + componentInfos_.size() + bstrs_.size() + propertyBlocks_.size();
  }
  // SysAllocString and SysFreeString of the service's BSTRs, and the library's property
  // blocks, as counted (each must balance at the end of a test).
  int bstrsAllocated = 0, bstrsFreed = 0;
  int propertyBlocksAllocated = 0, propertyBlocksFreed = 0;

  // For the fake objects.
  HRESULT result(const char* method) const;
  void record(std::string call) { calls.push_back(std::move(call)); }
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }
  // A text of a property block, as the service allocates it (CoTaskMemAlloc); empty: null.
  wchar_t* serviceText(const std::wstring& text);
  void freeServiceText(wchar_t* text);  // as CoTaskMemFree: null frees nothing
  void fillSnapshot(const FakeSnapshot& script, VSS_SNAPSHOT_PROP* prop);
  void fillProvider(const FakeProvider& script, VSS_PROVIDER_PROP* prop);
  VSS_COMPONENTINFO* newComponentInfo(const FakeMetadataComponent& script);
  bool freeComponentInfo(const VSS_COMPONENTINFO* info);
  BSTR newBstr(const wchar_t* text);
  void freeBstr(BSTR text);  // as SysFreeString: null frees nothing
  // Property blocks come filled with 0xA5, as memory fresh from malloc may be.
  void* newPropertyBlock(std::size_t bytes);
  void freePropertyBlock(void* block);
  // How many `entrySize` entries fit from `address` to the end of the live block that
  // starts there; 0 when no live block starts there.
  std::size_t entriesInBlock(const void* address, std::size_t entrySize) const;
  std::size_t nextSnapshot = 0;

 private:
  FakeVss* previous_;
  std::vector<std::unique_ptr<FakeObject>> objects_;
  std::set<wchar_t*> serviceTexts_;
  std::set<const VSS_COMPONENTINFO*> componentInfos_;
  std::set<BSTR> bstrs_;
  std::map<void*, std::size_t> propertyBlocks_;  // block -> bytes
};

// The FakeVss that the entry points use (the one most recently constructed and alive).
FakeVss& activeVss();

}  // namespace nativewin32::test
