// The backup-components, asynchronous-operation and enumerator natives one by one: the
// arguments each interface method receives, what reaches Java (GUIDs in the Windows
// layout, HRESULTs unchanged, outputs written whatever the HRESULT), and the refusals.
#include <functional>

#include "support/vss_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Optional;

// Each id repeats one digit, so a native that swaps instance and writer shows up at once in the
// recorded call text.
const GUID kInstance = makeGuid(0x11111111, 0x1111, 0x1111, 0x1111111111111111ULL);
const GUID kWriter = makeGuid(0x22222222, 0x2222, 0x2222, 0x2222222222222222ULL);
// Sixteen different bytes, 01 to 10 hex, so that reordering within a field can be seen. The last
// argument of makeGuid carries the final eight bytes in reading order.
const GUID kSet = makeGuid(0x01020304, 0x0506, 0x0708, 0x090A0B0C0D0E0F10ULL);
const GUID kSnapshot = makeGuid(0x33333333, 0x3333, 0x3333, 0x3333333333333333ULL);
const GUID kProvider = makeGuid(0xb5946137, 0x7b9f, 0x4925, 0xaf80518ef53bcbc4ULL);

// Gives each test one live components object, created through the native itself. SetUp empties the
// call log afterwards, so a test can compare the whole of vss.calls with its own calls, and
// TearDown hands the object back.
class BackupComponents : public VssTest {
 protected:
  void SetUp() override {
    jlongArray out = fake.newLongArray({0});
    // An ASSERT, because without a handle the tests would run against 0 and fail for another
    // reason.
    ASSERT_EQ(VSS_API(CreateVssBackupComponents0)(env, nullptr, out), S_OK);
    bc = long0(out);
    vss.calls.clear();
  }
  void TearDown() override {
    // Release gives the references that remain. Anything but 0 means a native or a test took an
    // extra reference on the object and did not return it.
    EXPECT_EQ(VSS_BC(Release)(env, nullptr, bc), 0);
    VssTest::TearDown();
  }
  // The calls after SetUp, without the final release.
  std::vector<std::string> interfaceCalls() const { return vss.calls; }

  // The interface pointer as Java holds it, a plain 64-bit number. It stays valid from SetUp until
  // the release in TearDown, so a test must not release it itself.
  jlong bc = 0;
};

// --- Component natives: which GUID goes first, nullable logical path, flags. ---

class ComponentNatives;

// One row of the table below: a native to call and the single line it should leave in the log. The
// class is declared ahead because the function type refers to it, while the class in turn needs
// this struct as its parameter type.
struct ComponentCase {
  const char* name;
  // Takes the fixture as an argument because the rows are built when the suite is registered,
  // before any VM, handle or Java array exists. The arguments are created only when the test body
  // runs.
  std::function<jint(ComponentNatives&)> call;
  std::string expected;  // with I and W for the instance and writer ids
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ComponentCase& c, std::ostream* out) { *out << c.name; }

// The rows are free lambdas, not members, so they cannot reach protected fixture members such as
// bc. These public wrappers open just what a row needs.
class ComponentNatives : public BackupComponents,
                         public ::testing::WithParamInterface<ComponentCase> {
 public:
  jbyteArray writer() { return guidArray(kWriter); }
  jbyteArray instance() { return guidArray(kInstance); }
  jstring s(const wchar_t* text) { return str(text); }
  JNIEnv* e() { return env; }
  jlong components() const { return bc; }
};

// Runs one row and compares the entire log with one entry, so a second interface call fails the
// test as surely as a wrong argument.
TEST_P(ComponentNatives, PassArgumentsInTheInterfacesOrder) {
  EXPECT_EQ(GetParam().call(*this), S_OK);
  std::string expected = GetParam().expected;
  // Replaces the three characters of each placeholder by the full id text. The loop ends because
  // the inserted text is a GUID in braces and never contains the placeholder again.
  for (std::size_t at; (at = expected.find("{I}")) != std::string::npos;) expected.replace(at, 3, guidText(kInstance));
  for (std::size_t at; (at = expected.find("{W}")) != std::string::npos;) expected.replace(at, 3, guidText(kWriter));
  EXPECT_THAT(vss.calls, ElementsAre(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Vss, ComponentNatives,
    ::testing::Values(
        ComponentCase{"AddComponent", [](ComponentNatives& t) {
           // Java gives the writer id first and the instance id second, but the interface method
           // wants the instance first. The native has to cross them over, as the expected text
           // shows.
           return VSS_BC(AddComponent)(t.e(), nullptr, t.components(), t.writer(), t.instance(), 2, t.s(L"Logs\\Daily"), t.s(L"Files"));
         }, "AddComponent(backup components, {I}, {W}, 2, \"Logs\\Daily\", \"Files\")"},
        ComponentCase{"AddComponentWithoutPath", [](ComponentNatives& t) {
           // A null logical path must arrive as a null pointer, logged as null without quotes, and
           // not as an empty string. The component name has no such freedom.
           return VSS_BC(AddComponent)(t.e(), nullptr, t.components(), t.writer(), t.instance(), 1, nullptr, t.s(L"Db"));
         }, "AddComponent(backup components, {I}, {W}, 1, null, \"Db\")"},
        ComponentCase{"SetBackupSucceeded", [](ComponentNatives& t) {
           return VSS_BC(SetBackupSucceeded)(t.e(), nullptr, t.components(), t.writer(), t.instance(), 1, nullptr, t.s(L"Db"), 0);
         }, "SetBackupSucceeded(backup components, {I}, {W}, 1, null, \"Db\", 0)"},
        ComponentCase{"SetBackupOptions", [](ComponentNatives& t) {
           // The option and restore methods identify the writer by its writer id alone, so only
           // one id is passed here, unlike AddComponent and SetBackupSucceeded.
           return VSS_BC(SetBackupOptions)(t.e(), nullptr, t.components(), t.writer(), 1, t.s(L"P"), t.s(L"Db"), t.s(L"copy-only"));
         }, "SetBackupOptions(backup components, {W}, 1, \"P\", \"Db\", \"copy-only\")"},
        ComponentCase{"SetRestoreOptions", [](ComponentNatives& t) {
           return VSS_BC(SetRestoreOptions)(t.e(), nullptr, t.components(), t.writer(), 2, nullptr, t.s(L"Db"), t.s(L"norecovery"));
         }, "SetRestoreOptions(backup components, {W}, 2, null, \"Db\", \"norecovery\")"},
        ComponentCase{"SetSelectedForRestoreNormalisesTheFlag", [](ComponentNatives& t) {
           // The flag is reduced to 0 or 1 on the way: 7 goes in and the interface sees 1.
           // DeleteSnapshots treats its flag differently and passes the number through.
           return VSS_BC(SetSelectedForRestore)(t.e(), nullptr, t.components(), t.writer(), 1, nullptr, t.s(L"Db"), 7);
         }, "SetSelectedForRestore(backup components, {W}, 1, null, \"Db\", 1)"},
        ComponentCase{"SetFileRestoreStatus", [](ComponentNatives& t) {
           return VSS_BC(SetFileRestoreStatus)(t.e(), nullptr, t.components(), t.writer(), 1, t.s(L"P"), t.s(L"Db"), VSS_RS_FAILED);
         }, "SetFileRestoreStatus(backup components, {W}, 1, \"P\", \"Db\", 3)"},
        ComponentCase{"AddRestoreSubcomponent", [](ComponentNatives& t) {
           // Four strings in a row, of which only the first may be null. Distinct texts reveal any
           // swap, and the closing flag of 2 is normalised to 1.
           return VSS_BC(AddRestoreSubcomponent)(t.e(), nullptr, t.components(), t.writer(), 1, nullptr, t.s(L"Db"), t.s(L"Db\\Part"), t.s(L"Part"), 2);
         }, "AddRestoreSubcomponent(backup components, {W}, 1, null, \"Db\", \"Db\\Part\", \"Part\", 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments are checked before the interface is touched. Each refusal gives the invalid-argument
// code as the return value, raises no Java exception and leaves the log empty.
TEST_F(BackupComponents, MissingOrShortIdsAndMissingRequiredStringsAreRefusedWithoutACall) {
  // One byte short of a GUID. Copying 16 bytes from it would run past the end of the array.
  jbyteArray shortId = fake.newByteArray(15);
  EXPECT_EQ(VSS_BC(AddComponent)(env, nullptr, bc, shortId, guidArray(kInstance), 1, nullptr, str(L"Db")), kEInvalidArg);
  EXPECT_EQ(VSS_BC(AddComponent)(env, nullptr, bc, guidArray(kWriter), nullptr, 1, nullptr, str(L"Db")), kEInvalidArg);
  // The reverse of the allowed case: the optional path is present and the required name is
  // missing.
  EXPECT_EQ(VSS_BC(AddComponent)(env, nullptr, bc, guidArray(kWriter), guidArray(kInstance), 1, str(L"P"), nullptr), kEInvalidArg);
  EXPECT_EQ(VSS_BC(SetBackupOptions)(env, nullptr, bc, guidArray(kWriter), 1, nullptr, str(L"Db"), nullptr), kEInvalidArg);
  EXPECT_EQ(VSS_BC(AddRestoreSubcomponent)(env, nullptr, bc, guidArray(kWriter), 1, nullptr, str(L"Db"), nullptr, str(L"Part"), 0), kEInvalidArg);
  EXPECT_EQ(VSS_BC(DeleteSnapshots)(env, nullptr, bc, shortId, VSS_OBJECT_SNAPSHOT, 0, fake.newIntArray({0}), fake.newByteArray(16)), kEInvalidArg);
  EXPECT_EQ(VSS_BC(IsVolumeSupported)(env, nullptr, bc, nullptr, str(L"C:\\"), fake.newBooleanArray({0})), kEInvalidArg);
  // The block address is nonzero on purpose, so the refusal can come only from the short id. The
  // address is no real block, and it does no harm because no call is made.
  EXPECT_EQ(VSS_BC(GetSnapshotProperties)(env, nullptr, bc, shortId, 0x1000), kEInvalidArg);
  EXPECT_EQ(fake.pendingException(), std::nullopt);
  EXPECT_THAT(vss.calls, IsEmpty());
}

// Two rules for a handle of 0: an ordinary method refuses it with the null-pointer code, while the
// Release natives return 0 quietly. Java may therefore release a handle it never received.
TEST_F(BackupComponents, ZeroHandlesAreRefusedAndReleaseOfZeroGivesZero) {
  EXPECT_EQ(VSS_BC(AbortBackup)(env, nullptr, 0), kEPointer);
  EXPECT_EQ(VSS_BC(PrepareForBackup)(env, nullptr, 0, fake.newLongArray({5})), kEPointer);
  EXPECT_EQ(VSS_ASYNC(Wait)(env, nullptr, 0, 100), kEPointer);
  // The block address is not 0, so the zero enumerator handle alone explains the result.
  EXPECT_EQ(VSS_ENUM(Next)(env, nullptr, 0, 1, 0x1000, fake.newIntArray({0})), kEPointer);
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, 0), 0);
  EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, 0), 0);
  EXPECT_EQ(VSS_ENUM(Release)(env, nullptr, 0), 0);
  EXPECT_EQ(VSS_WCS(Release)(env, nullptr, 0), 0);
  EXPECT_THAT(vss.calls, IsEmpty());
}

TEST_F(BackupComponents, GuidsReachJavaInTheWindowsLayout) {
  vss.snapshotSetId = kSet;  // {01020304-0506-0708-090a-0b0c0d0e0f10}
  jbyteArray setOut = fake.newByteArray(16);
  EXPECT_EQ(VSS_BC(StartSnapshotSet)(env, nullptr, bc, setOut), S_OK);
  // The first three fields are stored little-endian, so 0x01020304 becomes 04 03 02 01, 0x0506
  // becomes 06 05 and 0x0708 becomes 08 07. The last eight bytes keep their reading order.
  EXPECT_THAT(fake.bytes(setOut), ElementsAre(0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x09,
                                              0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10));
}

TEST_F(BackupComponents, AddToSnapshotSetPassesTheProviderOrGuidNullAndWritesTheIdOnFailureToo) {
  FakeSnapshot snapshot;
  snapshot.id = kSnapshot;
  vss.snapshots = {snapshot};
  // Filled with FF so that an untouched array cannot pass for a written one.
  jbyteArray idOut = fake.newByteArray(16, 0xFF);
  EXPECT_EQ(VSS_BC(AddToSnapshotSet)(env, nullptr, bc, str(L"D:\\"), guidArray(kProvider), idOut), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(idOut), kSnapshot));

  // An entry here makes the named method return that HRESULT from now on, so the second call fails
  // where the first succeeded.
  vss.failures["AddToSnapshotSet"] = VSS_E_VOLUME_NOT_SUPPORTED;
  jbyteArray failedOut = fake.newByteArray(16, 0xFF);
  EXPECT_EQ(VSS_BC(AddToSnapshotSet)(env, nullptr, bc, str(L"E:\\"), nullptr, failedOut),
            static_cast<jint>(VSS_E_VOLUME_NOT_SUPPORTED));
  // The id is copied out even after a failure. The FF bytes must have become zeros, so Java never
  // reads stale contents as a snapshot id.
  EXPECT_THAT(fake.bytes(failedOut), ElementsAreArray(std::vector<std::uint8_t>(16, 0)));
  // A null provider array is no error: the interface receives the all-zero GUID in its place.
  EXPECT_THAT(vss.calls, ElementsAre("AddToSnapshotSet(backup components, \"D:\\\", " + guidText(kProvider) + ")",
                                     "AddToSnapshotSet(backup components, \"E:\\\", {00000000-0000-0000-0000-000000000000})"));
}

TEST_F(BackupComponents, WriterIdListsCopyExactlyCountIdsAndRefuseACountBeyondTheArray) {
  // Room for three ids of 16 bytes each, packed without gaps as Java delivers them.
  std::vector<std::uint8_t> three(48);
  const GUID ids[3] = {kWriter, kInstance, kSet};
  std::memcpy(three.data(), ids, 48);
  // The count decides, not the array length: with 2 of three ids the third must not appear in the
  // call.
  EXPECT_EQ(VSS_BC(EnableWriterClasses)(env, nullptr, bc, fake.newByteArray(three), 2), S_OK);
  EXPECT_EQ(VSS_BC(DisableWriterClasses)(env, nullptr, bc, fake.newByteArray(three), 3), S_OK);
  // A count of 0 is valid and still reaches the interface, with no ids after it in the log.
  EXPECT_EQ(VSS_BC(DisableWriterInstances)(env, nullptr, bc, fake.newByteArray(three), 0), S_OK);
  // 32 bytes hold two ids, so a count of 3 would read 16 bytes too far. This count, the negative
  // one and the null array are all refused, and none of them adds an entry to the log.
  EXPECT_EQ(VSS_BC(EnableWriterClasses)(env, nullptr, bc, fake.newByteArray(32), 3), kEInvalidArg);
  EXPECT_EQ(VSS_BC(EnableWriterClasses)(env, nullptr, bc, fake.newByteArray(32), -1), kEInvalidArg);
  EXPECT_EQ(VSS_BC(EnableWriterClasses)(env, nullptr, bc, nullptr, 1), kEInvalidArg);
  EXPECT_THAT(vss.calls,
              ElementsAre("EnableWriterClasses(backup components, 2, " + guidText(kWriter) + ", " + guidText(kInstance) + ")",
                          "DisableWriterClasses(backup components, 3, " + guidText(kWriter) + ", " +
                              guidText(kInstance) + ", " + guidText(kSet) + ")",
                          "DisableWriterInstances(backup components, 0)"));
}

TEST_F(BackupComponents, GetSnapshotPropertiesRefusesABlockOfZero) {
  // The id is valid here, so the zero block address alone causes the refusal. It is reported as
  // out of memory and not as an invalid argument.
  EXPECT_EQ(VSS_BC(GetSnapshotProperties)(env, nullptr, bc, guidArray(kSnapshot), 0), kEOutOfMemory);
  EXPECT_THAT(vss.calls, IsEmpty());
}

TEST_F(BackupComponents, WriterStatusGivesTheWriterIdFirstAndTheFailureAsAnHresult) {
  FakeWriter writer;
  writer.instanceId = kInstance;
  writer.writerId = kWriter;
  writer.name = L"Registry Writer";
  writer.state = VSS_WS_FAILED_AT_FREEZE;
  writer.failure = VSS_E_WRITERERROR_TIMEOUT;
  vss.writers = {writer};
  jbyteArray writerOut = fake.newByteArray(16), instanceOut = fake.newByteArray(16);
  jlongArray nameOut = fake.newLongArray({0});
  jintArray stateOut = fake.newIntArray({0}), failureOut = fake.newIntArray({0});
  // The native's outputs put the writer id before the instance id. The two ids differ, so the
  // checks below would catch them in the wrong slots.
  EXPECT_EQ(VSS_BC(GetWriterStatus)(env, nullptr, bc, 0, writerOut, instanceOut, nameOut, stateOut, failureOut), S_OK);
  EXPECT_TRUE(IsEqualGUID(guidIn(writerOut), kWriter));
  EXPECT_TRUE(IsEqualGUID(guidIn(instanceOut), kInstance));
  EXPECT_EQ(takeBstr(long0(nameOut)), L"Registry Writer");
  EXPECT_EQ(int0(stateOut), VSS_WS_FAILED_AT_FREEZE);
  // The writer's own failure is an output of its own. The native still returns S_OK, because
  // asking for the status succeeded.
  EXPECT_EQ(int0(failureOut), static_cast<jint>(VSS_E_WRITERERROR_TIMEOUT));
}

TEST_F(BackupComponents, AShortOutArrayLeavesTheExceptionAndReleasesWhatJavaCannotReach) {
  // Asynchronous step: the HRESULT still comes back; the IVssAsync is released, not lost.
  EXPECT_EQ(VSS_BC(DoSnapshotSet)(env, nullptr, bc, fake.newLongArray({})), S_OK);
  EXPECT_THAT(fake.pendingException(), Optional(std::string("java/lang/ArrayIndexOutOfBoundsException")));
  fake.clearException();
  // Several outputs: the first one fails, the others are not written, the name is freed.
  vss.writers = {FakeWriter{kInstance, kWriter, L"W"}};
  // The marker values EE and -7 stand for nothing. They only have to survive, which proves that no
  // output is written once the first one has raised an exception.
  jbyteArray instanceOut = fake.newByteArray(16, 0xEE);
  jintArray stateOut = fake.newIntArray({-7});
  EXPECT_EQ(VSS_BC(GetWriterStatus)(env, nullptr, bc, 0, fake.newByteArray(0), instanceOut,
                                    fake.newLongArray({0}), stateOut, fake.newIntArray({0})), S_OK);
  EXPECT_TRUE(fake.pendingException().has_value());
  fake.clearException();
  EXPECT_THAT(fake.bytes(instanceOut), ElementsAreArray(std::vector<std::uint8_t>(16, 0xEE)));
  EXPECT_EQ(int0(stateOut), -7);
  // The async object's release directly follows its creation: its handle could not be stored, so
  // Java would have no way to release it.
  EXPECT_THAT(vss.calls, ElementsAre("DoSnapshotSet(backup components)", "Release(async of DoSnapshotSet) -> 0",
                                     "GetWriterStatus(backup components, 0)"));
}

// QueryStatus has two results: its return value tells whether the query worked, and the array
// receives the state of the operation. The same object is asked while pending and again when
// finished.
TEST_F(BackupComponents, QueryStatusGivesTheOperationsResultBesideItsOwn) {
  jlongArray asyncOut = fake.newLongArray({0});
  ASSERT_EQ(VSS_BC(GatherWriterStatus)(env, nullptr, bc, asyncOut), S_OK);
  const jlong async = long0(asyncOut);
  jintArray status = fake.newIntArray({-1});
  vss.operationsPending = true;
  EXPECT_EQ(VSS_ASYNC(QueryStatus)(env, nullptr, async, status), S_OK);
  EXPECT_EQ(int0(status), VSS_S_ASYNC_PENDING);
  // Cancel hands back a success code other than S_OK, which must reach Java as it is and not be
  // flattened to S_OK.
  EXPECT_EQ(VSS_ASYNC(Cancel)(env, nullptr, async), VSS_S_ASYNC_CANCELLED);
  vss.operationsPending = false;
  EXPECT_EQ(VSS_ASYNC(QueryStatus)(env, nullptr, async, status), S_OK);
  EXPECT_EQ(int0(status), VSS_S_ASYNC_FINISHED);
  vss.failures["Wait"] = E_ACCESSDENIED;
  EXPECT_EQ(VSS_ASYNC(Wait)(env, nullptr, async, 2500), static_cast<jint>(E_ACCESSDENIED));
  EXPECT_EQ(VSS_ASYNC(Release)(env, nullptr, async), 0);
  // Entry 4 counts from zero after GatherWriterStatus, QueryStatus, Cancel and the second
  // QueryStatus. It shows that the 2500 milliseconds arrive unchanged, although this Wait fails.
  EXPECT_EQ(vss.calls.at(4), "Wait(async of GatherWriterStatus, 2500)");
}

TEST_F(BackupComponents, FailedStepsPassTheirHresultAndWriteTheirOutputs) {
  vss.failures["PrepareForBackup"] = VSS_E_BAD_STATE;
  jlongArray asyncOut = fake.newLongArray({12345});
  EXPECT_EQ(VSS_BC(PrepareForBackup)(env, nullptr, bc, asyncOut), static_cast<jint>(VSS_E_BAD_STATE));
  // The old 12345 must be replaced by 0. Otherwise Java could take the leftover number for a live
  // handle and release it.
  EXPECT_EQ(long0(asyncOut), 0);

  vss.failures["DeleteSnapshots"] = VSS_E_OBJECT_NOT_FOUND;
  vss.deletedSnapshots = 2;
  vss.nondeletedSnapshot = kSnapshot;
  jintArray deletedOut = fake.newIntArray({-1});
  jbyteArray nondeletedOut = fake.newByteArray(16);
  EXPECT_EQ(VSS_BC(DeleteSnapshots)(env, nullptr, bc, guidArray(kSet), VSS_OBJECT_SNAPSHOT_SET, 3,
                                    deletedOut, nondeletedOut),
            static_cast<jint>(VSS_E_OBJECT_NOT_FOUND));
  // A deletion can fail half way, so the count and the id of the snapshot that stayed must reach
  // Java together with the error.
  EXPECT_EQ(int0(deletedOut), 2);
  EXPECT_TRUE(IsEqualGUID(guidIn(nondeletedOut), kSnapshot));
  // A BOOL argument passes the byte as it stands.
  EXPECT_EQ(vss.calls.back(), "DeleteSnapshots(backup components, " + guidText(kSet) + ", 2, 3)");
}

TEST_F(BackupComponents, IsVolumeSupportedGivesTheLowByteOfTheBool) {
  jbooleanArray supported = fake.newBooleanArray({9});
  // Only the low byte of the 32-bit BOOL fits into a jboolean: 0x201 gives 1, and 0x100 further
  // down gives 0 although the BOOL itself is nonzero.
  vss.volumeSupported = 0x201;
  EXPECT_EQ(VSS_BC(IsVolumeSupported)(env, nullptr, bc, guidArray(kProvider), str(L"C:\\"), supported), S_OK);
  EXPECT_EQ(bool0(supported), 1);
  vss.volumeSupported = 0x100;
  EXPECT_EQ(VSS_BC(IsVolumeSupported)(env, nullptr, bc, guidArray(kProvider), str(L"C:\\"), supported), S_OK);
  EXPECT_EQ(bool0(supported), 0);
}

TEST_F(BackupComponents, RestoreDocumentsCrossAsBstrHandles) {
  // Twenty characters, hence the 40 bytes in the expected log. That length is read from the BSTR's
  // own prefix, so the natives must pass the handle on as a BSTR and not as a bare character
  // pointer.
  BSTR document = SysAllocString(L"<BACKUP_COMPONENTS/>");
  EXPECT_EQ(VSS_BC(InitializeForRestore)(env, nullptr, bc, PointerToJlong(document)), S_OK);
  EXPECT_EQ(VSS_BC(SetRestoreState)(env, nullptr, bc, VSS_RTYPE_BY_COPY), S_OK);
  jlongArray xmlOut = fake.newLongArray({0});
  EXPECT_EQ(VSS_BC(SaveAsXML)(env, nullptr, bc, xmlOut), S_OK);
  EXPECT_EQ(takeBstr(long0(xmlOut)), L"<BACKUP_COMPONENTS/>");
  jlongArray metadataOut = fake.newLongArray({0});
  // The examined metadata is logged under this writer's name, W.
  vss.writers = {FakeWriter{kInstance, kWriter, L"W"}};
  EXPECT_EQ(VSS_API(CreateVssExamineWriterMetadata)(env, nullptr, PointerToJlong(document), metadataOut), S_OK);
  EXPECT_EQ(VSS_WM(LoadFromXML)(env, nullptr, long0(metadataOut), PointerToJlong(document)), S_OK);
  // The metadata object goes back through the backup-components Release native. Both interfaces
  // derive from IUnknown, so the release is the same call.
  EXPECT_EQ(VSS_BC(Release)(env, nullptr, long0(metadataOut)), 0);
  // The input text still belongs to the caller after three natives have used it, so it is freed
  // here once. The text from SaveAsXML is a separate one and was taken above.
  SysFreeString(document);
  EXPECT_THAT(vss.calls, ElementsAre("InitializeForRestore(backup components, \"<BACKUP_COMPONENTS/>\" of 40 bytes)",
                                     "SetRestoreState(backup components, 1)", "SaveAsXML(backup components)",
                                     "CreateVssExamineWriterMetadata(\"<BACKUP_COMPONENTS/>\")",
                                     "LoadFromXML(metadata of \"W\", \"<BACKUP_COMPONENTS/>\" of 40 bytes)",
                                     "Release(metadata of \"W\") -> 0"));
}

// Stands outside the fixture, whose SetUp insists on a successful creation. The 77 in the array
// must be overwritten with 0, and a failed creation must leave no reference behind.
TEST(VssApi, FailedCreationPassesTheHresultAndWritesZero) {
  fakejni::FakeJni fake;
  FakeVss vss;
  vss.failures["CreateVssBackupComponents"] = E_ACCESSDENIED;
  jlongArray out = fake.newLongArray({77});
  EXPECT_EQ(VSS_API(CreateVssBackupComponents0)(fake.env(), nullptr, out), static_cast<jint>(E_ACCESSDENIED));
  EXPECT_EQ(fake.longs(out)[0], 0);
  EXPECT_THAT(vss.heldReferences(), IsEmpty());
}

}  // namespace
}  // namespace nativewin32::test
