/*
 * Stands in for the Volume Shadow Copy service in tests: the sys entry points at the end hand out
 * fake COM objects whose answers come from the data a test puts into the active FakeVss. Creating
 * backup components is the usual start, and from there a call leads to metadata, writer
 * components, async operations and enumerators, made through the FakeVss and sharing its state.
 * Many calls are recorded as text, and many look up a result by method name, so a test can choose
 * where a sequence fails. Strings, information blocks and property blocks are tracked as live
 * until freed; freeing one that is not live is noted as a misuse instead of reaching the heap. No
 * order of calls is enforced here; the record is what shows it.
 */
#include "support/fake_vss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/vss_calls.h"

namespace nativewin32::test {

namespace {

// The FakeVss that answers the sys functions, or null when none is alive. The constructor and
// destructor of FakeVss move it, so it works as the top of a stack of nested instances. It is a
// plain pointer without any locking.
FakeVss* active = nullptr;

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out + "\"";
}

// An empty text becomes a null BSTR, so test data cannot ask for an empty but allocated string. A
// text that is not empty is allocated through the active FakeVss, which must therefore exist, and
// counts as live until freed.
BSTR bstrOrNull(const std::wstring& text) {
  return text.empty() ? nullptr : active->newBstr(text.c_str());
}

// GUIDs in calls are written by the name the test gave them when it has one.
std::string arg(const GUID& id) { return guidText(id); }
// A BSTR argument also lands here, since it converts to a const wchar_t pointer.
std::string arg(const wchar_t* text) { return narrow(text); }
// Takes the booleans, enums and LONGs of the recorded calls by conversion. A boolean is an
// unsigned char, so going through long long is what makes it print as 1 or 0 and not as a
// character.
std::string arg(long long value) { return std::to_string(value); }

}  // namespace

// Writes the braced lower-case form. That is 38 characters and a terminator, so the buffer of 40
// is enough.
std::string guidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// Takes the last eight bytes as one number, highest byte first, so that they read in the same
// order as in the printed GUID. With data4 0x0123456789abcdef, i = 0 shifts by 56 and stores 01, i
// = 7 shifts by 0 and stores ef, and guidText ends in "-0123-456789abcdef}".
GUID makeGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3, std::uint64_t data4) {
  GUID id{data1, data2, data3, {}};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<BYTE>(data4 >> (56 - 8 * i));
  return id;
}

// The reference count and name of one fake object; the FakeVss owns the memory, so a
// use after the last Release is not a crash but a count below 0.
class FakeObject {
 public:
  FakeObject(FakeVss& vss, std::string name) : vss_(vss), name_(std::move(name)) {}
  virtual ~FakeObject() = default;
  const std::string& name() const { return name_; }
  long references() const { return references_; }

 protected:
  ULONG addRef() { return static_cast<ULONG>(++references_); }
  // Only counts and never deletes, so the object can still be named in the record after its last
  // reference is gone. The record shows the count after the decrement: a balanced object ends with
  // "-> 0", and one Release too many gives "-> -1" and a misuse. The returned ULONG wraps in that
  // case.
  ULONG release() {
    if (--references_ < 0) vss_.misuses.push_back("Release below 0: " + name_);
    vss_.record("Release(" + name_ + ") -> " + std::to_string(references_));
    return static_cast<ULONG>(references_);
  }
  // Refuses every interface, IUnknown included. The out pointer is cleared first, as COM asks of a
  // failing QueryInterface.
  HRESULT queryInterface(void** object) {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  // Puts the object's name before the arguments, so calls on different objects can be told apart.
  // Waiting 1000 ms on the operation of DoSnapshotSet is recorded as "Wait(async of DoSnapshotSet,
  // 1000)"; without arguments only the name stands in the brackets.
  void record(const std::string& method, const std::string& args = "") {
    vss_.record(method + "(" + (args.empty() ? name_ : name_ + ", " + args) + ")");
  }

  FakeVss& vss_;

 private:
  std::string name_;
  // A new object starts with the one reference that belongs to whoever asked for it, so a single
  // Release without any AddRef brings it to 0.
  long references_ = 1;
};

// Joins one COM interface with the shared counting of FakeObject, so a fake needs to write only
// the interface's own methods. The inherited constructor takes the FakeVss first and then the
// name; the derived fakes keep that order, with their data in place of the name.
template <typename Interface>
class Com : public Interface, public FakeObject {
 public:
  using FakeObject::FakeObject;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    return queryInterface(object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
};

namespace {

// The operation handed out by a step that runs asynchronously. Nothing runs in the background: the
// answers depend only on the settings of the FakeVss at the time of the call.
class FakeAsync : public Com<IVssAsync> {
 public:
  FakeAsync(FakeVss& vss, std::string step) : Com(vss, "async of " + step) {}
  HRESULT STDMETHODCALLTYPE Cancel() override {
    record("Cancel");
    return VSS_S_ASYNC_CANCELLED;
  }
  // Returns at once, whatever the timeout. The result is looked up under "Wait" and not under the
  // step, so a failure set for it applies to the operations of all steps; the record tells them
  // apart by the object's name.
  HRESULT STDMETHODCALLTYPE Wait(DWORD milliseconds) override {
    record("Wait", std::to_string(milliseconds));
    return vss_.result("Wait");
  }
  // Gives two separate answers: the state of the operation, pending or finished, goes to the out
  // parameter, while the return value tells whether the query itself worked. Clearing
  // operationsPending between two calls lets a polling loop see the operation finish.
  HRESULT STDMETHODCALLTYPE QueryStatus(HRESULT* operation, INT* reserved) override {
    record("QueryStatus", reserved == nullptr ? "null" : "reserved");
    *operation = vss_.operationsPending ? VSS_S_ASYNC_PENDING : VSS_S_ASYNC_FINISHED;
    return vss_.result("QueryStatus");
  }
};

// Walks the snapshots or the providers of the FakeVss. The lists are read at each Next and not
// copied, so changes made by a test between two calls are seen.
class FakeEnum : public Com<IVssEnumObject> {
 public:
  FakeEnum(FakeVss& vss, VSS_OBJECT_TYPE type) : Com(vss, "enum of " + std::to_string(type)), type_(type) {}
  // Fills up to count entries and moves the position on. With five snapshots and a count of 2,
  // three calls fetch 2, 2 and 1; the first two return S_OK, the last S_FALSE. With four snapshots
  // the third call fetches 0 and returns S_FALSE. The texts in each entry are separate allocations
  // that the caller has to free.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VSS_OBJECT_PROP* props, ULONG* fetched) override {
    record("Next", std::to_string(count));
    // The service fills `count` entries; past the end of a block it would overwrite the heap.
    if (const std::size_t room = vss_.entriesInBlock(props, sizeof(VSS_OBJECT_PROP)); count > room) {
      // The room is known only for the start address of a live property block; for any other
      // pointer it is 0, so asking for even one entry is a misuse. A block made for 4 entries
      // accepts a count of 4 and refuses 5 before anything is written, the fetched count included.
      vss_.misuses.push_back("Next of " + std::to_string(count) + " entries into a block of " +
                             std::to_string(room));
      return E_FAIL;
    }
    ULONG n = 0;
    // Any type other than snapshot is answered from the providers. The same test picks the union
    // member below, so the two must change together.
    const std::size_t total = type_ == VSS_OBJECT_SNAPSHOT ? vss_.snapshots.size() : vss_.providers.size();
    for (; n < count && next_ < total; ++n, ++next_) {
      props[n].Type = type_;
      if (type_ == VSS_OBJECT_SNAPSHOT) {
        vss_.fillSnapshot(vss_.snapshots[next_], &props[n].Obj.Snap);
      } else {
        vss_.fillProvider(vss_.providers[next_], &props[n].Obj.Prov);
      }
    }
    *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IVssEnumObject**) override { return E_NOTIMPL; }

 private:
  VSS_OBJECT_TYPE type_;
  // Position of the next entry to hand out. It only moves forward, as Reset is not implemented; a
  // second pass needs a new Query.
  std::size_t next_ = 0;
};

class FakeFiledesc : public Com<IVssWMFiledesc> {
 public:
  FakeFiledesc(FakeVss& vss, const FakeFile& file) : Com(vss, "file " + narrow(file.spec.c_str())), file_(file) {}
  // The string is set before the configured result is looked up, so this call and the next one
  // hand out a live BSTR even when a test makes them fail.
  HRESULT STDMETHODCALLTYPE GetPath(BSTR* text) override { *text = bstrOrNull(file_.path); return vss_.result("GetPath"); }
  HRESULT STDMETHODCALLTYPE GetFilespec(BSTR* text) override { *text = bstrOrNull(file_.spec); return vss_.result("GetFilespec"); }
  HRESULT STDMETHODCALLTYPE GetRecursive(boolean* recursive) override { *recursive = file_.recursive; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAlternateLocation(BSTR* text) override { *text = bstrOrNull(file_.alternateLocation); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBackupTypeMask(DWORD* mask) override { *mask = file_.typeMask; return S_OK; }

 private:
  // A copy, so the object stays usable when the test changes its writers afterwards. The other
  // fakes built from test data copy it for the same reason.
  FakeFile file_;
};

class FakeDependency : public Com<IVssWMDependency> {
 public:
  FakeDependency(FakeVss& vss, const FakeDependencyData& data) : Com(vss, "dependency"), data_(data) {}
  HRESULT STDMETHODCALLTYPE GetWriterId(VSS_ID* id) override { *id = data_.writerId; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetLogicalPath(BSTR* text) override { *text = bstrOrNull(data_.logicalPath); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetComponentName(BSTR* text) override { *text = bstrOrNull(data_.componentName); return S_OK; }

 private:
  FakeDependencyData data_;
};

class FakeWMComponent : public Com<IVssWMComponent> {
 public:
  FakeWMComponent(FakeVss& vss, const FakeMetadataComponent& data)
      : Com(vss, "component " + narrow(data.name.c_str())), data_(data) {}
  // Allocates a new block on each call. The block and its strings stay live until
  // FreeComponentInfo gets the same pointer back.
  HRESULT STDMETHODCALLTYPE GetComponentInfo(PVSSCOMPONENTINFO* info) override {
    record("GetComponentInfo");
    *info = vss_.newComponentInfo(data_);
    return S_OK;
  }
  // Looks the block up among those of the whole FakeVss, so one that came from another component
  // is accepted too. A block already freed gives E_INVALIDARG and a misuse.
  HRESULT STDMETHODCALLTYPE FreeComponentInfo(PVSSCOMPONENTINFO info) override {
    record("FreeComponentInfo");
    return vss_.freeComponentInfo(info) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetFile(UINT i, IVssWMFiledesc** f) override { return file(data_.files, i, f); }
  HRESULT STDMETHODCALLTYPE GetDatabaseFile(UINT i, IVssWMFiledesc** f) override { return file(data_.databases, i, f); }
  HRESULT STDMETHODCALLTYPE GetDatabaseLogFile(UINT i, IVssWMFiledesc** f) override { return file(data_.logFiles, i, f); }
  HRESULT STDMETHODCALLTYPE GetDependency(UINT i, IVssWMDependency** d) override {
    *d = nullptr;
    if (i >= data_.dependencies.size()) return E_INVALIDARG;
    *d = vss_.make<FakeDependency>(data_.dependencies[i]);
    return S_OK;
  }

 private:
  // Serves the three file lists. An index past the end gives E_INVALIDARG and a null pointer but
  // is not a misuse. Each successful call makes a new object with its own reference, even for an
  // index asked for before, so the caller owes one Release per call.
  HRESULT file(const std::vector<FakeFile>& files, UINT i, IVssWMFiledesc** f) {
    *f = nullptr;
    if (i >= files.size()) return E_INVALIDARG;
    *f = vss_.make<FakeFiledesc>(files[i]);
    return S_OK;
  }
  FakeMetadataComponent data_;
};

// Describes a writer by its metadata: its components come from the writer's components list, while
// FakeWriterComponents reads documentComponents. A test that needs both views has to fill both
// lists.
class FakeMetadata : public Com<IVssExamineWriterMetadata> {
 public:
  FakeMetadata(FakeVss& vss, const FakeWriter& writer)
      : Com(vss, "metadata of " + narrow(writer.name.c_str())), writer_(writer) {}
  HRESULT STDMETHODCALLTYPE GetIdentity(VSS_ID* instance, VSS_ID* writer, BSTR* name,
                                        VSS_USAGE_TYPE* usage, VSS_SOURCE_TYPE* source) override {
    record("GetIdentity");
    *instance = writer_.instanceId;
    *writer = writer_.writerId;
    *name = bstrOrNull(writer_.name);
    *usage = writer_.usage;
    *source = writer_.source;
    return vss_.result("GetIdentity");
  }
  // The include count is fixed at 0 because GetIncludeFile is not implemented; a caller that loops
  // up to the count never reaches it.
  HRESULT STDMETHODCALLTYPE GetFileCounts(UINT* include, UINT* exclude, UINT* components) override {
    *include = 0;
    *exclude = static_cast<UINT>(writer_.excludedFiles.size());
    *components = static_cast<UINT>(writer_.components.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIncludeFile(UINT, IVssWMFiledesc**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExcludeFile(UINT i, IVssWMFiledesc** f) override {
    return file(writer_.excludedFiles, i, f);
  }
  HRESULT STDMETHODCALLTYPE GetComponent(UINT i, IVssWMComponent** c) override {
    record("GetComponent", std::to_string(i));
    *c = nullptr;
    if (i >= writer_.components.size()) return E_INVALIDARG;
    *c = vss_.make<FakeWMComponent>(writer_.components[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRestoreMethod(VSS_RESTOREMETHOD_ENUM* method, BSTR* service,
                                             BSTR* userProcedure, VSS_WRITERRESTORE_ENUM* restore,
                                             boolean* reboot, UINT* mappings) override {
    *method = writer_.restoreMethod;
    *service = bstrOrNull(writer_.restoreService);
    *userProcedure = nullptr;
    *restore = writer_.writerRestore;
    *reboot = writer_.rebootRequired;
    *mappings = static_cast<UINT>(writer_.alternateMappings.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAlternateLocationMapping(UINT i, IVssWMFiledesc** f) override {
    return file(writer_.alternateMappings, i, f);
  }
  HRESULT STDMETHODCALLTYPE GetBackupSchema(DWORD* schema) override {
    *schema = writer_.backupSchema;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocument(IXMLDOMDocument**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveAsXML(BSTR* xml) override {
    *xml = vss_.newBstr(L"<WRITER_METADATA/>");
    return S_OK;
  }
  // Records the byte length beside the text because the text is printed only up to its first zero,
  // while SysStringByteLen reads the length stored in front of the BSTR. For
  // L"<WRITER_METADATA/>", 18 characters of two bytes, the record says 36 bytes. The document is
  // not parsed, and the writer's data stay as they are.
  HRESULT STDMETHODCALLTYPE LoadFromXML(BSTR xml) override {
    record("LoadFromXML", narrow(xml) + " of " + std::to_string(SysStringByteLen(xml)) + " bytes");
    return vss_.result("LoadFromXML");
  }

 private:
  HRESULT file(const std::vector<FakeFile>& files, UINT i, IVssWMFiledesc** f) {
    *f = nullptr;
    if (i >= files.size()) return E_INVALIDARG;
    *f = vss_.make<FakeFiledesc>(files[i]);
    return S_OK;
  }
  FakeWriter writer_;
};

// A component as the backup document holds it. Its getters return the test's values and record
// nothing. The counts are plain numbers from the test data with no items behind them: the matching
// item getters return E_NOTIMPL, whatever the count says.
class FakeComponent : public Com<IVssComponent> {
 public:
  FakeComponent(FakeVss& vss, const FakeDocumentComponent& data)
      : Com(vss, "document component " + narrow(data.name.c_str())), c_(data) {}
  HRESULT STDMETHODCALLTYPE GetLogicalPath(BSTR* t) override { *t = bstrOrNull(c_.logicalPath); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetComponentType(VSS_COMPONENT_TYPE* t) override { *t = c_.type; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetComponentName(BSTR* t) override { *t = bstrOrNull(c_.name); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBackupSucceeded(boolean* f) override { *f = c_.backupSucceeded; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAlternateLocationMappingCount(UINT* n) override { *n = c_.mappings; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAlternateLocationMapping(UINT, IVssWMFiledesc**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBackupMetadata(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBackupMetadata(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPartialFile(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPartialFileCount(UINT* n) override { *n = c_.partialFiles; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPartialFile(UINT, BSTR*, BSTR*, BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSelectedForRestore(boolean* f) override { *f = c_.selectedForRestore; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAdditionalRestores(boolean* f) override { *f = c_.additionalRestores; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNewTargetCount(UINT* n) override { *n = c_.newTargets; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNewTarget(UINT, IVssWMFiledesc**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddDirectedTarget(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDirectedTargetCount(UINT* n) override { *n = c_.directedTargets; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDirectedTarget(UINT, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRestoreMetadata(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRestoreMetadata(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRestoreTarget(VSS_RESTORE_TARGET) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRestoreTarget(VSS_RESTORE_TARGET* t) override { *t = c_.restoreTarget; return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPreRestoreFailureMsg(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPreRestoreFailureMsg(BSTR* t) override { *t = bstrOrNull(c_.preRestoreFailure); return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPostRestoreFailureMsg(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPostRestoreFailureMsg(BSTR* t) override { *t = bstrOrNull(c_.postRestoreFailure); return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBackupStamp(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBackupStamp(BSTR* t) override { *t = bstrOrNull(c_.backupStamp); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPreviousBackupStamp(BSTR* t) override { *t = bstrOrNull(c_.previousBackupStamp); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBackupOptions(BSTR* t) override { *t = bstrOrNull(c_.backupOptions); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRestoreOptions(BSTR* t) override { *t = bstrOrNull(c_.restoreOptions); return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRestoreSubcomponentCount(UINT* n) override { *n = c_.subcomponents; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRestoreSubcomponent(UINT, BSTR*, BSTR*, boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileRestoreStatus(VSS_FILE_RESTORE_STATUS* s) override { *s = c_.fileRestoreStatus; return S_OK; }
  HRESULT STDMETHODCALLTYPE AddDifferencedFilesByLastModifyTime(LPCWSTR, LPCWSTR, WINBOOL, FILETIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddDifferencedFilesByLastModifyLSN(LPCWSTR, LPCWSTR, WINBOOL, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDifferencedFilesCount(UINT* n) override { *n = c_.differencedFiles; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDifferencedFile(UINT, BSTR*, BSTR*, WINBOOL*, BSTR*, FILETIME*) override { return E_NOTIMPL; }

 private:
  FakeDocumentComponent c_;
};

// Laid out as the service's object: the IVssWriterComponents methods first, IUnknown second.
class FakeWriterComponents : public IVssWriterComponentsExt, public IUnknown, public FakeObject {
 public:
  FakeWriterComponents(FakeVss& vss, const FakeWriter& writer)
      : FakeObject(vss, "writer components of " + narrow(writer.name.c_str())), writer_(writer) {}
  HRESULT STDMETHODCALLTYPE GetComponentCount(UINT* n) override {
    *n = static_cast<UINT>(writer_.documentComponents.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWriterInfo(VSS_ID* instance, VSS_ID* writer) override {
    *instance = writer_.instanceId;
    *writer = writer_.writerId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetComponent(UINT i, IVssComponent** c) override {
    *c = nullptr;
    if (i >= writer_.documentComponents.size()) return E_INVALIDARG;
    *c = vss_.make<FakeComponent>(writer_.documentComponents[i]);
    return S_OK;
  }
  // IUnknown is a base of its own here and does not come through the first interface, so the
  // forwarding that Com gives the other fakes is written out again.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return queryInterface(object); }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

 private:
  FakeWriter writer_;
};

// The root object from which the others are reached. An index into the writers means the same
// writer for writer components, metadata and status, so a test can match them by position. Methods
// that look up a result do so under their own name.
class FakeBackupComponents : public Com<IVssBackupComponents> {
 public:
  explicit FakeBackupComponents(FakeVss& vss) : Com(vss, "backup components") {}

  HRESULT STDMETHODCALLTYPE GetWriterComponentsCount(UINT* n) override {
    record("GetWriterComponentsCount");
    *n = static_cast<UINT>(vss_.writers.size());
    return vss_.result("GetWriterComponentsCount");
  }
  HRESULT STDMETHODCALLTYPE GetWriterComponents(UINT i, IVssWriterComponentsExt** w) override {
    record("GetWriterComponents", std::to_string(i));
    *w = nullptr;
    if (i >= vss_.writers.size()) return E_INVALIDARG;
    *w = vss_.make<FakeWriterComponents>(vss_.writers[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitializeForBackup(BSTR xml) override {
    record("InitializeForBackup", arg(xml));
    return vss_.result("InitializeForBackup");
  }
  HRESULT STDMETHODCALLTYPE SetBackupState(boolean select, boolean bootable, VSS_BACKUP_TYPE type,
                                           boolean partial) override {
    record("SetBackupState", arg(select) + ", " + arg(bootable) + ", " + arg(type) + ", " + arg(partial));
    return vss_.result("SetBackupState");
  }
  HRESULT STDMETHODCALLTYPE InitializeForRestore(BSTR xml) override {
    record("InitializeForRestore", arg(xml) + " of " + std::to_string(SysStringByteLen(xml)) + " bytes");
    return vss_.result("InitializeForRestore");
  }
  HRESULT STDMETHODCALLTYPE SetRestoreState(VSS_RESTORE_TYPE type) override {
    record("SetRestoreState", arg(type));
    return vss_.result("SetRestoreState");
  }
  HRESULT STDMETHODCALLTYPE GatherWriterMetadata(IVssAsync** a) override { return start("GatherWriterMetadata", a); }
  HRESULT STDMETHODCALLTYPE GetWriterMetadataCount(UINT* n) override {
    record("GetWriterMetadataCount");
    *n = static_cast<UINT>(vss_.writers.size());
    return vss_.result("GetWriterMetadataCount");
  }
  // An index past the end clears the metadata pointer but leaves the instance id untouched.
  HRESULT STDMETHODCALLTYPE GetWriterMetadata(UINT i, VSS_ID* instance,
                                              IVssExamineWriterMetadata** metadata) override {
    record("GetWriterMetadata", std::to_string(i));
    *metadata = nullptr;
    if (i >= vss_.writers.size()) return E_INVALIDARG;
    *instance = vss_.writers[i].instanceId;
    *metadata = vss_.make<FakeMetadata>(vss_.writers[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeWriterMetadata() override {
    record("FreeWriterMetadata");
    return vss_.result("FreeWriterMetadata");
  }
  HRESULT STDMETHODCALLTYPE AddComponent(VSS_ID instance, VSS_ID writer, VSS_COMPONENT_TYPE type,
                                         LPCWSTR path, LPCWSTR name) override {
    record("AddComponent", arg(instance) + ", " + arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name));
    return vss_.result("AddComponent");
  }
  HRESULT STDMETHODCALLTYPE PrepareForBackup(IVssAsync** a) override { return start("PrepareForBackup", a); }
  HRESULT STDMETHODCALLTYPE AbortBackup() override {
    record("AbortBackup");
    return vss_.result("AbortBackup");
  }
  HRESULT STDMETHODCALLTYPE GatherWriterStatus(IVssAsync** a) override { return start("GatherWriterStatus", a); }
  HRESULT STDMETHODCALLTYPE GetWriterStatusCount(UINT* n) override {
    record("GetWriterStatusCount");
    *n = static_cast<UINT>(vss_.writers.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeWriterStatus() override {
    record("FreeWriterStatus");
    return vss_.result("FreeWriterStatus");
  }
  // The failure handed out is the writer's own, from the test data, and is separate from the
  // return value. That way a caller can be shown a failed writer by a call that succeeded. An
  // index past the end writes none of the outputs.
  HRESULT STDMETHODCALLTYPE GetWriterStatus(UINT i, VSS_ID* instance, VSS_ID* writer, BSTR* name,
                                            VSS_WRITER_STATE* state, HRESULT* failure) override {
    record("GetWriterStatus", std::to_string(i));
    if (i >= vss_.writers.size()) return E_INVALIDARG;
    const FakeWriter& w = vss_.writers[i];
    *instance = w.instanceId;
    *writer = w.writerId;
    *name = bstrOrNull(w.name);
    *state = w.state;
    *failure = w.failure;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBackupSucceeded(VSS_ID instance, VSS_ID writer, VSS_COMPONENT_TYPE type,
                                               LPCWSTR path, LPCWSTR name, boolean succeeded) override {
    record("SetBackupSucceeded", arg(instance) + ", " + arg(writer) + ", " + arg(type) + ", " + arg(path) +
                                     ", " + arg(name) + ", " + arg(succeeded));
    return vss_.result("SetBackupSucceeded");
  }
  HRESULT STDMETHODCALLTYPE SetBackupOptions(VSS_ID writer, VSS_COMPONENT_TYPE type, LPCWSTR path,
                                             LPCWSTR name, LPCWSTR options) override {
    record("SetBackupOptions", arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name) + ", " + arg(options));
    return vss_.result("SetBackupOptions");
  }
  HRESULT STDMETHODCALLTYPE SetSelectedForRestore(VSS_ID writer, VSS_COMPONENT_TYPE type, LPCWSTR path,
                                                  LPCWSTR name, boolean selected) override {
    record("SetSelectedForRestore", arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name) + ", " + arg(selected));
    return vss_.result("SetSelectedForRestore");
  }
  HRESULT STDMETHODCALLTYPE SetRestoreOptions(VSS_ID writer, VSS_COMPONENT_TYPE type, LPCWSTR path,
                                              LPCWSTR name, LPCWSTR options) override {
    record("SetRestoreOptions", arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name) + ", " + arg(options));
    return vss_.result("SetRestoreOptions");
  }
  HRESULT STDMETHODCALLTYPE SetAdditionalRestores(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, boolean) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPreviousBackupStamp(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveAsXML(BSTR* xml) override {
    record("SaveAsXML");
    *xml = vss_.newBstr(L"<BACKUP_COMPONENTS/>");
    return vss_.result("SaveAsXML");
  }
  HRESULT STDMETHODCALLTYPE BackupComplete(IVssAsync** a) override { return start("BackupComplete", a); }
  HRESULT STDMETHODCALLTYPE AddAlternativeLocationMapping(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, boolean, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddRestoreSubcomponent(VSS_ID writer, VSS_COMPONENT_TYPE type, LPCWSTR path,
                                                   LPCWSTR name, LPCWSTR subPath, LPCWSTR subName,
                                                   boolean repair) override {
    record("AddRestoreSubcomponent", arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name) + ", " +
                                         arg(subPath) + ", " + arg(subName) + ", " + arg(repair));
    return vss_.result("AddRestoreSubcomponent");
  }
  HRESULT STDMETHODCALLTYPE SetFileRestoreStatus(VSS_ID writer, VSS_COMPONENT_TYPE type, LPCWSTR path,
                                                 LPCWSTR name, VSS_FILE_RESTORE_STATUS status) override {
    record("SetFileRestoreStatus", arg(writer) + ", " + arg(type) + ", " + arg(path) + ", " + arg(name) + ", " + arg(status));
    return vss_.result("SetFileRestoreStatus");
  }
  HRESULT STDMETHODCALLTYPE AddNewTarget(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, boolean, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRangesFilePath(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, UINT, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PreRestore(IVssAsync** a) override { return start("PreRestore", a); }
  HRESULT STDMETHODCALLTYPE PostRestore(IVssAsync** a) override { return start("PostRestore", a); }
  HRESULT STDMETHODCALLTYPE SetContext(LONG context) override {
    record("SetContext", arg(context));
    return vss_.result("SetContext");
  }
  // The set id is written only on success, so after a configured failure the caller's variable
  // keeps its former value.
  HRESULT STDMETHODCALLTYPE StartSnapshotSet(VSS_ID* set) override {
    record("StartSnapshotSet");
    const HRESULT result = vss_.result("StartSnapshotSet");
    if (SUCCEEDED(result)) *set = vss_.snapshotSetId;
    return result;
  }
  // Hands out the ids of the prepared snapshots in list order and ignores which volume was asked
  // for. With two snapshots the first two successful calls get their ids; a third still returns
  // the configured result but leaves the id untouched. A failing call does not use up a snapshot,
  // and StartSnapshotSet does not go back to the first.
  HRESULT STDMETHODCALLTYPE AddToSnapshotSet(VSS_PWSZ volume, VSS_ID provider, VSS_ID* snapshot) override {
    record("AddToSnapshotSet", arg(volume) + ", " + arg(provider));
    const HRESULT result = vss_.result("AddToSnapshotSet");
    if (SUCCEEDED(result) && vss_.nextSnapshot < vss_.snapshots.size()) {
      *snapshot = vss_.snapshots[vss_.nextSnapshot++].id;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE DoSnapshotSet(IVssAsync** a) override { return start("DoSnapshotSet", a); }
  // Both outputs are written even when the configured result is a failure, so a test can show a
  // deletion that stopped part of the way. The list of snapshots is not changed; a later query
  // still finds them.
  HRESULT STDMETHODCALLTYPE DeleteSnapshots(VSS_ID source, VSS_OBJECT_TYPE type, WINBOOL force,
                                            LONG* deleted, VSS_ID* nondeleted) override {
    record("DeleteSnapshots", arg(source) + ", " + arg(type) + ", " + arg(force));
    *deleted = vss_.deletedSnapshots;
    *nondeleted = vss_.nondeletedSnapshot;
    return vss_.result("DeleteSnapshots");
  }
  HRESULT STDMETHODCALLTYPE ImportSnapshots(IVssAsync**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BreakSnapshotSet(VSS_ID) override { return E_NOTIMPL; }
  // Has no configurable result: it succeeds for an id in the list and otherwise returns
  // VSS_E_OBJECT_NOT_FOUND with the structure untouched. On success the caller owns the texts and
  // gives them back through vssFreeSnapshotProperties.
  HRESULT STDMETHODCALLTYPE GetSnapshotProperties(VSS_ID id, VSS_SNAPSHOT_PROP* prop) override {
    record("GetSnapshotProperties", arg(id));
    for (const FakeSnapshot& snapshot : vss_.snapshots) {
      if (IsEqualGUID(snapshot.id, id)) {
        vss_.fillSnapshot(snapshot, prop);
        return S_OK;
      }
    }
    return VSS_E_OBJECT_NOT_FOUND;
  }
  // Only the returned type chooses what is enumerated; the queried id and its type are recorded
  // but filter nothing.
  HRESULT STDMETHODCALLTYPE Query(VSS_ID queried, VSS_OBJECT_TYPE queriedType, VSS_OBJECT_TYPE returned,
                                  IVssEnumObject** e) override {
    record("Query", arg(queried) + ", " + arg(queriedType) + ", " + arg(returned));
    *e = nullptr;
    const HRESULT result = vss_.result("Query");
    if (SUCCEEDED(result)) *e = vss_.make<FakeEnum>(returned);
    return result;
  }
  // Support and success are separate answers: the flag is written even if the call itself is made
  // to fail.
  HRESULT STDMETHODCALLTYPE IsVolumeSupported(VSS_ID provider, VSS_PWSZ volume, WINBOOL* supported) override {
    record("IsVolumeSupported", arg(provider) + ", " + arg(volume));
    *supported = vss_.volumeSupported;
    return vss_.result("IsVolumeSupported");
  }
  HRESULT STDMETHODCALLTYPE DisableWriterClasses(const VSS_ID* ids, UINT n) override { return idList("DisableWriterClasses", ids, n); }
  HRESULT STDMETHODCALLTYPE EnableWriterClasses(const VSS_ID* ids, UINT n) override { return idList("EnableWriterClasses", ids, n); }
  HRESULT STDMETHODCALLTYPE DisableWriterInstances(const VSS_ID* ids, UINT n) override { return idList("DisableWriterInstances", ids, n); }
  HRESULT STDMETHODCALLTYPE ExposeSnapshot(VSS_ID, VSS_PWSZ, LONG, VSS_PWSZ, VSS_PWSZ*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RevertToSnapshot(VSS_ID, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryRevertStatus(VSS_PWSZ, IVssAsync**) override { return E_NOTIMPL; }

 private:
  // Shared by the steps that return an async operation. The step's name serves as the recorded
  // method, the key of the configured result and part of the operation's name. A failure set for
  // "DoSnapshotSet" thus leaves the pointer null, while one set for "Wait" lets the step start and
  // fails afterwards.
  HRESULT start(const char* step, IVssAsync** async) {
    record(step);
    *async = nullptr;
    const HRESULT result = vss_.result(step);
    if (SUCCEEDED(result)) *async = vss_.make<FakeAsync>(step);
    return result;
  }
  // Records the count and then each id, so two classes give "2, {...}, {...}" after the object's
  // name. With a count of 0 the array is not read and may be null.
  HRESULT idList(const char* method, const VSS_ID* ids, UINT n) {
    std::string args = std::to_string(n);
    for (UINT i = 0; i < n; ++i) args += ", " + arg(ids[i]);
    record(method, args);
    return vss_.result(method);
  }
};

}  // namespace

// The initializer saves the former instance before the body replaces it. Nested instances have to
// be destroyed in the reverse order of their creation, as scopes do, or the pointer goes back to
// the wrong one.
FakeVss::FakeVss() : previous_(active) { active = this; }

// Frees what the code under test left live, so a leak does not outlast the test. It is not
// reported here: a test has to compare the counters or ask for held references before this point.
FakeVss::~FakeVss() {
  for (wchar_t* text : serviceTexts_) CoTaskMemFree(text);
  // The strings of a block are not freed with it, because they are also in the set of live BSTRs
  // and are freed by the next loop; freeing them here would free them twice.
  for (const VSS_COMPONENTINFO* info : componentInfos_) {
    delete[] info->pbIcon;
    delete info;
  }
  // Calls SysFreeString directly, since the member freeBstr would erase from the set during the
  // loop and count these strings as freed by the caller.
  for (BSTR text : bstrs_) SysFreeString(text);
  for (const auto& [block, bytes] : propertyBlocks_) std::free(block);
  active = previous_;
}

// Needs a live FakeVss: there is no check for null. The freeing and allocating functions in sys
// test the pointer themselves, because they also have to work without one.
FakeVss& activeVss() { return *active; }

// A method without an entry succeeds. The entry may be any HRESULT, so a test can also choose a
// success code other than S_OK, and callers that test with SUCCEEDED then go on as usual.
HRESULT FakeVss::result(const char* method) const {
  const auto found = failures.find(method);
  return found != failures.end() ? found->second : S_OK;
}

// Reports any count other than 0, so both a forgotten Release and one too many show up, the latter
// as a negative number. Objects still in proper use are listed too, so it is meant for the end of
// a test.
std::vector<std::string> FakeVss::heldReferences() const {
  std::vector<std::string> held;
  for (const auto& object : objects_) {
    if (object->references() != 0) {
      held.push_back(object->name() + " holds " + std::to_string(object->references()));
    }
  }
  return held;
}

// Copies the text into memory from CoTaskMemAlloc, the allocator that freeServiceText gives it
// back to. The size includes the terminator: three characters take (3 + 1) * 2 = 8 bytes. An empty
// text becomes null and needs no freeing.
wchar_t* FakeVss::serviceText(const std::wstring& text) {
  if (text.empty()) return nullptr;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text.c_str(), bytes);
  serviceTexts_.insert(copy);
  return copy;
}

// Takes the pointer out of the live set before freeing it. A second free finds nothing to erase,
// is noted and returns early, so the heap stays intact and the test can go on to report it.
void FakeVss::freeServiceText(wchar_t* text) {
  if (text == nullptr) return;
  if (serviceTexts_.erase(text) == 0) {
    misuses.push_back("freed a service text that is not live");
    return;
  }
  CoTaskMemFree(text);
}

// Allocates up to six texts and overwrites the pointers already in the structure without freeing
// them. The same six are freed in vssFreeSnapshotProperties; a text added here must be added there
// as well, or it stays live.
void FakeVss::fillSnapshot(const FakeSnapshot& s, VSS_SNAPSHOT_PROP* prop) {
  prop->m_SnapshotId = s.id;
  prop->m_SnapshotSetId = s.setId;
  prop->m_lSnapshotsCount = s.count;
  prop->m_pwszSnapshotDeviceObject = serviceText(s.deviceObject);
  prop->m_pwszOriginalVolumeName = serviceText(s.originalVolume);
  prop->m_pwszOriginatingMachine = serviceText(s.originatingMachine);
  prop->m_pwszServiceMachine = serviceText(s.serviceMachine);
  prop->m_pwszExposedName = serviceText(s.exposedName);
  prop->m_pwszExposedPath = serviceText(s.exposedPath);
  prop->m_ProviderId = s.providerId;
  prop->m_lSnapshotAttributes = s.attributes;
  prop->m_tsCreationTimestamp = s.created;
  prop->m_eStatus = s.state;
}

// The name and the version are allocated texts, which leave the live set through freeServiceText,
// one call for each.
void FakeVss::fillProvider(const FakeProvider& p, VSS_PROVIDER_PROP* prop) {
  prop->m_ProviderId = p.id;
  prop->m_pwszProviderName = serviceText(p.name);
  prop->m_eProviderType = p.type;
  prop->m_pwszProviderVersion = serviceText(p.version);
  prop->m_ProviderVersionId = p.versionId;
  prop->m_ClassId = p.classId;
}

// The braces zero the block, so the icon pointer stays null when there is no icon, together with a
// size of 0. The strings go through bstrOrNull and are counted like any other BSTR.
VSS_COMPONENTINFO* FakeVss::newComponentInfo(const FakeMetadataComponent& c) {
  auto* info = new VSS_COMPONENTINFO{};
  info->type = c.type;
  info->bstrLogicalPath = bstrOrNull(c.logicalPath);
  info->bstrComponentName = bstrOrNull(c.name);
  info->bstrCaption = bstrOrNull(c.caption);
  if (!c.icon.empty()) {
    info->pbIcon = new BYTE[c.icon.size()];
    std::memcpy(info->pbIcon, c.icon.data(), c.icon.size());
  }
  info->cbIcon = static_cast<UINT>(c.icon.size());
  info->bRestoreMetadata = c.restoreMetadata;
  info->bNotifyOnBackupComplete = c.notifyOnBackupComplete;
  info->bSelectable = c.selectable;
  info->bSelectableForRestore = c.selectableForRestore;
  info->dwComponentFlags = c.flags;
  info->cFileCount = static_cast<UINT>(c.files.size());
  info->cDatabases = static_cast<UINT>(c.databases.size());
  info->cLogFiles = static_cast<UINT>(c.logFiles.size());
  info->cDependencies = static_cast<UINT>(c.dependencies.size());
  componentInfos_.insert(info);
  return info;
}

// Checks that the block is live before reading it, as a freed one must not be touched. Its strings
// then go through freeBstr, so one the caller had already freed on its own is noted as a misuse
// there.
bool FakeVss::freeComponentInfo(const VSS_COMPONENTINFO* info) {
  if (componentInfos_.erase(info) == 0) {
    misuses.push_back("freed a component information block that is not live");
    return false;
  }
  freeBstr(info->bstrLogicalPath);
  freeBstr(info->bstrComponentName);
  freeBstr(info->bstrCaption);
  delete[] info->pbIcon;
  delete info;
  return true;
}

// Counts the allocation as well as tracking it, so a test can compare bstrsAllocated with
// bstrsFreed to find strings that were never given back.
BSTR FakeVss::newBstr(const wchar_t* text) {
  BSTR copy = SysAllocString(text);
  bstrs_.insert(copy);
  ++bstrsAllocated;
  return copy;
}

// Accepts only strings that newBstr made and that are still live. A rejected one is neither
// counted nor passed to SysFreeString.
void FakeVss::freeBstr(BSTR text) {
  if (text == nullptr) return;  // SysFreeString's own rule
  if (bstrs_.erase(text) == 0) {
    misuses.push_back("freed a BSTR that is not live");
    return;
  }
  ++bstrsFreed;
  SysFreeString(text);
}

// Fills the block with a fixed pattern that is not zero, so code that reads an entry Next did not
// fill gets the same wrong values on each run and not zeros that may look valid. The size is kept
// for entriesInBlock.
void* FakeVss::newPropertyBlock(std::size_t bytes) {
  void* block = std::malloc(bytes);
  std::memset(block, 0xA5, bytes);
  propertyBlocks_.emplace(block, bytes);
  ++propertyBlocksAllocated;
  return block;
}

// Finds a block only by its start address; a pointer into the middle gives 0, as does a freed
// block. The division rounds down, so 100 bytes hold two entries of 48. The const_cast is there
// only because the map's key is a plain void pointer.
std::size_t FakeVss::entriesInBlock(const void* address, std::size_t entrySize) const {
  const auto found = propertyBlocks_.find(const_cast<void*>(address));
  return found != propertyBlocks_.end() ? found->second / entrySize : 0;
}

// Also ends the block's use by Next: once erased, its address has room for 0 entries.
void FakeVss::freePropertyBlock(void* block) {
  if (block == nullptr) return;  // free's own rule
  if (propertyBlocks_.erase(block) == 0) {
    misuses.push_back("freed a property block that is not live");
    return;
  }
  ++propertyBlocksFreed;
  std::free(block);
}

}  // namespace nativewin32::test

// The entry points the natives call (system/vss_calls.h), answered by the active FakeVss.
namespace nativewin32::sys {

// The pointer is cleared before the result is looked up, so a configured failure leaves the caller
// with null and nothing to release.
HRESULT createVssBackupComponents(IVssBackupComponents** components) {
  test::FakeVss& vss = test::activeVss();
  vss.record("CreateVssBackupComponents");
  *components = nullptr;
  const HRESULT result = vss.result("CreateVssBackupComponents");
  if (SUCCEEDED(result)) *components = vss.make<test::FakeBackupComponents>();
  return result;
}

// The XML is recorded but does not choose the writer: the answer is the first one in the list.
// With no writers the pointer stays null while the configured result is still returned.
HRESULT createVssExamineWriterMetadata(BSTR xml, IVssExamineWriterMetadata** metadata) {
  test::FakeVss& vss = test::activeVss();
  vss.record("CreateVssExamineWriterMetadata(" + test::arg(xml) + ")");
  *metadata = nullptr;
  const HRESULT result = vss.result("CreateVssExamineWriterMetadata");
  if (SUCCEEDED(result) && !vss.writers.empty()) {
    *metadata = vss.make<test::FakeMetadata>(vss.writers.front());
  }
  return result;
}

// The library frees BSTRs and property blocks through these: with a FakeVss alive, it
// accounts for them.
void freeBstr(BSTR text) {
  if (test::active != nullptr) test::active->freeBstr(text);
  else ::SysFreeString(text);
}

// Without a FakeVss this is the real CoTaskMemFree, so code that runs outside such a test behaves
// as usual.
void freeServiceText(wchar_t* text) {
  if (test::active != nullptr) test::active->freeServiceText(text);
  else ::CoTaskMemFree(text);
}

// A block must be given back under the same FakeVss that made it, or with none alive if none was
// alive then. One from plain malloc that is freed while a FakeVss is active is not in its set and
// is noted as a misuse.
void* allocatePropertyBlock(std::size_t bytes) {
  return test::active != nullptr ? test::active->newPropertyBlock(bytes) : std::malloc(bytes);
}

void freePropertyBlock(void* block) {
  if (test::active != nullptr) test::active->freePropertyBlock(block);
  else std::free(block);
}

// Frees the texts but not the structure, which belongs to the caller. The pointers are not
// cleared, so a second call on the same structure notes one misuse for each text that was not
// null, up to six. A live FakeVss is required, as there is no fallback to the real function.
void vssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop) {
  test::FakeVss& vss = test::activeVss();
  vss.record("VssFreeSnapshotProperties(" + test::guidText(prop->m_SnapshotId) + ")");
  vss.freeServiceText(prop->m_pwszSnapshotDeviceObject);
  vss.freeServiceText(prop->m_pwszOriginalVolumeName);
  vss.freeServiceText(prop->m_pwszOriginatingMachine);
  vss.freeServiceText(prop->m_pwszServiceMachine);
  vss.freeServiceText(prop->m_pwszExposedName);
  vss.freeServiceText(prop->m_pwszExposedPath);
}

}  // namespace nativewin32::sys
