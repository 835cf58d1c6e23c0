// Win32NtDll with the real ntdll functions, found as Java finds them (LoadLibrary and
// GetProcAddress natives), and with a recording function where the exact arguments matter.
#include <winternl.h>

#include <algorithm>

#include "core/java_handle.h"
#include "support/native_test.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Gt;

// Checks the NT natives, which take the address of the ntdll function to call as an argument and
// return its NTSTATUS. One fixture looks the real functions up by name and runs them on a scratch
// directory, feeding handles from one native to the next. The other passes the address of a local
// recorder in place of NtCreateFile, so that a test can inspect the name, root and options that
// reached it. The recorder writes to one global record, which is reset before each of those tests.
#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name
#define NT(name) Java_com_tobrin_disk_win32_Win32NtDll_##name
// NtCreateFile is overloaded in Java, so its JNI names carry the argument types after two
// underscores, with _3 for an array and _2 for the semicolon that ends a class name. The two
// differ in the fifth argument: a long for the file id or a String for the name.
#define NT_CREATE_BY_ID NT(NtCreateFile__J_3JIJJ_3IJIIII)
#define NT_CREATE_BY_NAME NT(NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII)

// The first three numbers select a structure for file and directory queries. The volume query
// numbers its structures separately, so the 3 below has a meaning only there.
constexpr jint kFileInternalInformation = 6;
constexpr jint kFileStandardInformation = 5;
constexpr jint kFileNamesInformation = 12;
constexpr jint kFileFsSizeInformation = 3;
constexpr jint kFileOpen = 1;
constexpr jint kSynchronousNonDirectory = 0x20 | 0x40;  // FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE
constexpr jint kOpenByFileId = 0x2000;
constexpr jint kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opening with a synchronous I/O option requires SYNCHRONIZE access, so read access alone would
// not do.
constexpr jint kReadSynchronize = static_cast<jint>(GENERIC_READ | SYNCHRONIZE);

// Gives each test the ntdll module, a directory holding two files of known content and an open
// handle of that directory.
class NtNatives : public NativeTest {
 protected:
  // Goes through the same natives that Java uses. The directory is opened without the overlapped
  // flag, so queries on it are synchronous, and with backup semantics, without which CreateFile
  // would not open a directory. The files are written first so that the listing finds them.
  void SetUp() override {
    jlongArray moduleOut = fake.newLongArray({0});
    ASSERT_EQ(NATIVE(LoadLibrary)(env, nullptr, fake.newString("ntdll.dll"), moduleOut), 0);
    ntdll = fake.longs(moduleOut)[0];
    folder.write(L"file.txt", "contents of file.txt");
    folder.write(L"other.txt", "x");
    jlongArray handleOut = fake.newLongArray({0});
    ASSERT_EQ(NATIVE(CreateFile0)(env, nullptr, str(folder.path()), FILE_LIST_DIRECTORY, kShareAll,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handleOut),
              0);
    directory = fake.longs(handleOut)[0];
  }
  // Closes the directory while the scratch folder still exists: the folder is a member and is
  // destroyed only after this has run.
  void TearDown() override {
    NATIVE(CloseHandle)(env, nullptr, directory);
    NativeTest::TearDown();
  }

  // Returns the address as the jlong that the NT natives expect as their first argument after the
  // class. A failed lookup is recorded but does not stop the test.
  jlong function(const char* name) {
    jlongArray procOut = fake.newLongArray({0});
    EXPECT_EQ(NATIVE(GetProcAddress)(env, nullptr, ntdll, fake.newString(name), procOut), 0);
    return fake.longs(procOut)[0];
  }

  // Makes a single read from the current file position, so content beyond 256 bytes would be left
  // out. Only as many bytes as the read reported go into the result.
  std::string readAll(jlong file) {
    jbyteArray buffer = fake.newByteArray(256);
    jintArray readOut = fake.newIntArray({0});
    EXPECT_EQ(NATIVE(ReadFile)(env, nullptr, file, buffer, 0, 256, readOut), 0);
    return text(fake.bytes(buffer), 0, static_cast<std::size_t>(fake.ints(readOut)[0]));
  }

  ScratchFolder folder;
  jlong ntdll = 0;
  jlong directory = 0;
};

// The file on disk is named in lower case and is asked for in upper case, with the directory
// handle as the root of the relative name.
TEST_F(NtNatives, OpensByNameRelativeToADirectoryAndQueriesTheFile) {
  jlongArray handleOut = fake.newLongArray({0});
  jintArray ioStatusOut = fake.newIntArray({-1});
  ASSERT_EQ(NT_CREATE_BY_NAME(env, nullptr, function("NtCreateFile"), handleOut, kReadSynchronize,
                              directory, fake.newString("FILE.TXT"), ioStatusOut, 0, 0, kShareAll,
                              kFileOpen, kSynchronousNonDirectory),
            0);
  EXPECT_THAT(fake.ints(ioStatusOut), ElementsAre(0));
  const jlong file = fake.longs(handleOut)[0];
  EXPECT_EQ(readAll(file), "contents of file.txt");  // case-insensitive open

  // The query may use 24 bytes from offset 8, the size of the structure, and the rest of the array
  // stays at 0xEE.
  jbyteArray info = fake.newByteArray(64, 0xEE);
  jintArray informationOut = fake.newIntArray({0});
  ASSERT_EQ(NT(NtQueryInformationFile)(env, nullptr, function("NtQueryInformationFile"), file,
                                       kFileStandardInformation, info, 8, 24, informationOut),
            0);
  EXPECT_THAT(fake.ints(informationOut), ElementsAre(24));
  // FILE_STANDARD_INFORMATION: allocation size, end of file, ...
  EXPECT_EQ(readAt<std::int64_t>(fake.bytes(info), 8 + 8), 20);
  // Byte 7 is the last one before the area, so it would change if the offset were taken too low.
  EXPECT_EQ(fake.bytes(info)[7], 0xEE);
  NATIVE(CloseHandle)(env, nullptr, file);
}

// The four names have 20 characters, so with 12 bytes in front of each they need at least 4 x 12 +
// 40 = 88 bytes. The area holds 64, which forces more than one call; the directory handle
// remembers where the listing stopped.
TEST_F(NtNatives, ListsADirectoryIntoTheAreaAskedForUntilNoMoreFiles) {
  const jlong query = function("NtQueryDirectoryFile");
  jbyteArray buffer = fake.newByteArray(4096, 0xEE);
  jintArray informationOut = fake.newIntArray({0});
  std::vector<std::wstring> names;
  jint status = 0;
  while ((status = NT(NtQueryDirectoryFile)(env, nullptr, query, directory, kFileNamesInformation,
                                            buffer, 100, 64, informationOut)) == 0) {
    const auto bytes = fake.bytes(buffer);
    const auto written = static_cast<std::size_t>(fake.ints(informationOut)[0]);
    ASSERT_THAT(written, Gt(0u));
    ASSERT_LE(written, 64u);
    // Only bytes 100 to 163 belong to the query; everything before and after must keep the
    // filling.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100, [](auto b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 164, bytes.end(), [](auto b) { return b == 0xEE; }));
    // FILE_NAMES_INFORMATION: next entry offset, file index, name length, name.
    for (std::size_t at = 100;;) {
      // The offset counts from the start of this entry and not from the start of the buffer; 0
      // marks the last entry of this call.
      const auto next = readAt<std::uint32_t>(bytes, at);
      const auto length = readAt<std::uint32_t>(bytes, at + 8);
      // The length is in bytes and the name has no terminator, so half of it is the number of
      // characters.
      names.emplace_back(reinterpret_cast<const wchar_t*>(bytes.data() + at + 12), length / 2);
      if (next == 0) break;
      at += next;
    }
  }
  EXPECT_EQ(status, kNtNoMoreFiles);
  // The file system decides the order of the entries, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"file.txt", L"other.txt"}));
}

// The structure takes 24 bytes, two 8-byte counts and two 4-byte ones, which puts the bytes per
// sector at offset 20.
TEST_F(NtNatives, QueriesTheVolume) {
  jbyteArray buffer = fake.newByteArray(24);
  jintArray informationOut = fake.newIntArray({0});
  ASSERT_EQ(NT(NtQueryVolumeInformationFile)(env, nullptr, function("NtQueryVolumeInformationFile"),
                                             directory, kFileFsSizeInformation, buffer, 0, 24,
                                             informationOut),
            0);
  EXPECT_THAT(fake.ints(informationOut), ElementsAre(24));
  // FILE_FS_SIZE_INFORMATION: total units, available units, sectors per unit, bytes per sector.
  EXPECT_THAT(readAt<std::int64_t>(fake.bytes(buffer), 0), Gt(0));
  EXPECT_THAT(readAt<std::uint32_t>(fake.bytes(buffer), 20), Gt(0u));
}

// Both outputs start at 7, so a native that skipped them on failure would be noticed. The handle
// must become 0; for the I/O status only a change is required.
TEST_F(NtNatives, FailedOpenReportsTheStatusAndStillWritesTheOutputs) {
  jlongArray handleOut = fake.newLongArray({7});
  jintArray ioStatusOut = fake.newIntArray({7});
  const jint status = NT_CREATE_BY_NAME(env, nullptr, function("NtCreateFile"), handleOut,
                                        kReadSynchronize, directory, fake.newString("absent.txt"),
                                        ioStatusOut, 0, 0, kShareAll, kFileOpen,
                                        kSynchronousNonDirectory);
  EXPECT_EQ(status, static_cast<jint>(0xC0000034UL));  // STATUS_OBJECT_NAME_NOT_FOUND
  EXPECT_THAT(fake.longs(handleOut), ElementsAre(0));
  EXPECT_NE(fake.ints(ioStatusOut)[0], 7);
}

// A stand-in for NtCreateFile that records the name and root it was given.
struct CreateRecord {
  int calls = 0;
  // A copy of the bytes, because the caller's buffer need not outlive the call. Bytes and not
  // characters, since a file id is passed in the same field.
  std::vector<std::uint8_t> name;
  USHORT length = 0;
  USHORT maximumLength = 0;
  HANDLE root = nullptr;
  ULONG attributes = 0;
  // Starts as a non-null value, so a null found later must have come from the call.
  void* allocationSize = reinterpret_cast<void*>(1);
  ULONG options = 0;
};
// Global because the recorder is called through a plain function pointer that carries no context
// of the test.
CreateRecord g_record;

// Has the signature of NtCreateFile but opens nothing. It notes its arguments and answers with a
// fixed handle and a nonzero status, which the tests then expect to see unchanged in the native's
// outputs and return value.
NTSTATUS NTAPI recordCreate(HANDLE* file, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes,
                            IO_STATUS_BLOCK* ioStatus, LARGE_INTEGER* allocationSize, ULONG, ULONG,
                            ULONG, ULONG options, void*, ULONG) {
  ++g_record.calls;
  const UNICODE_STRING* name = attributes->ObjectName;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name->Buffer);
  g_record.name.assign(bytes, bytes + name->Length);
  g_record.length = name->Length;
  g_record.maximumLength = name->MaximumLength;
  g_record.root = attributes->RootDirectory;
  g_record.attributes = attributes->Attributes;
  g_record.allocationSize = allocationSize;
  g_record.options = options;
  *file = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x80000010u));
  ioStatus->Status = 0x103;
  return 0x103;
}

// Tests exact arguments without touching a file, so roots and access values can be made up.
class NtCreateArguments : public NativeTest {
 protected:
  // The record outlives a test, so without this the call count and the name would carry over into
  // the next one.
  void SetUp() override { g_record = CreateRecord{}; }
  // The recorder's address in the form in which GetProcAddress would hand a function to Java.
  const jlong kRecorder = PointerToJlong(reinterpret_cast<void*>(&recordCreate));
};

// The id 0x0102030405060708 must arrive with its lowest byte, 8, first. Its length and maximum
// length are both 8, with no terminator counted.
TEST_F(NtCreateArguments, FileIdIsAnEightByteLittleEndianName) {
  jlongArray handleOut = fake.newLongArray({0});
  jintArray ioStatusOut = fake.newIntArray({0});
  EXPECT_EQ(NT_CREATE_BY_ID(env, nullptr, kRecorder, handleOut, 1, 0x1234, 0x0102030405060708LL,
                            ioStatusOut, 4096, 0, 0, kFileOpen, kOpenByFileId),
            0x103);
  EXPECT_THAT(g_record.name, ElementsAre(8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(g_record.length, 8);
  EXPECT_EQ(g_record.maximumLength, 8);
  // The root is only recorded and never used as a handle, so any value will do.
  EXPECT_EQ(g_record.root, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(g_record.attributes, 0x40u);  // OBJ_CASE_INSENSITIVE
  EXPECT_EQ(g_record.allocationSize, nullptr);  // Java's allocation size is not passed
  EXPECT_EQ(g_record.options, static_cast<ULONG>(kOpenByFileId));
  EXPECT_THAT(fake.longs(handleOut), ElementsAre(PointerToJlong(reinterpret_cast<void*>(
                                         static_cast<std::uintptr_t>(0x80000010u)))));
  EXPECT_THAT(fake.ints(ioStatusOut), ElementsAre(0x103));
}

// The name has 12 characters, so both lengths must be 24; a counted terminator would make the
// maximum 26.
TEST_F(NtCreateArguments, NameIsTwoBytesPerCharacterWithoutTerminator) {
  EXPECT_EQ(NT_CREATE_BY_NAME(env, nullptr, kRecorder, fake.newLongArray({0}), 1, 0,
                              fake.newString("sub\\file.txt"), fake.newIntArray({0}), 0, 0, 0,
                              kFileOpen, 0),
            0x103);
  EXPECT_EQ(g_record.length, 24);
  EXPECT_EQ(g_record.maximumLength, 24);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(g_record.name.data()), 12),
            u"sub\\file.txt");
}

// The length field is a 16-bit count of bytes. 32767 characters give 65534 and fit, but 32768 give
// 65536, which would wrap to 0 and pass as an empty name.
TEST_F(NtCreateArguments, NameTooLongForANativeStringIsRefusedNotCut) {
  const std::u16string longest(32767, u'a');  // 65534 bytes: the most a name can hold
  EXPECT_EQ(NT_CREATE_BY_NAME(env, nullptr, kRecorder, fake.newLongArray({0}), 1, 0,
                              fake.newString(longest), fake.newIntArray({0}), 0, 0, 0, kFileOpen, 0),
            0x103);
  EXPECT_EQ(g_record.length, 65534);
  jlongArray handleOut = fake.newLongArray({7});
  EXPECT_EQ(NT_CREATE_BY_NAME(env, nullptr, kRecorder, handleOut, 1, 0,
                              fake.newString(longest + u"a"), fake.newIntArray({0}), 0, 0, 0,
                              kFileOpen, 0),
            kNtInvalidParameter);
  // Still the one call from the accepted name: the longer one is refused before the function is
  // reached, which is also why the handle array keeps its 7, unlike after an open that the system
  // itself fails.
  EXPECT_EQ(g_record.calls, 1);
  EXPECT_THAT(fake.longs(handleOut), ElementsAre(7));
}

// Opens the file by name, asks for its id, closes it and opens it again by that id alone, then
// compares the content to prove that it is the same file.
TEST_F(NtNatives, OpensByFileIdWhereTheFileSystemSupportsIt) {
  // The id as Java gets it: FileInternalInformation of an open file.
  jlongArray handleOut = fake.newLongArray({0});
  jintArray ioStatusOut = fake.newIntArray({0});
  ASSERT_EQ(NT_CREATE_BY_NAME(env, nullptr, function("NtCreateFile"), handleOut, kReadSynchronize,
                              directory, fake.newString("file.txt"), ioStatusOut, 0, 0, kShareAll,
                              kFileOpen, kSynchronousNonDirectory),
            0);
  const jlong byName = fake.longs(handleOut)[0];
  jbyteArray id = fake.newByteArray(8);
  jintArray informationOut = fake.newIntArray({0});
  ASSERT_EQ(NT(NtQueryInformationFile)(env, nullptr, function("NtQueryInformationFile"), byName,
                                       kFileInternalInformation, id, 0, 8, informationOut),
            0);
  // Closed before the second open, so that the skip below leaves no file handle behind.
  NATIVE(CloseHandle)(env, nullptr, byName);
  // Read as one 64-bit number, the form in which the native takes it before turning it back into
  // eight bytes.
  const jlong fileId = readAt<std::int64_t>(fake.bytes(id), 0);

  const jint status = NT_CREATE_BY_ID(env, nullptr, function("NtCreateFile"), handleOut,
                                      kReadSynchronize, directory, fileId, ioStatusOut, 0, 0,
                                      kShareAll, kFileOpen, kSynchronousNonDirectory | kOpenByFileId);
  // Only these two statuses count as missing support and skip the test; any other failure reaches
  // the assertion below.
  if (status == static_cast<jint>(0xC00000BBUL) || status == static_cast<jint>(0xC0000002UL)) {
    GTEST_SKIP() << "opening by file id is not supported by this file system";
  }
  ASSERT_EQ(status, 0);
  const jlong byId = fake.longs(handleOut)[0];
  EXPECT_EQ(readAll(byId), "contents of file.txt");
  NATIVE(CloseHandle)(env, nullptr, byId);
}

}  // namespace
}  // namespace nativewin32::test
