// The shadow-copy backup as the agent's Java side drives it, step by step through the
// natives, against the scripted service: the exact interface calls and arguments, the
// values Java gets back, and every reference, text and block released at the end.
#include "support/vss_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const GUID kInstance = makeGuid(0x11111111, 0x1111, 0x1111, 0x1111111111111111ULL);
const GUID kWriter = makeGuid(0x22222222, 0x2222, 0x2222, 0x2222222222222222ULL);
const GUID kSet = makeGuid(0x01020304, 0x0506, 0x0708, 0x090A0B0C0D0E0F10ULL);
const GUID kSnapshot = makeGuid(0x33333333, 0x3333, 0x3333, 0x3333333333333333ULL);
const GUID kProvider = makeGuid(0xb5946137, 0x7b9f, 0x4925, 0xaf80518ef53bcbc4ULL);
// 48 characters without the terminator, a length that the character-array checks in step 6 depend
// on.
const wchar_t kDevice[] = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12";
constexpr VSS_TIMESTAMP kCreated = 133497504000000000LL;  // 2024-01-14, 100-ns units since 1601

// Scripts a service with one writer, one component and one snapshot, and wraps the two halves of
// an asynchronous step. startAsync returns the handle of the running operation, and waitFor
// consumes it, so a handle must not be used after waitFor.
class BackupProtocol : public VssTest {
 protected:
  BackupProtocol() {
    FakeWriter writer;
    writer.instanceId = kInstance;
    writer.writerId = kWriter;
    writer.name = L"SqlServerWriter";
    FakeMetadataComponent db;
    db.type = VSS_CT_DATABASE;
    db.name = L"Db";
    // The 120 bytes come back as the icon size in LoadComponentInfo. Their content plays no part.
    db.icon.assign(120, 0x5A);
    // The only component flag set here, so the test can tell it from the three other flags that
    // stand beside it in the outputs.
    db.selectable = true;
    // The true and the 3 return later as the recursive flag and the backup type mask of the file
    // descriptor.
    db.files.push_back({L"C:\\Data", L"*.mdf", true, L"", 3});
    writer.components.push_back(db);
    vss.writers.push_back(writer);
    vss.snapshotSetId = kSet;
    FakeSnapshot snapshot;
    snapshot.id = kSnapshot;
    snapshot.setId = kSet;
    snapshot.deviceObject = kDevice;
    snapshot.originalVolume = L"\\\\?\\Volume{6f1c0c2a-0000-0000-0000-100000000000}\\";
    snapshot.originatingMachine = L"host.example";
    snapshot.serviceMachine = L"host.example";
    snapshot.providerId = kProvider;
    snapshot.attributes = 0x00420000;
    snapshot.created = kCreated;
    vss.snapshots.push_back(snapshot);
  }

  // "Wait" as Java does it: Wait, QueryStatus, Release; gives the operation's result.
  jint waitFor(jlong async) {
    // A timeout of -1 becomes 4294967295 when the interface reads it as an unsigned 32-bit number,
    // which is INFINITE. The expected log shows that form.
    EXPECT_EQ(VSS_ASYNC(Wait)(env, nullptr, async, -1), S_OK);
    jintArray status = fake.newIntArray({0});
    EXPECT_EQ(VSS_ASYNC(QueryStatus)(env, nullptr, async, status), S_OK);
    // The status has to be read before this point: the release drops the last reference, as the 0
    // shows.
    EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, async), 0);
    return int0(status);
  }

  // Fits the natives that take the components handle and one long array for the new operation.
  // GatherWriterMetadata, PrepareForBackup, DoSnapshotSet and BackupComplete share this signature,
  // so one helper starts them all.
  jlong startAsync(jint (JNICALL* native)(JNIEnv*, jclass, jlong, jlongArray), jlong components) {
    jlongArray asyncOut = fake.newLongArray({0});
    EXPECT_EQ(native(env, nullptr, components, asyncOut), S_OK);
    return long0(asyncOut);
  }
};

// One long test and not several, because each step needs the handles and the service state left by
// the step before. The complete call log is compared only at the end, when the last release has
// been recorded too.
TEST_F(BackupProtocol, WholeBackupMakesTheInterfaceCallsInOrderAndReleasesEverything) {
  // 1. The components object.
  jlongArray componentsOut = fake.newLongArray({0});
  // The handle is asserted, not just expected, since everything that follows would call through
  // it.
  ASSERT_EQ(VSS_API(CreateVssBackupComponents0)(env, nullptr, componentsOut), S_OK);
  const jlong bc = long0(componentsOut);
  ASSERT_NE(bc, 0);

  // 2. Initialise for a full backup of selected components.
  EXPECT_EQ(VSS_BC(InitializeForBackup)(env, nullptr, bc), S_OK);
  EXPECT_EQ(VSS_BC(SetContext)(env, nullptr, bc, VSS_CTX_BACKUP), S_OK);
  // The first two flags pass as 1 and 0, the backup type as 1, and the last flag is normalised
  // from 7 to 1. The log therefore reads 1, 0, 1, 1.
  EXPECT_EQ(VSS_BC(SetBackupState)(env, nullptr, bc, JNI_TRUE, JNI_FALSE, VSS_BT_FULL, 7), S_OK);

  // 3. Writer metadata.
  EXPECT_EQ(waitFor(startAsync(&VSS_BC(GatherWriterMetadata), bc)), VSS_S_ASYNC_FINISHED);
  jintArray count = fake.newIntArray({-1});
  EXPECT_EQ(VSS_BC(GetWriterMetadataCount)(env, nullptr, bc, count), S_OK);
  // Stops the test if there is no writer, because index 0 is used right below.
  ASSERT_EQ(int0(count), 1);
  jbyteArray instanceOut = fake.newByteArray(16);
  jlongArray metadataOut = fake.newLongArray({0});
  EXPECT_EQ(VSS_BC(GetWriterMetadata)(env, nullptr, bc, 0, instanceOut, metadataOut), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(instanceOut), kInstance));
  const jlong metadata = long0(metadataOut);

  jbyteArray identityInstance = fake.newByteArray(16);
  jbyteArray identityWriter = fake.newByteArray(16);
  jlongArray nameOut = fake.newLongArray({0});
  jintArray usage = fake.newIntArray({0});
  jintArray source = fake.newIntArray({0});
  EXPECT_EQ(VSS_WM(GetIdentity)(env, nullptr, metadata, identityInstance, identityWriter, nameOut,
                                usage, source),
            S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(identityWriter), kWriter));
  // The name is a text handed over to the receiver, so it is taken here. The component name
  // further down is different and stays inside its block.
  EXPECT_EQ(takeBstr(long0(nameOut)), L"SqlServerWriter");
  EXPECT_EQ(int0(usage), VSS_UT_USERDATA);
  EXPECT_EQ(int0(source), VSS_ST_TRANSACTEDDB);

  jlongArray componentOut = fake.newLongArray({0});
  EXPECT_EQ(VSS_WM(GetComponent)(env, nullptr, metadata, 0, componentOut), S_OK);
  const jlong component = long0(componentOut);
  jlongArray infoOut = fake.newLongArray({0});
  EXPECT_EQ(VSS_WMC(GetComponentInfo)(env, nullptr, component, infoOut), S_OK);
  const jlong info = long0(infoOut);
  jintArray type = fake.newIntArray({0}), iconSize = fake.newIntArray({0}),
            flags = fake.newIntArray({0}), files = fake.newIntArray({0}),
            databases = fake.newIntArray({0}), logs = fake.newIntArray({0}),
            dependencies = fake.newIntArray({0});
  // Outputs start with values they must not keep: path and caption hold -1 where 0 is expected,
  // and the flags start as the opposite of the result. A native that skipped one would be noticed.
  jlongArray path = fake.newLongArray({-1}), name = fake.newLongArray({0}),
             caption = fake.newLongArray({-1}), icon = fake.newLongArray({0});
  jbooleanArray restoreMetadata = fake.newBooleanArray({1}), notify = fake.newBooleanArray({1}),
                selectable = fake.newBooleanArray({0}), selectableForRestore = fake.newBooleanArray({1});
  // Spreads the fields of the native block over Java arrays. It reads memory only and calls no
  // interface method, so the log has no entry for it.
  EXPECT_EQ(VSS_WMC(LoadComponentInfo)(env, nullptr, info, type, path, name, caption, icon,
                                       iconSize, restoreMetadata, notify, selectable,
                                       selectableForRestore, flags, files, databases, logs,
                                       dependencies),
            0);
  // The handle is the address of the real structure, which lets the test compare the returned
  // pointers with the fields themselves.
  const auto* block = static_cast<const VSS_COMPONENTINFO*>(JlongToPointer(info));
  EXPECT_EQ(int0(type), VSS_CT_DATABASE);
  EXPECT_EQ(long0(path), 0);     // no logical path
  EXPECT_EQ(long0(caption), 0);  // no caption
  // Name and icon are addresses inside the block's ownership, not copies. Java must not free them
  // separately and must not use them after FreeComponentInfo.
  EXPECT_EQ(long0(name), PointerToJlong(block->bstrComponentName));
  EXPECT_EQ(long0(icon), PointerToJlong(block->pbIcon));
  EXPECT_EQ(int0(iconSize), 120);
  EXPECT_EQ(bool0(restoreMetadata), 0);
  EXPECT_EQ(bool0(notify), 0);
  EXPECT_EQ(bool0(selectable), 1);
  EXPECT_EQ(bool0(selectableForRestore), 0);
  EXPECT_EQ(int0(files), 1);
  EXPECT_EQ(int0(databases), 0);
  jlongArray filedescOut = fake.newLongArray({0});
  // Neither this call nor the three descriptor getters below appear in the expected log. Their
  // effect is checked through the values alone.
  EXPECT_EQ(VSS_WMC(GetFile)(env, nullptr, component, 0, filedescOut), S_OK);
  const jlong filedesc = long0(filedescOut);
  jlongArray specOut = fake.newLongArray({0});
  jbooleanArray recursive = fake.newBooleanArray({0});
  jintArray mask = fake.newIntArray({0});
  EXPECT_EQ(VSS_FD(GetFileSpec)(env, nullptr, filedesc, specOut), S_OK);
  EXPECT_EQ(VSS_FD(GetRecursive)(env, nullptr, filedesc, recursive), S_OK);
  EXPECT_EQ(VSS_FD(GetBackupTypeMask)(env, nullptr, filedesc, mask), S_OK);
  EXPECT_EQ(takeBstr(long0(specOut)), L"*.mdf");
  EXPECT_EQ(bool0(recursive), 1);
  EXPECT_EQ(int0(mask), 3);
  // Has to follow the last use of the name and icon addresses, and needs the component that
  // supplied the block, so the component is released only afterwards.
  EXPECT_EQ(VSS_WMC(FreeComponentInfo)(env, nullptr, component, info), S_OK);
  // Interfaces without a release native of their own go back through the general ones.
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, filedesc), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, component), 0);

  EXPECT_EQ(VSS_BC(AddComponent)(env, nullptr, bc, guidArray(kWriter), guidArray(kInstance),
                                 VSS_CT_DATABASE, nullptr, str(L"Db")),
            S_OK);

  // 4. The snapshot set.
  jbyteArray setOut = fake.newByteArray(16);
  // The set must be open before a volume can be added to it.
  EXPECT_EQ(VSS_BC(StartSnapshotSet)(env, nullptr, bc, setOut), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(setOut), kSet));
  jbyteArray snapshotOut = fake.newByteArray(16);
  EXPECT_EQ(VSS_BC(AddToSnapshotSet)(env, nullptr, bc, str(L"C:\\"), nullptr, snapshotOut), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(snapshotOut), kSnapshot));

  // 5. Prepare and take it.
  EXPECT_EQ(waitFor(startAsync(&VSS_BC(PrepareForBackup), bc)), VSS_S_ASYNC_FINISHED);
  EXPECT_EQ(waitFor(startAsync(&VSS_BC(DoSnapshotSet), bc)), VSS_S_ASYNC_FINISHED);

  // 6. The snapshot's properties.
  jlongArray propOut = fake.newLongArray({0});
  // The caller supplies the property block: the factory native makes an empty one here, and
  // GetSnapshotProperties fills it in.
  ASSERT_EQ(VSS_FACTORY(NewSnapshotProp)(env, nullptr, propOut), 0);
  const jlong prop = long0(propOut);
  EXPECT_EQ(VSS_BC(GetSnapshotProperties)(env, nullptr, bc, snapshotOut, prop), S_OK);
  const jint deviceLength = VSS_SNAP(GetSnapshotDeviceObjectLength)(env, nullptr, prop);
  EXPECT_EQ(deviceLength, static_cast<jint>(std::wcslen(kDevice)));
  // Two characters longer than the text and filled with #. Both must survive, which proves that
  // the native writes exactly 48 characters, with no terminator and nothing beyond.
  jcharArray device = fake.newCharArray(std::vector<jchar>(deviceLength + 2, u'#'));
  VSS_SNAP(GetSnapshotDeviceObject)(env, nullptr, prop, device);
  const auto deviceBytes = fake.bytes(device);
  // A jchar is a 16-bit unit, so the raw bytes are viewed as char16_t. That avoids wchar_t, whose
  // size depends on the platform.
  std::u16string deviceText(reinterpret_cast<const char16_t*>(deviceBytes.data()), deviceLength + 2);
  EXPECT_EQ(deviceText, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12##");
  // The snapshot was never exposed, so there is no name or path, and a missing text counts as
  // length 0.
  EXPECT_EQ(VSS_SNAP(GetExposedNameLength)(env, nullptr, prop), 0);
  EXPECT_EQ(VSS_SNAP(GetExposedPathLength)(env, nullptr, prop), 0);
  EXPECT_EQ(VSS_SNAP(GetCreationTimestamp)(env, nullptr, prop), kCreated);
  EXPECT_EQ(VSS_SNAP(GetSnapshotAttributes)(env, nullptr, prop), 0x00420000);
  EXPECT_EQ(VSS_SNAP(GetStatus)(env, nullptr, prop), VSS_SS_CREATED);
  jbyteArray providerOut = fake.newByteArray(16);
  VSS_SNAP(GetProviderId)(env, nullptr, prop, providerOut);
  EXPECT_TRUE(IsEqualGUID(guidIn(providerOut), kProvider));
  // Two steps in a fixed order: this frees what the service placed inside the block, and the
  // factory's Release then gives up the block itself. The other way round, the first step would
  // read freed memory.
  VSS_SNAP(VssFreeSnapshotProperties)(env, nullptr, prop);
  // The _00024 is the JNI spelling of the $ in a nested class name.
  Java_com_tobrin_vss_win32_VssObjectPropertiesFactory_00024VssSnapshotProp_Release(env, nullptr, prop);

  // 7. Report success and complete.
  EXPECT_EQ(VSS_BC(SetBackupSucceeded)(env, nullptr, bc, guidArray(kWriter), guidArray(kInstance),
                                       VSS_CT_DATABASE, nullptr, str(L"Db"), JNI_TRUE),
            S_OK);
  EXPECT_EQ(waitFor(startAsync(&VSS_BC(BackupComplete), bc)), VSS_S_ASYNC_FINISHED);

  // 8. Done: the writer metadata handle goes back through a general Release native.
  EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, metadata), 0);
  EXPECT_EQ(VSS_BC(FreeWriterMetadata)(env, nullptr, bc), S_OK);
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, bc), 0);

  const std::string instance = guidText(kInstance), writer = guidText(kWriter);
  const std::string snapshot = guidText(kSnapshot);
  // Compares the log as a whole, in order, so an extra, missing or misplaced call fails. The null
  // in each QueryStatus entry is the interface's reserved argument, which Java never sees.
  EXPECT_THAT(vss.calls, ElementsAreArray(std::vector<std::string>{
      "CreateVssBackupComponents",
      "InitializeForBackup(backup components, null)",
      "SetContext(backup components, 0)",
      "SetBackupState(backup components, 1, 0, 1, 1)",
      "GatherWriterMetadata(backup components)",
      "Wait(async of GatherWriterMetadata, 4294967295)",
      "QueryStatus(async of GatherWriterMetadata, null)",
      "Release(async of GatherWriterMetadata) -> 0",
      "GetWriterMetadataCount(backup components)",
      "GetWriterMetadata(backup components, 0)",
      "GetIdentity(metadata of \"SqlServerWriter\")",
      "GetComponent(metadata of \"SqlServerWriter\", 0)",
      "GetComponentInfo(component \"Db\")",
      "FreeComponentInfo(component \"Db\")",
      "Release(file \"*.mdf\") -> 0",
      "Release(component \"Db\") -> 0",
      "AddComponent(backup components, " + instance + ", " + writer + ", 1, null, \"Db\")",
      "StartSnapshotSet(backup components)",
      "AddToSnapshotSet(backup components, \"C:\\\", {00000000-0000-0000-0000-000000000000})",
      "PrepareForBackup(backup components)",
      "Wait(async of PrepareForBackup, 4294967295)",
      "QueryStatus(async of PrepareForBackup, null)",
      "Release(async of PrepareForBackup) -> 0",
      "DoSnapshotSet(backup components)",
      "Wait(async of DoSnapshotSet, 4294967295)",
      "QueryStatus(async of DoSnapshotSet, null)",
      "Release(async of DoSnapshotSet) -> 0",
      "GetSnapshotProperties(backup components, " + snapshot + ")",
      "VssFreeSnapshotProperties(" + snapshot + ")",
      "SetBackupSucceeded(backup components, " + instance + ", " + writer + ", 1, null, \"Db\", 1)",
      "BackupComplete(backup components)",
      "Wait(async of BackupComplete, 4294967295)",
      "QueryStatus(async of BackupComplete, null)",
      "Release(async of BackupComplete) -> 0",
      "Release(metadata of \"SqlServerWriter\") -> 0",
      "FreeWriterMetadata(backup components)",
      "Release(backup components) -> 0",
  }));
}

}  // namespace
}  // namespace nativewin32::test
