// Writer metadata, the components of the backup document, enumerations of snapshots and
// providers, and the property blocks they fill.
#include <cstddef>

#include "support/vss_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a small fake backup service in memory, calls the JNI natives with its handles, and
// compares what reaches the Java arrays with what was planted. Two fixtures share the double `vss`
// and the fake JVM `fake`: one goes from the backup components to writers, metadata and
// components, the other runs queries whose results land in one reusable property block. Ownership
// is checked along with the values: interfaces must be released down to 0, and texts and blocks
// given back. The log in `vss.calls` shows which requests got as far as the service.
const GUID kInstance = makeGuid(0x11111111, 0x1111, 0x1111, 0x1111111111111111ULL);
const GUID kWriter = makeGuid(0x22222222, 0x2222, 0x2222, 0x2222222222222222ULL);
const GUID kOtherWriter = makeGuid(0x44444444, 0x4444, 0x4444, 0x4444444444444444ULL);
const GUID kSnapshot = makeGuid(0x33333333, 0x3333, 0x3333, 0x3333333333333333ULL);
// The sixteen bytes run from 01 to 10 and all differ, so a reordering of fields or bytes changes
// the value. The ids made of one repeated digit would look the same after a byte swap.
const GUID kSet = makeGuid(0x01020304, 0x0506, 0x0708, 0x090A0B0C0D0E0F10ULL);
const GUID kProvider = makeGuid(0xb5946137, 0x7b9f, 0x4925, 0xaf80518ef53bcbc4ULL);
const GUID kVersion = makeGuid(0x55555555, 0x5555, 0x5555, 0x5555555555555555ULL);
const GUID kClass = makeGuid(0x66666666, 0x6666, 0x6666, 0x6666666666666666ULL);

// Gives each test one writer with one metadata component and one document component, reached from
// the handle `bc`. The helpers wrap the common out-array signatures; natives with more outputs,
// such as GetWriterMetadata, are called directly.
class Writers : public VssTest {
 protected:
  void SetUp() override {
    FakeWriter writer{kInstance, kWriter, L"Exchange Writer"};
    // The empty fourth field is the alternate location, which the metadata test expects back as
    // handle 0. The mapping below fills the same field with D:\Restore, so both outcomes are
    // covered.
    writer.excludedFiles.push_back({L"C:\\Temp", L"*.tmp", false, L"", 0});
    writer.alternateMappings.push_back({L"C:\\Db", L"*.edb", true, L"D:\\Restore", 0});
    writer.backupSchema = VSS_BS_DIFFERENTIAL | VSS_BS_COPY;
    FakeMetadataComponent db;
    db.name = L"Db";
    db.dependencies.push_back({kOtherWriter, L"Logs", L"Journal"});
    writer.components.push_back(db);
    FakeDocumentComponent doc;
    doc.logicalPath = L"Mail";
    doc.name = L"Store";
    doc.type = VSS_CT_DATABASE;
    doc.backupSucceeded = true;
    // The six counts of this component are 2, 3, 4, 5, 6 and 7, one value each, so a native that
    // asks for the wrong count returns a number that fails its check.
    doc.mappings = 2;
    doc.partialFiles = 3;
    doc.selectedForRestore = true;
    doc.newTargets = 4;
    doc.directedTargets = 5;
    doc.restoreTarget = VSS_RT_DIRECTED;
    // Only the post-restore message and the restore options are set. Their counterparts, the
    // pre-restore message and the backup options, stay unset so that the test can see an absent
    // text arrive as 0.
    doc.postRestoreFailure = L"disk full";
    doc.backupStamp = L"stamp-2";
    doc.previousBackupStamp = L"stamp-1";
    doc.restoreOptions = L"norecovery";
    doc.subcomponents = 6;
    doc.fileRestoreStatus = VSS_RS_ALL;
    doc.differencedFiles = 7;
    writer.documentComponents.push_back(doc);
    vss.writers.push_back(writer);
    jlongArray out = fake.newLongArray({0});
    // A failed ASSERT here makes GoogleTest skip the test body, which could do nothing without
    // `bc`, but TearDown still runs.
    ASSERT_EQ(VSS_API(CreateVssBackupComponents0)(env, nullptr, out), S_OK);
    bc = long0(out);
  }
  void TearDown() override {
    // Release returns the count that is left, so a test that leaves another reference on the
    // backup components fails here. The base class cleans up afterwards, because this call still
    // uses `env`.
    EXPECT_EQ(VSS_BC(Release)(env, nullptr, bc), 0);
    VssTest::TearDown();
  }
  // Returns the handle or text pointer a native stores in a one-element array. The array starts at
  // -1, so an expected 0 proves that the native wrote a null and did not merely leave the array
  // alone.
  jlong out(jint (JNICALL* native)(JNIEnv*, jclass, jlong, jlongArray), jlong handle) {
    jlongArray value = fake.newLongArray({-1});
    EXPECT_EQ(native(env, nullptr, handle, value), S_OK);
    return long0(value);
  }
  // Does the same for natives that pick an entry by index, counted from 0. It expects S_OK, so an
  // index out of range has to be tested with a direct call.
  jlong indexed(jint (JNICALL* native)(JNIEnv*, jclass, jlong, jint, jlongArray), jlong handle, jint index) {
    jlongArray value = fake.newLongArray({-1});
    EXPECT_EQ(native(env, nullptr, handle, index, value), S_OK);
    return long0(value);
  }
  jint number(jint (JNICALL* native)(JNIEnv*, jclass, jlong, jintArray), jlong handle) {
    jintArray value = fake.newIntArray({-1});
    EXPECT_EQ(native(env, nullptr, handle, value), S_OK);
    return int0(value);
  }
  // The start value 9 is neither false nor true, so a native that leaves the array untouched fails
  // against 0 as well as against 1.
  jboolean flag(jint (JNICALL* native)(JNIEnv*, jclass, jlong, jbooleanArray), jlong handle) {
    jbooleanArray value = fake.newBooleanArray({9});
    EXPECT_EQ(native(env, nullptr, handle, value), S_OK);
    return bool0(value);
  }

  jlong bc = 0;
};

TEST_F(Writers, DocumentComponentsAreReadThroughTheirOwnReleaseAndTheGeneralOnes) {
  // Index 0 is the one writer that SetUp planted. The caller owns the returned reference and has
  // to release it through VSS_WCS(Release), see the end of the test.
  const jlong writer = indexed(&VSS_BC(GetWriterComponents), bc, 0);
  // Both ids are GUIDs of 16 bytes and come back in a fixed order, instance first and writer
  // second. SetUp gives them different values, so exchanged outputs would fail.
  jbyteArray first = fake.newByteArray(16), second = fake.newByteArray(16);
  EXPECT_EQ(VSS_WCS(GetWriterInfo)(env, nullptr, writer, first, second), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(first), kInstance));
  EXPECT_TRUE(IsEqualGUID(guidIn(second), kWriter));
  EXPECT_EQ(number(&VSS_WCS(GetComponentCount), writer), 1);
  const jlong c = indexed(&VSS_WCS(GetComponent), writer, 0);

  EXPECT_EQ(takeBstr(out(&VSS_WC(GetLogicalPath), c)), L"Mail");
  EXPECT_EQ(number(&VSS_WC(GetComponentType), c), VSS_CT_DATABASE);
  EXPECT_EQ(takeBstr(out(&VSS_WC(GetComponentName), c)), L"Store");
  EXPECT_EQ(flag(&VSS_WC(GetBackupSucceeded), c), 1);
  EXPECT_EQ(number(&VSS_WC(GetAlternateLocationMappingCount), c), 2);
  EXPECT_EQ(number(&VSS_WC(GetPartialFileCount), c), 3);
  EXPECT_EQ(flag(&VSS_WC(IsSelectedForRestore), c), 1);
  // SetUp leaves this flag at its default, which makes it the one false among the flags read here:
  // 0 has to replace the helper's 9.
  EXPECT_EQ(flag(&VSS_WC(GetAdditionalRestores), c), 0);
  EXPECT_EQ(number(&VSS_WC(GetNewTargetCount), c), 4);
  EXPECT_EQ(number(&VSS_WC(GetDirectedTargetCount), c), 5);
  EXPECT_EQ(number(&VSS_WC(GetRestoreTarget), c), VSS_RT_DIRECTED);
  // No such message was set, so the handle must be 0, Java's sign for no text. It is compared
  // directly because there is no string to take over.
  EXPECT_EQ(out(&VSS_WC(GetPreRestoreFailureMsg), c), 0);
  EXPECT_EQ(takeBstr(out(&VSS_WC(GetPostRestoreFailureMsg), c)), L"disk full");
  EXPECT_EQ(takeBstr(out(&VSS_WC(GetBackupStamp), c)), L"stamp-2");
  EXPECT_EQ(takeBstr(out(&VSS_WC(GetPreviousBackupStamp), c)), L"stamp-1");
  EXPECT_EQ(out(&VSS_WC(GetBackupOptions), c), 0);
  EXPECT_EQ(takeBstr(out(&VSS_WC(GetRestoreOptions), c)), L"norecovery");
  EXPECT_EQ(number(&VSS_WC(GetRestoreSubcomponentCount), c), 6);
  EXPECT_EQ(number(&VSS_WC(GetFileRestoreStatus), c), VSS_RS_ALL);
  EXPECT_EQ(number(&VSS_WC(GetDifferencedFilesCount), c), 7);

  // The component is released through another interface's native. This works because Release sits
  // in the same vtable slot of every COM interface whose first part is IUnknown.
  EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, c), 0);
  // The writer components object's IUnknown is its second part: its own Release finds it.
  EXPECT_EQ(VSS_WCS(Release)(env, nullptr, writer), 0);
  // Contains is enough here, since the log also holds the calls made before. The 0 in the entry
  // shows that the writer components object itself lost its last reference.
  EXPECT_THAT(vss.calls, ::testing::Contains("Release(writer components of \"Exchange Writer\") -> 0"));
}

// Java never sees the handle of a text or an interface whose out array is too short, so
// the native gives it back at once: each BSTR through SysFreeString, the writer components
// through the IUnknown of its second interface part.
TEST_F(Writers, TextsAndInterfacesThatCannotReachJavaAreGivenBack) {
  const jlong writer = indexed(&VSS_BC(GetWriterComponents), bc, 0);
  const jlong c = indexed(&VSS_WCS(GetComponent), writer, 0);
  jlongArray metadataOut = fake.newLongArray({0});
  // The instance id is not needed, so its 16-byte array is passed without being kept. It must
  // still have room for a GUID, or the native would fail before it stored the metadata handle.
  ASSERT_EQ(VSS_BC(GetWriterMetadata)(env, nullptr, bc, 0, fake.newByteArray(16), metadataOut), S_OK);
  const jlong m = long0(metadataOut);
  // Taken after the interfaces have been fetched, so the difference checked below counts just the
  // texts requested from here on.
  const int allocatedBefore = vss.bstrsAllocated;

  // A text into an array with no element.
  EXPECT_EQ(VSS_WC(GetLogicalPath)(env, nullptr, c, fake.newLongArray({})), S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  EXPECT_EQ(VSS_BC(SaveAsXML)(env, nullptr, bc, fake.newLongArray({})), S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  // A text after an output that failed: the writer's name is never written.
  jlongArray name = fake.newLongArray({-1});
  // The instance array has 15 bytes where a GUID needs 16, so the first output already fails. The
  // service has handed over the name by then, so the native must free it without storing it, and
  // the array keeps its -1.
  EXPECT_EQ(VSS_WM(GetIdentity)(env, nullptr, m, fake.newByteArray(15), fake.newByteArray(16), name,
                                fake.newIntArray({0}), fake.newIntArray({0})),
            S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  EXPECT_EQ(long0(name), -1);
  // The three texts are the logical path, the XML and the writer's name. Checking that they were
  // allocated keeps the next line from passing merely because no text was ever handed out.
  EXPECT_EQ(vss.bstrsAllocated - allocatedBefore, 3);
  EXPECT_EQ(vss.bstrsFreed, vss.bstrsAllocated);

  // The writer components object, whose IUnknown is not its first part.
  vss.calls.clear();
  // This call yields an object with a count of its own: its Release reaches 0 while `writer` is
  // still held and can be released to 0 at the end.
  EXPECT_EQ(VSS_BC(GetWriterComponents)(env, nullptr, bc, 0, fake.newLongArray({})), S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  EXPECT_THAT(vss.calls, ElementsAre("GetWriterComponents(backup components, 0)",
                                     "Release(writer components of \"Exchange Writer\") -> 0"));

  // Metadata and component go through Release natives borrowed from other interfaces, but the
  // writer components object needs its own, because its IUnknown is not the first part.
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, m), 0);
  EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, c), 0);
  EXPECT_EQ(VSS_WCS(Release)(env, nullptr, writer), 0);
}

// Walks the metadata from the writer down to a component's dependency, releasing each interface it
// fetches. What SetUp did not set is expected as 0 or as the double's default.
TEST_F(Writers, MetadataGivesFilesRestoreMethodAndDependencies) {
  jbyteArray instanceOut = fake.newByteArray(16);
  jlongArray metadataOut = fake.newLongArray({0});
  ASSERT_EQ(VSS_BC(GetWriterMetadata)(env, nullptr, bc, 0, instanceOut, metadataOut), S_OK);
  const jlong m = long0(metadataOut);

  jintArray include = fake.newIntArray({-1}), exclude = fake.newIntArray({-1}), components = fake.newIntArray({-1});
  EXPECT_EQ(VSS_WM(GetFileCounts)(env, nullptr, m, include, exclude, components), S_OK);
  // SetUp adds one excluded file and one component but no included file, so the counts are 0, 1
  // and 1. The 0 has to overwrite the -1.
  EXPECT_EQ(int0(include), 0);
  EXPECT_EQ(int0(exclude), 1);
  EXPECT_EQ(int0(components), 1);

  const jlong excluded = indexed(&VSS_WM(GetExcludeFile), m, 0);
  EXPECT_EQ(takeBstr(out(&VSS_FD(GetPath), excluded)), L"C:\\Temp");
  // The file was planted with an empty alternate location, and the native reports that as handle
  // 0, not as a pointer to an empty text.
  EXPECT_EQ(out(&VSS_FD(GetAlternateLocation), excluded), 0);
  EXPECT_EQ(flag(&VSS_FD(GetRecursive), excluded), 0);
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, excluded), 0);

  jintArray method = fake.newIntArray({-1}), writerRestore = fake.newIntArray({-1}), mappings = fake.newIntArray({-1});
  jlongArray service = fake.newLongArray({-1}), procedure = fake.newLongArray({-1});
  // Starts as true, since the expected answer is false: an array that was never written would
  // otherwise pass.
  jbooleanArray reboot = fake.newBooleanArray({1});
  // One call fills six outputs. SetUp sets no restore method, so the first five are the double's
  // defaults, and only the mapping count of 1 comes from the fixture.
  EXPECT_EQ(VSS_WM(GetRestoreMethod)(env, nullptr, m, method, service, procedure, writerRestore, reboot, mappings), S_OK);
  EXPECT_EQ(int0(method), VSS_RME_RESTORE_IF_NOT_THERE);
  EXPECT_EQ(long0(service), 0);  // no service
  EXPECT_EQ(long0(procedure), 0);
  EXPECT_EQ(int0(writerRestore), VSS_WRE_ALWAYS);
  EXPECT_EQ(bool0(reboot), 0);
  EXPECT_EQ(int0(mappings), 1);
  const jlong mapping = indexed(&VSS_WM(GetAlternateLocationMapping), m, 0);
  EXPECT_EQ(takeBstr(out(&VSS_FD(GetAlternateLocation), mapping)), L"D:\\Restore");
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, mapping), 0);
  // The schema is a bit mask, so both planted bits must come through together in one number.
  EXPECT_EQ(number(&VSS_WM(GetBackupSchema), m), VSS_BS_DIFFERENTIAL | VSS_BS_COPY);
  EXPECT_EQ(takeBstr(out(&VSS_WM(SaveAsXML), m)), L"<WRITER_METADATA/>");

  const jlong component = indexed(&VSS_WM(GetComponent), m, 0);
  // The dependency is fetched from the component, not from the metadata, and carries a reference
  // of its own that is released below.
  const jlong dependency = indexed(&VSS_WMC(GetDependency), component, 0);
  jbyteArray dependencyWriter = fake.newByteArray(16);
  EXPECT_EQ(VSS_DEP(GetWriterId)(env, nullptr, dependency, dependencyWriter), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(dependencyWriter), kOtherWriter));
  EXPECT_EQ(takeBstr(out(&VSS_DEP(GetLogicalPath), dependency)), L"Logs");
  EXPECT_EQ(takeBstr(out(&VSS_DEP(GetComponentName), dependency)), L"Journal");
  // Out of range: the method's HRESULT, and 0 for the handle.
  jlongArray none = fake.newLongArray({-1});
  // The component has no database file, so even index 0 is out of range. The array changes from -1
  // to 0, so Java is left with a null handle and not a stale value.
  EXPECT_EQ(VSS_WMC(GetDatabaseFile)(env, nullptr, component, 0, none), E_INVALIDARG);
  EXPECT_EQ(long0(none), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, dependency), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, component), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, m), 0);
}

TEST_F(Writers, ComponentInformationThatCannotReachJavaIsFreedAndLaterFieldsAreLeftAlone) {
  jlongArray metadataOut = fake.newLongArray({0});
  ASSERT_EQ(VSS_BC(GetWriterMetadata)(env, nullptr, bc, 0, fake.newByteArray(16), metadataOut), S_OK);
  const jlong metadata = long0(metadataOut);
  // Here `m` is the component and `metadata` the object it came from, while in the other tests `m`
  // is the metadata itself.
  const jlong m = indexed(&VSS_WM(GetComponent), metadata, 0);
  // No room for the block's handle: the block goes back to the component at once.
  EXPECT_EQ(VSS_WMC(GetComponentInfo)(env, nullptr, m, fake.newLongArray({})), S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  // Only the information block could be live at this point, so 0 means that the native returned it
  // itself. Java got no handle with which it could have done so.
  EXPECT_EQ(vss.liveAllocations(), 0u);

  // This time the handle fits, so the block stays live until FreeComponentInfo gets it back,
  // together with the component that handed it out.
  const jlong info = out(&VSS_WMC(GetComponentInfo), m);
  jlongArray name = fake.newLongArray({-1});
  jintArray fileCount = fake.newIntArray({-1});
  // The first array is empty, so the first write raises the exception. The fields after it must be
  // skipped: `name`, third in line, and `fileCount`, much later, both keep their -1. The result is
  // still 0, so the exception is the only sign of the failure.
  EXPECT_EQ(VSS_WMC(LoadComponentInfo)(env, nullptr, info, fake.newIntArray({}), fake.newLongArray({0}), name,
                                       fake.newLongArray({0}), fake.newLongArray({0}), fake.newIntArray({0}),
                                       fake.newBooleanArray({0}), fake.newBooleanArray({0}), fake.newBooleanArray({0}),
                                       fake.newBooleanArray({0}), fake.newIntArray({0}), fileCount,
                                       fake.newIntArray({0}), fake.newIntArray({0}), fake.newIntArray({0})),
            0);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  EXPECT_EQ(long0(name), -1);
  EXPECT_EQ(int0(fileCount), -1);
  // A failed load does not free the block. It still belongs to the caller and goes back through
  // the component.
  EXPECT_EQ(VSS_WMC(FreeComponentInfo)(env, nullptr, m, info), S_OK);
  // Without a block there is nothing to copy, so the native answers with an error code and the
  // null arrays do not matter.
  EXPECT_EQ(VSS_WMC(LoadComponentInfo)(env, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kEPointer);
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, m), 0);
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, metadata), 0);
}

// Plants two snapshots and one provider, and opens both the backup components and one object
// block, `prop`. Each fetch writes into that same block, so texts have to be freed before the next
// fetch replaces their pointers.
class Enumerations : public VssTest {
 protected:
  void SetUp() override {
    FakeSnapshot a;
    a.id = kSnapshot;
    a.setId = kSet;
    a.count = 2;
    a.deviceObject = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12";
    a.originalVolume = L"\\\\?\\Volume{1}\\";
    a.exposedName = L"X:";
    a.providerId = kProvider;
    // The value needs more than 32 bits, so a timestamp cut down to an int would not compare
    // equal.
    a.created = 0x01D9C2A5E0000000LL;
    a.state = VSS_SS_CREATED;
    // The second snapshot is a copy with its own id and no exposed name. Set, count, volume and
    // time stay equal, so the listing test can check them with the same values on both rounds.
    FakeSnapshot b = a;
    b.id = kSet;
    b.exposedName.clear();
    vss.snapshots = {a, b};
    vss.providers = {FakeProvider{kProvider, L"Microsoft Software Shadow Copy provider 1.0", L"1.0.0.7",
                                  VSS_PROV_SOFTWARE, kVersion, kClass}};
    jlongArray out = fake.newLongArray({0});
    ASSERT_EQ(VSS_API(CreateVssBackupComponents0)(env, nullptr, out), S_OK);
    bc = long0(out);
    jlongArray propOut = fake.newLongArray({0});
    ASSERT_EQ(VSS_FACTORY(NewObjectProp)(env, nullptr, propOut), 0);
    prop = long0(propOut);
  }
  void TearDown() override {
    // Frees the block but not the texts inside it, so tests free those first through the snapshot
    // or provider natives.
    VSS_OBJECT_PROP(Release)(env, nullptr, prop);
    EXPECT_EQ(VSS_BC(Release)(env, nullptr, bc), 0);
    VssTest::TearDown();
  }
  // The caller names only the kind of object wanted. The id and the type of the queried object,
  // which show up in the log entry, are supplied by the native.
  jlong query(jint type) {
    jlongArray out = fake.newLongArray({0});
    EXPECT_EQ(VSS_BC(Query)(env, nullptr, bc, type, out), S_OK);
    return long0(out);
  }
  // Fetches one entry into `prop` and returns how many arrived, 1 or 0. The HRESULT goes to
  // `status` when a caller asks for it; otherwise it is dropped and the count alone tells the end.
  jint next(jlong enumerator, jint* status = nullptr) {
    jintArray fetched = fake.newIntArray({-1});
    const jint result = VSS_ENUM(Next)(env, nullptr, enumerator, 1, prop, fetched);
    if (status != nullptr) *status = result;
    return int0(fetched);
  }
  // Reads a text as Java does, length first and then the characters. The array is three characters
  // longer than needed and returned whole: a 2-character name gives X:###, and a terminator or any
  // overrun would replace a #.
  std::u16string text(jint (JNICALL* length)(JNIEnv*, jclass, jlong), void (JNICALL* copy)(JNIEnv*, jclass, jlong, jcharArray),
                      jlong handle) {
    const jint n = length(env, nullptr, handle);
    // A length of 0 stands for a missing text. The copy native is not called then, and the marker
    // keeps the case visible in the expected list.
    if (n == 0) return u"(none)";
    jcharArray chars = fake.newCharArray(std::vector<jchar>(n + 3, u'#'));
    copy(env, nullptr, handle, chars);
    const auto bytes = fake.bytes(chars);
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), n + 3);
  }

  jlong bc = 0;
  jlong prop = 0;
};

TEST_F(Enumerations, SnapshotsAreListedUntilNoneIsFetched) {
  const jlong e = query(VSS_OBJECT_SNAPSHOT);
  std::vector<std::u16string> exposed;
  jint status = 0;
  // S_OK comes with a fetched entry and S_FALSE with none, so `status` still holds the final
  // answer after the loop.
  while (next(e, &status) == 1) {
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(VSS_OBJECT_PROP(GetObjectType)(env, nullptr, prop), VSS_OBJECT_SNAPSHOT);
    const jlong h = VSS_OBJECT_PROP(GetObjectHandle)(env, nullptr, prop);
    // The handle is an address inside `prop`, at the member Obj, and not an allocation of its own.
    // It is valid as long as the block lives and must not be released as a block.
    EXPECT_EQ(h, prop + static_cast<jlong>(offsetof(VSS_OBJECT_PROP, Obj)));
    EXPECT_EQ(VSS_SNAP(GetSnapshotsCount)(env, nullptr, h), 2);
    EXPECT_EQ(VSS_SNAP(GetCreationTimestamp)(env, nullptr, h), 0x01D9C2A5E0000000LL);
    jbyteArray setOut = fake.newByteArray(16);
    VSS_SNAP(GetSnapshotSetId)(env, nullptr, h, setOut);
    EXPECT_TRUE(IsEqualGUID(guidIn(setOut), kSet));
    EXPECT_EQ(text(&VSS_SNAP(GetOriginalVolumeNameLength), &VSS_SNAP(GetOriginalVolumeName), h),
              u"\\\\?\\Volume{1}\\###");
    // SetUp names no machine, so the length native has to answer 0 for a text that is not there.
    EXPECT_EQ(VSS_SNAP(GetOriginatingMachineLength)(env, nullptr, h), 0);
    exposed.push_back(text(&VSS_SNAP(GetExposedNameLength), &VSS_SNAP(GetExposedName), h));
    // Must come before the next fetch, which overwrites the same block and with it the only
    // pointers to these texts.
    VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, h);
  }
  EXPECT_EQ(status, S_FALSE);
  EXPECT_THAT(exposed, ElementsAre(u"X:###", u"(none)"));
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, e), 0);
  // Handle 0 has to be accepted, so that Java can free without first checking whether it got a
  // block.
  VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, 0);
  // Entry 0 is the creation of the backup components in SetUp, so the query is entry 1.
  EXPECT_EQ(vss.calls.at(1), "Query(backup components, {00000000-0000-0000-0000-000000000000}, 1, 3)");
}

TEST_F(Enumerations, ProvidersAndTheirTextsFreedOnce) {
  const jlong e = query(VSS_OBJECT_PROVIDER);
  ASSERT_EQ(next(e), 1);
  EXPECT_EQ(VSS_OBJECT_PROP(GetObjectType)(env, nullptr, prop), VSS_OBJECT_PROVIDER);
  const jlong h = VSS_OBJECT_PROP(GetObjectHandle)(env, nullptr, prop);
  // The three ids were planted with different values, so a native that reads the wrong GUID field
  // of the block fails.
  jbyteArray id = fake.newByteArray(16), version = fake.newByteArray(16), clsid = fake.newByteArray(16);
  VSS_PROV(GetProviderId)(env, nullptr, h, id);
  VSS_PROV(GetProviderVersionId)(env, nullptr, h, version);
  VSS_PROV(GetClassId)(env, nullptr, h, clsid);
  EXPECT_TRUE(IsEqualGUID(guidIn(id), kProvider));
  EXPECT_TRUE(IsEqualGUID(guidIn(version), kVersion));
  EXPECT_TRUE(IsEqualGUID(guidIn(clsid), kClass));
  EXPECT_EQ(VSS_PROV(GetProviderType)(env, nullptr, h), VSS_PROV_SOFTWARE);
  EXPECT_EQ(text(&VSS_PROV(GetProviderVersionLength), &VSS_PROV(GetProviderVersion), h), u"1.0.0.7###");
  // The length counts characters without the terminator: the provider's name has 40 up to and
  // including the last space, plus 3 for 1.0.
  EXPECT_EQ(VSS_PROV(GetProviderNameLength)(env, nullptr, h), 43);
  VSS_PROV(Release)(env, nullptr, h);
  // Release must leave the text pointers empty, which shows as lengths of 0. That is what makes
  // the second Release below harmless, while the block itself stays with the fixture.
  EXPECT_EQ(VSS_PROV(GetProviderNameLength)(env, nullptr, h), 0);
  EXPECT_EQ(VSS_PROV(GetProviderVersionLength)(env, nullptr, h), 0);
  VSS_PROV(Release)(env, nullptr, h);  // nothing left to free
  EXPECT_EQ(next(e), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, e), 0);
}

TEST_F(Enumerations, NextRefusesAMissingBlockAndABlockThatCannotReachJavaIsFreed) {
  const jlong e = query(VSS_OBJECT_SNAPSHOT);
  jintArray fetched = fake.newIntArray({-1});
  // A missing block is refused before the service is asked: the log at the end of the test has no
  // Next entry, and the fetched count keeps its -1.
  EXPECT_EQ(VSS_ENUM(Next)(env, nullptr, e, 1, 0, fetched), kEOutOfMemory);
  EXPECT_EQ(int0(fetched), -1);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, e), 0);
  // Only the fixture's own block is live before and after.
  ASSERT_EQ(vss.propertyBlocksAllocated - vss.propertyBlocksFreed, 1);
  // The three allocators share one signature, so one loop covers them. The handle cannot be stored
  // in an empty array, so the native has to free the block it has just made.
  for (auto* allocate : {&VSS_FACTORY(NewSnapshotProp), &VSS_FACTORY(NewProviderProp), &VSS_FACTORY(NewObjectProp)}) {
    const int allocated = vss.propertyBlocksAllocated;
    EXPECT_EQ(allocate(env, nullptr, fake.newLongArray({})), 0);
    EXPECT_TRUE(fake.pendingException().has_value());
    fake.clearException();
    // Shows that a block really was allocated. Without this, a native that gave up before
    // allocating would also satisfy the balance on the next line.
    EXPECT_EQ(vss.propertyBlocksAllocated, allocated + 1);
    EXPECT_EQ(vss.propertyBlocksAllocated - vss.propertyBlocksFreed, 1);
  }
  EXPECT_THAT(vss.calls, ElementsAre("CreateVssBackupComponents", "Query(backup components, {00000000-0000-0000-0000-000000000000}, 1, 3)",
                                     "Release(enum of 3) -> 0"));
}

// A block the service never filled (a GetSnapshotProperties that failed, a Next that
// fetched nothing) holds no texts: freeing them, as a clean-up in Java does, frees nothing.
TEST_F(Enumerations, ABlockTheServiceNeverFilledHoldsNoTextsToFree) {
  // Emptied after SetUp, so the lookup by id fails and both queries find nothing to list.
  vss.snapshots.clear();
  vss.providers.clear();
  jlongArray out = fake.newLongArray({0});
  ASSERT_EQ(VSS_FACTORY(NewSnapshotProp)(env, nullptr, out), 0);
  const jlong snapshot = long0(out);
  EXPECT_EQ(VSS_BC(GetSnapshotProperties)(env, nullptr, bc, guidArray(kSnapshot), snapshot),
            static_cast<jint>(VSS_E_OBJECT_NOT_FOUND));
  // A count of 0 after the failed call shows that the block was zeroed when it was allocated;
  // leftover memory could look like text pointers to the free that follows.
  EXPECT_EQ(VSS_SNAP(GetSnapshotsCount)(env, nullptr, snapshot), 0);
  VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, snapshot);
  // In a JNI name _00024 spells the dollar sign, so this Release belongs to a class nested in the
  // factory. It comes after the texts were freed, because the handle is not to be used again.
  Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssSnapshotProp_Release(env, nullptr, snapshot);

  for (const jint type : {VSS_OBJECT_SNAPSHOT, VSS_OBJECT_PROVIDER}) {
    const jlong e = query(type);
    EXPECT_EQ(next(e), 0) << type;
    EXPECT_EQ(VSS_OBJECT_PROP(GetObjectType)(env, nullptr, prop), 0) << type;
    const jlong h = VSS_OBJECT_PROP(GetObjectHandle)(env, nullptr, prop);
    // The block reports type 0, so it cannot tell which clean-up fits. The queried type decides,
    // and both kinds are tried on a block without texts.
    if (type == VSS_OBJECT_SNAPSHOT) {
      VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, h);
    } else {
      VSS_PROV(Release)(env, nullptr, h);
    }
    EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, e), 0);
  }
  // The double records wrong uses here, so an empty list means that none of the frees above passed
  // it something it had not handed out.
  EXPECT_THAT(vss.misuses, IsEmpty());
}

// An object block holds one entry, and the service fills as many as it is asked for.
TEST_F(Enumerations, NextAsksForNoMoreEntriesThanTheBlockHolds) {
  const jlong e = query(VSS_OBJECT_SNAPSHOT);
  // 2 is the smallest count that would overrun the block, and -1 turns into the largest unsigned
  // number when passed on unchecked, so a plain signed comparison with 1 would let it through.
  for (const jint count : {2, 64, -1}) {
    jintArray fetched = fake.newIntArray({-1});
    EXPECT_EQ(VSS_ENUM(Next)(env, nullptr, e, count, prop, fetched), kEInvalidArg) << count;
    EXPECT_EQ(int0(fetched), -1) << count;
  }
  // The refused calls did not move the enumerator: this fetch still delivers the first snapshot,
  // as the id in the log below confirms.
  EXPECT_EQ(next(e), 1);
  VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, VSS_OBJECT_PROP(GetObjectHandle)(env, nullptr, prop));
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, e), 0);
  // The exact list holds a single Next, with a count of 1, so none of the three refused requests
  // reached the service.
  EXPECT_THAT(vss.calls, ElementsAre("CreateVssBackupComponents",
                                     "Query(backup components, {00000000-0000-0000-0000-000000000000}, 1, 3)",
                                     "Next(enum of 3, 1)", "VssFreeSnapshotProperties(" + guidText(kSnapshot) + ")",
                                     "Release(enum of 3) -> 0"));
}

}  // namespace
}  // namespace nativewin32::test
