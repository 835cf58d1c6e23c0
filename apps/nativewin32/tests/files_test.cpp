// Win32Kernel against real files under Wine: find, create, read, write and close with
// backup semantics, attributes, information by handle, security, file types, device
// control, modules and procedure addresses.
#include "support/native_test.h"

#include <winioctl.h>

#include <set>

#include "core/java_handle.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Gt;

// Calls the JNI functions directly through a fake JNIEnv, while the files, handles and errors
// behind them are the system's own. The natives checked here return 0 or a Win32 error code,
// except the one that returns a length, and they hand results back through one-element arrays or
// byte arrays laid out like the Win32 structures. Handles travel as jlong: a test takes one from
// an out array, passes it to later calls and closes it itself. The fake also records how pinned
// arrays are released, which shows whether bytes were copied back to Java.
#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name

// GENERIC_READ is 0x80000000, which as a jint is negative, so the conversion is spelled out;
// GENERIC_WRITE is 0x40000000 and fits.
constexpr jint kGenericRead = static_cast<jint>(GENERIC_READ);
constexpr jint kGenericWrite = GENERIC_WRITE;
constexpr jint kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// CreateFile opens a directory only with this flag; ordinary files open with it as well, which the
// tests here rely on.
constexpr jint kBackupSemantics = FILE_FLAG_BACKUP_SEMANTICS;

// Field offsets in the structures Java parses.
constexpr std::size_t kFindSizeLow = 32;
// In WIN32_FIND_DATAW the attributes take 4 bytes, three times 24, two size halves 8 and two
// reserved words 8: 4 + 24 + 8 + 8 = 44.
constexpr std::size_t kFindName = 44;
constexpr std::size_t kAttributeSizeLow = 32;
// Unlike the two structures above, this one has a volume serial number at 28, before the size
// halves, so the low half sits at 36 and not at 32.
constexpr std::size_t kInfoSizeLow = 36;
constexpr std::size_t kInfoLinks = 40;

// Holds the scratch folder and the helpers that open a file and decode a found name.
class Files : public NativeTest {
 protected:
  // Opens with full sharing and backup semantics and returns the handle, which the caller must
  // close. A failure is recorded but does not stop the test, as a fatal assertion cannot be used
  // in a function that returns a value; the result is then whatever the native left in the array.
  jlong open(const std::wstring& path, jint access, jint disposition) {
    jlongArray handleOut = fake.newLongArray({0});
    EXPECT_EQ(NATIVE(CreateFile0)(env, nullptr, str(path), access, kShareAll, disposition,
                                  kBackupSemantics, handleOut),
              0);
    return fake.longs(handleOut)[0];
  }

  // Reads UTF-16 units from the name field up to its terminating zero. The local copy of the bytes
  // must outlive the pointer into it, and the returned string owns its own characters.
  std::wstring nameIn(jbyteArray findData) {
    const auto bytes = fake.bytes(findData);
    return reinterpret_cast<const wchar_t*>(bytes.data() + kFindName);
  }

  ScratchFolder folder;
};

// Follows one file through its whole life: the writer is closed before the reader opens, and the
// folder is listed last, when the size is final at 11 bytes.
TEST_F(Files, CreateWriteReadListAndCloseWithBackupSemantics) {
  const std::wstring sub = folder.file(L"sub");
  ASSERT_EQ(NATIVE(CreateDirectory)(env, nullptr, str(sub)), 0);
  EXPECT_EQ(NATIVE(CreateDirectory)(env, nullptr, str(sub)), ERROR_ALREADY_EXISTS);

  const jlong writer = open(sub + L"\\data.bin", kGenericWrite, CREATE_NEW);
  // The text sits at 10 to 20 among dots, so a native that ignored the offset would write dots and
  // the read below would show it.
  std::vector<std::uint8_t> source(64, '.');
  std::copy_n("hello world", 11, source.begin() + 10);
  jintArray writtenOut = fake.newIntArray({0});
  jbyteArray written = fake.newByteArray(source);
  ASSERT_EQ(NATIVE(WriteFile)(env, nullptr, writer, written, 10, 11, writtenOut), 0);
  EXPECT_THAT(fake.ints(writtenOut), ElementsAre(11));
  EXPECT_EQ(NATIVE(FlushFileBuffers)(env, nullptr, writer), 0);
  EXPECT_EQ(NATIVE(CloseHandle)(env, nullptr, writer), 0);

  const jlong reader = open(sub + L"\\data.bin", kGenericRead, OPEN_EXISTING);
  // The 0xEE filling makes stray writes visible. Fifty bytes are asked for at offset 100 but the
  // file has 11, so only bytes 100 to 110 may change, and 99 and 111 are checked as the
  // neighbours.
  jbyteArray buffer = fake.newByteArray(200, 0xEE);
  jintArray readOut = fake.newIntArray({0});
  ASSERT_EQ(NATIVE(ReadFile)(env, nullptr, reader, buffer, 100, 50, readOut), 0);
  EXPECT_THAT(fake.ints(readOut), ElementsAre(11));
  auto bytes = fake.bytes(buffer);
  EXPECT_EQ(text(bytes, 100, 11), "hello world");
  EXPECT_EQ(bytes[99], 0xEE);
  EXPECT_EQ(bytes[111], 0xEE);

  // Position 6 is just past "hello ", so five bytes give "world" and leave the pointer at 11, the
  // end. The next read still succeeds and reports 0 bytes: end of file is not an error here.
  ASSERT_EQ(NATIVE(SetFilePointerEx)(env, nullptr, reader, 6, FILE_BEGIN), 0);
  ASSERT_EQ(NATIVE(ReadFile)(env, nullptr, reader, buffer, 0, 5, readOut), 0);
  EXPECT_EQ(text(fake.bytes(buffer), 0, 5), "world");
  ASSERT_EQ(NATIVE(ReadFile)(env, nullptr, reader, buffer, 0, 5, readOut), 0);
  EXPECT_THAT(fake.ints(readOut), ElementsAre(0));  // end of file
  EXPECT_EQ(NATIVE(CloseHandle)(env, nullptr, reader), 0);

  jlongArray searchOut = fake.newLongArray({0});
  // 592 is the size of WIN32_FIND_DATAW: 44 bytes before the name, 520 for 260 characters and 28
  // for the short name.
  jbyteArray findData = fake.newByteArray(592);
  ASSERT_EQ(NATIVE(FindFirstFile0)(env, nullptr, str(sub + L"\\*"), FindExInfoStandard, 0,
                                   searchOut, findData),
            0);
  const jlong search = fake.longs(searchOut)[0];
  std::set<std::wstring> names;
  jint status = 0;
  // The first find has already filled the structure, so it is used before FindNextFile overwrites
  // it. Any nonzero status ends the loop, and the check after it tells a normal end from a
  // failure.
  do {
    names.insert(nameIn(findData));
    if (nameIn(findData) == L"data.bin") {
      EXPECT_EQ(readAt<std::uint32_t>(fake.bytes(findData), kFindSizeLow), 11u);
    }
  } while ((status = NATIVE(FindNextFile)(env, nullptr, search, findData)) == 0);
  EXPECT_EQ(status, ERROR_NO_MORE_FILES);
  // A set, because the order of a listing depends on the file system.
  EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"data.bin"}));
  EXPECT_EQ(NATIVE(FindClose)(env, nullptr, search), 0);
  // Every structure and read buffer went back to Java; the write buffer did not.
  for (const auto& release : fake.criticalReleases()) {
    // JNI_ABORT frees a pinned array without copying it back, while 0 copies it back and frees it.
    EXPECT_EQ(release.mode, release.array == written ? JNI_ABORT : 0);
  }
}

// Also fixes the number of critical releases at one: the open, the count array and the close must
// not add any.
TEST_F(Files, WriteBufferIsNotCopiedBack) {
  const jlong writer = open(folder.file(L"w.bin"), kGenericWrite, CREATE_NEW);
  NATIVE(WriteFile)(env, nullptr, writer, fake.newByteArray(4, 'a'), 0, 4, fake.newIntArray({0}));
  NATIVE(CloseHandle)(env, nullptr, writer);
  ASSERT_EQ(fake.criticalReleases().size(), 1u);
  EXPECT_EQ(fake.criticalReleases()[0].mode, JNI_ABORT);
}

TEST_F(Files, FailedOpenAndFindWriteInvalidHandleAndTheSystemError) {
  // The fake JNIEnv overwrites the last error on each call: these codes show that it is
  // taken right after the system call.
  jlongArray handleOut = fake.newLongArray({0});
  // The folder exists and only the file is missing, so the code is file not found and not path not
  // found.
  EXPECT_EQ(NATIVE(CreateFile0)(env, nullptr, str(folder.file(L"missing.bin")), kGenericRead,
                                kShareAll, OPEN_EXISTING, 0, handleOut),
            ERROR_FILE_NOT_FOUND);
  // -1 is INVALID_HANDLE_VALUE as a jlong; it must replace the initial 0, which Java could
  // otherwise take for a result.
  EXPECT_THAT(fake.longs(handleOut), ElementsAre(-1));

  jlongArray searchOut = fake.newLongArray({0});
  EXPECT_EQ(NATIVE(FindFirstFile0)(env, nullptr, str(folder.file(L"nothing*.txt")),
                                   FindExInfoStandard, 0, searchOut, fake.newByteArray(592)),
            ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(fake.longs(searchOut), ElementsAre(-1));
}

// Uses the attributes at offset 0 and the low size half of the 36-byte WIN32_FILE_ATTRIBUTE_DATA.
TEST_F(Files, AttributesAreReadAndSet) {
  const std::wstring path = folder.write(L"a.txt", "0123456789");
  jbyteArray data = fake.newByteArray(36);
  ASSERT_EQ(NATIVE(GetFileAttributesEx)(env, nullptr, str(path), data), 0);
  EXPECT_EQ(readAt<std::uint32_t>(fake.bytes(data), kAttributeSizeLow), 10u);
  // Only the read-only bit is compared, since the system may set others, such as the archive bit,
  // on a new file.
  EXPECT_EQ(readAt<std::uint32_t>(fake.bytes(data), 0) & FILE_ATTRIBUTE_READONLY, 0u);

  ASSERT_EQ(NATIVE(SetFileAttributes)(env, nullptr, str(path), FILE_ATTRIBUTE_READONLY), 0);
  ASSERT_EQ(NATIVE(GetFileAttributesEx)(env, nullptr, str(path), data), 0);
  EXPECT_NE(readAt<std::uint32_t>(fake.bytes(data), 0) & FILE_ATTRIBUTE_READONLY, 0u);

  EXPECT_EQ(NATIVE(GetFileAttributesEx)(env, nullptr, str(folder.file(L"none")), data),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(NATIVE(SetFileAttributes)(env, nullptr, str(folder.file(L"none")), 0),
            ERROR_FILE_NOT_FOUND);
}

// Reads the size in two ways, shortens the file through the same handle and reads it again.
TEST_F(Files, InformationByHandleIsReadAndSet) {
  const std::wstring path = folder.write(L"i.bin", "0123456789A");
  // Write access is needed to move the end of the file further down.
  const jlong file = open(path, kGenericRead | kGenericWrite, OPEN_EXISTING);

  // BY_HANDLE_FILE_INFORMATION is 52 bytes long: 40 up to the link count, then the count and the
  // two halves of the file index.
  jbyteArray info = fake.newByteArray(52);
  ASSERT_EQ(NATIVE(GetFileInformationByHandle)(env, nullptr, file, info), 0);
  EXPECT_EQ(readAt<std::uint32_t>(fake.bytes(info), kInfoSizeLow), 11u);
  EXPECT_EQ(readAt<std::uint32_t>(fake.bytes(info), kInfoLinks), 1u);

  jbyteArray standard = fake.newByteArray(sizeof(FILE_STANDARD_INFO));
  ASSERT_EQ(NATIVE(GetFileInformationByHandleEx)(env, nullptr, file, FileStandardInfo, standard), 0);
  EXPECT_EQ(readAt<std::int64_t>(fake.bytes(standard), offsetof(FILE_STANDARD_INFO, EndOfFile)), 11);

  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = 5;
  // The structure is passed as raw bytes, the form in which Java hands it over.
  std::vector<std::uint8_t> endBytes(sizeof(end));
  std::memcpy(endBytes.data(), &end, sizeof(end));
  ASSERT_EQ(NATIVE(SetFileInformationByHandle)(env, nullptr, file, FileEndOfFileInfo,
                                               fake.newByteArray(endBytes)),
            0);
  // Must come straight after the set call, because it looks at the latest release only, and the
  // query below adds another.
  EXPECT_EQ(fake.criticalReleases().back().mode, JNI_ABORT);
  ASSERT_EQ(NATIVE(GetFileInformationByHandleEx)(env, nullptr, file, FileStandardInfo, standard), 0);
  EXPECT_EQ(readAt<std::int64_t>(fake.bytes(standard), offsetof(FILE_STANDARD_INFO, EndOfFile)), 5);
  EXPECT_EQ(NATIVE(CloseHandle)(env, nullptr, file), 0);
  // The second close must fail, as the handle is already gone. Nothing may open a handle between
  // the two closes, since the system could give out the same value again.
  EXPECT_EQ(NATIVE(CloseHandle)(env, nullptr, file), ERROR_INVALID_HANDLE);
}

// The pipe is made and closed with the Win32 functions themselves; only the type query goes
// through the native.
TEST_F(Files, FileTypeOfAPipeAndOfADiskFile) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  jintArray typeOut = fake.newIntArray({0});
  EXPECT_EQ(NATIVE(GetFileType)(env, nullptr, PointerToJlong(read), typeOut), 0);
  EXPECT_THAT(fake.ints(typeOut), ElementsAre(FILE_TYPE_PIPE));
  CloseHandle(read);
  CloseHandle(write);

  const jlong file = open(folder.write(L"t.txt", "x"), kGenericRead, OPEN_EXISTING);
  EXPECT_EQ(NATIVE(GetFileType)(env, nullptr, file, typeOut), 0);
  // The array still held the pipe's type, so this also shows that the second call overwrote it.
  EXPECT_THAT(fake.ints(typeOut), ElementsAre(FILE_TYPE_DISK));
  NATIVE(CloseHandle)(env, nullptr, file);
}

TEST_F(Files, SecurityDescriptorOfTheLengthAsked) {
  const std::wstring path = folder.write(L"s.txt", "x");
  // This native returns the length itself and not a status, so 0 stands for failure, as the
  // missing file at the end shows.
  const jint length = NATIVE(GetFileSecurityLength)(env, nullptr, str(path));
  ASSERT_THAT(length, Gt(0));
  jbyteArray descriptor = fake.newByteArray(static_cast<std::size_t>(length));
  EXPECT_EQ(NATIVE(GetFileSecurity)(env, nullptr, str(path), descriptor), 0);
  const auto bytes = fake.bytes(descriptor);
  EXPECT_TRUE(IsValidSecurityDescriptor(const_cast<std::uint8_t*>(bytes.data())));
  // One byte less than the length asked for must be refused, which shows that the native passes
  // the array's real size on.
  EXPECT_EQ(NATIVE(GetFileSecurity)(env, nullptr, str(path),
                                    fake.newByteArray(static_cast<std::size_t>(length - 1))),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(NATIVE(GetFileSecurityLength)(env, nullptr, str(folder.file(L"none"))), 0);
}

// Makes the request once directly and once through the native on the same handle, then compares
// status and byte count. The test therefore holds whether or not the file system supports the
// request.
TEST_F(Files, DeviceControlWithoutInputPassesNoInputArea) {
  const std::wstring path = folder.write(L"d.txt", "x");
  const jlong file = open(path, kGenericRead, OPEN_EXISTING);
  // The system's own answer to the same request is the oracle.
  std::uint8_t direct[64];
  DWORD directReturned = 0;
  const BOOL ok = DeviceIoControl(static_cast<HANDLE>(JlongToPointer(file)), FSCTL_GET_REPARSE_POINT, nullptr, 0,
                                  direct, sizeof(direct), &directReturned, nullptr);
  // Taken before any call on the fake, which would overwrite the last error.
  const jint expected = ok ? 0 : static_cast<jint>(GetLastError());

  jbyteArray out = fake.newByteArray(64);
  // Starts at -1 so that a reported count of 0 can be told from an array that was not written.
  jintArray returnedOut = fake.newIntArray({-1});
  EXPECT_EQ(NATIVE(DeviceIoControl)(env, nullptr, file, FSCTL_GET_REPARSE_POINT, nullptr, 0, out,
                                    64, returnedOut),
            expected);
  EXPECT_THAT(fake.ints(returnedOut), ElementsAre(static_cast<jint>(directReturned)));
  ASSERT_EQ(fake.criticalReleases().size(), 1u);  // only the output was pinned
  EXPECT_EQ(fake.criticalReleases()[0].array, out);
  EXPECT_EQ(fake.criticalReleases()[0].mode, 0);
  NATIVE(CloseHandle)(env, nullptr, file);
}

// Compares the natives' results with what the system returns directly for the same module and
// function.
TEST_F(Files, ModulesAndProcedureAddresses) {
  jlongArray moduleOut = fake.newLongArray({0});
  ASSERT_EQ(NATIVE(LoadLibrary)(env, nullptr, fake.newString("kernel32.dll"), moduleOut), 0);
  const jlong module = fake.longs(moduleOut)[0];
  // kernel32 is already loaded in the process, so loading it again gives the same module handle.
  EXPECT_EQ(module, PointerToJlong(GetModuleHandleW(L"kernel32.dll")));

  jlongArray procOut = fake.newLongArray({0});
  ASSERT_EQ(NATIVE(GetProcAddress)(env, nullptr, module, fake.newString("GetTickCount"), procOut), 0);
  EXPECT_EQ(fake.longs(procOut)[0],
            PointerToJlong(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                  "GetTickCount"))));

  // Failures leave the out parameters as they were.
  jlongArray untouched = fake.newLongArray({7});
  EXPECT_EQ(NATIVE(GetProcAddress)(env, nullptr, module, fake.newString("NoSuchFunction"), untouched),
            ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(NATIVE(LoadLibrary)(env, nullptr, fake.newString("no-such-library.dll"), untouched),
            ERROR_MOD_NOT_FOUND);
  EXPECT_THAT(fake.longs(untouched), ElementsAre(7));
}

// Storing into the empty array raises the exception, which stays pending for Java, while the
// status still tells that the load succeeded.
TEST_F(Files, LoadLibraryWithAnEmptyOutArrayLeavesTheBoundsExceptionToJava) {
  EXPECT_EQ(NATIVE(LoadLibrary)(env, nullptr, fake.newString("kernel32.dll"), fake.newLongArray({})), 0);
  EXPECT_EQ(fake.pendingException(), "java/lang/ArrayIndexOutOfBoundsException");
}

// The same bits are INVALID_HANDLE_VALUE, so a native that turned -1 away as a bad handle would
// fail here.
TEST_F(Files, CurrentProcessPseudoHandleFromJava) {
  // -1 from Java is the current-process pseudo handle.
  EXPECT_EQ(NATIVE(EmptyWorkingSet)(env, nullptr, -1), 0);
}

}  // namespace
}  // namespace nativewin32::test
