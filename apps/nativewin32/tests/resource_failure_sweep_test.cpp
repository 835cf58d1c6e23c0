// For each native, every request it makes to the VM (string characters, pinned arrays,
// global references, direct buffers) is made to fail in turn: the native must report
// out-of-memory, call nothing but release functions once the VM's exception is pending,
// and leave nothing held.
#include <functional>

#include "com_vantrel_common_win32_VirtualBuffer.h"
#include "com_vantrel_host_cpu_x86_DefaultCpuIdService.h"
#include "com_vantrel_security_win32_WinTrust.h"
#include "core/java_handle.h"
#include "support/native_test.h"
#include "support/raw_stream_double.h"

namespace nativewin32::test {
namespace {

using ::testing::IsEmpty;

// Pastes the method name onto the JNI export prefix, so the cases below call the exported
// functions directly, without a Java VM.
#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name
#define NT(name) Java_com_tobrin_disk_win32_Win32NtDll_##name

// Everything one run needs, built anew for each run. Members are initialized in declaration order:
// `env` needs `fake`, and `file` needs `folder`, so keep them in this order.
struct World {
  fakejni::FakeJni fake;
  JNIEnv* env = fake.env();
  ScratchFolder folder;
  std::wstring file = folder.write(L"f.txt", "0123456789");

  // Copies unit by unit, which keeps UTF-16 intact because wchar_t is 16 bits wide on Windows.
  jstring str(const std::wstring& text) { return fake.newString(std::u16string(text.begin(), text.end())); }
  jstring filePath() { return str(file); }
  // One-element arrays serve as the output parameters through which natives hand back a handle or
  // a byte count.
  jlongArray long1() { return fake.newLongArray({0}); }
  jintArray int1() { return fake.newIntArray({0}); }
  jbyteArray bytes(std::size_t n) { return fake.newByteArray(n); }
};

// Opens the scratch file directly (not through the fake) for the natives that take a handle.
class OpenFile {
 public:
  // Shares reading and writing, so another open of the same file with those rights is not refused
  // while this handle lives.
  explicit OpenFile(const std::wstring& path, DWORD access = GENERIC_READ | GENERIC_WRITE)
      : handle_(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  ~OpenFile() { CloseHandle(handle_); }
  jlong java() const { return PointerToJlong(handle_); }

 private:
  HANDLE handle_;
};

// `run` calls one native, with any setup and cleanup, and returns its status. `outOfMemory` is the
// value that native uses to report a failed request; it differs between natives, and for some it
// is 0.
struct SweepCase {
  const char* name;
  std::function<jint(World&)> run;
  jint outOfMemory;
};

// Names the case in test listings (instead of the bytes of the structure).
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class ResourceFailure : public ::testing::TestWithParam<SweepCase> {};

// Works in two stages. An undisturbed run counts how many requests the native makes, then the run
// is repeated once per request with exactly that one failing. With three requests there are four
// runs: one clean, then failures at 1, 2 and 3. A native that gains a request is therefore covered
// without touching its case.
TEST_P(ResourceFailure, EachRequestFailsCleanly) {
  int requests = 0;
  {
    // The raw stream doubles live outside `World`, so functions installed by an earlier case would
    // otherwise still be in place.
    resetRawStreams();
    World w;
    // The clean run need not succeed; it must merely not look like the out-of-memory result, or
    // the sweep below would prove nothing.
    EXPECT_NE(GetParam().run(w), GetParam().outOfMemory);
    EXPECT_THAT(w.fake.misuses(), IsEmpty());
    EXPECT_THAT(w.fake.leaks(), IsEmpty());
    // Read while the fake still exists; the count has to outlive this block.
    requests = w.fake.resourceRequests();
  }
  // With no requests the loop would not run at all and the case would pass without testing
  // anything.
  ASSERT_GT(requests, 0);
  // Requests are numbered from 1, so the last one is `requests` itself.
  for (int k = 1; k <= requests; ++k) {
    resetRawStreams();
    // A fresh fake restarts the request numbering and carries over no pending exception or held
    // resource from the previous round.
    World w;
    w.fake.failResourceRequest(k);
    EXPECT_EQ(GetParam().run(w), GetParam().outOfMemory) << "request " << k << " of " << requests;
    EXPECT_THAT(w.fake.misuses(), IsEmpty()) << "request " << k;
    EXPECT_THAT(w.fake.leaks(), IsEmpty()) << "request " << k;
  }
}

constexpr jint k14 = 14;
// The low 16 bits are 0x000E, the same 14 as above, wrapped as an HRESULT. The value does not fit
// a positive jint, hence the cast, and it compares as a negative number.
constexpr jint kCopyPinFailed = static_cast<jint>(0x8007000EUL);  // E_OUTOFMEMORY

#define TRUST(name) Java_com_vantrel_security_win32_WinTrust_##name

// Callback of the raw export: five chunks of two bytes.
DWORD exportFiveChunks(sys::RawExportCallback callback, void* context, void*) {
  BYTE chunk[2] = {1, 2};
  for (int i = 0; i < 5; ++i) {
    // A nonzero callback result ends the export at once and becomes its result, so a failure
    // inside the callback travels back through the reading native. Several chunks let the sweep
    // fail a request in a later callback as well as in the first.
    if (DWORD result = callback(chunk, context, sizeof(chunk))) return result;
  }
  return 0;
}

// Init, open, read, close and shut down, as Java drives them; the first failure is the
// result, and whatever was opened is closed (an exception the VM left pending is taken
// by Java between the calls).
jint encryptedExport(World& w) {
  // Just the address is used, as a non-null raw context. Being static, it can be named in a lambda
  // without a capture, and a lambda needs to be capture-free to convert to a plain function
  // pointer.
  static int rawTag;
  rawStreams().openRaw = [](const wchar_t*, void** raw) -> DWORD {
    *raw = &rawTag;
    return 0;
  };
  rawStreams().readRaw = &exportFiveChunks;
  jclass clazz = w.fake.newClass("Exporter");
  // The Java side of the export: `write` ignores its buffer and returns 0. Name and signature must
  // match the strings passed to the initializing native below.
  w.fake.addIntMethod(clazz, "write", "(Ljava/nio/ByteBuffer;)I",
                      [](jobject, const std::vector<jvalue>&) { return 0; });
  jlongArray supportOut = w.long1();
  jint status = NATIVE(InitializeEncryptedFileSupport)(
      w.env, nullptr, clazz, w.fake.newString("write"),
      w.fake.newString("(Ljava/nio/ByteBuffer;)I"), supportOut);
  // Cleared before the next native call, since calling on with an exception pending would count
  // against the native under test.
  w.fake.clearException();
  // Nothing has been opened yet, so there is no support handle to shut down.
  if (status != 0) return status;
  const jlong support = w.fake.longs(supportOut)[0];
  jlongArray contextOut = w.long1();
  status = NATIVE(OpenEncryptedFileRaw)(w.env, nullptr, w.filePath(), 0, support,
                                        w.fake.newObject(clazz), contextOut);
  w.fake.clearException();
  // A failed open leaves no context to read or close, but the support handle still has to be shut
  // down below.
  if (status == 0) {
    const jlong context = w.fake.longs(contextOut)[0];
    status = NATIVE(ReadEncryptedFileRaw)(w.env, nullptr, context);
    w.fake.clearException();
    // Runs after a failed read too; its own result is ignored so that `status` keeps the read's.
    NATIVE(CloseEncryptedFileRaw)(w.env, nullptr, context);
  }
  // Comes last, after the context opened with this support handle has been closed.
  NATIVE(ShutdownEncryptedFileSupport)(w.env, nullptr, support);
  return status;
}

INSTANTIATE_TEST_SUITE_P(
    Natives, ResourceFailure,
    ::testing::Values(
        SweepCase{"FindFirstFile0", [](World& w) {
                    // The search handle comes back through this array, while the return value is
                    // just the status.
                    jlongArray out = w.long1();
                    // 592 is the size of WIN32_FIND_DATAW: 44 bytes of attributes, times and
                    // sizes, then 260 and 14 two-byte characters.
                    const jint s = NATIVE(FindFirstFile0)(w.env, nullptr, w.str(w.folder.file(L"*")),
                                                          0, 0, out, w.bytes(592));
                    // The search is a real system handle, so the case closes it itself; on failure
                    // there is none to close.
                    if (s == 0) FindClose(JlongToPointer(w.fake.longs(out)[0]));
                    return s;
                  }, k14},
        SweepCase{"FindNextFile", [](World& w) {
                    WIN32_FIND_DATAW data;
                    // Started directly through the system, so that the counted requests belong to
                    // `FindNextFile` alone. This call already takes the first entry, and the
                    // scratch file ensures the folder has more.
                    HANDLE search = FindFirstFileW(w.folder.file(L"*").c_str(), &data);
                    const jint s = NATIVE(FindNextFile)(w.env, nullptr, PointerToJlong(search), w.bytes(592));
                    FindClose(search);
                    return s;
                  }, k14},
        SweepCase{"GetFileAttributesEx", [](World& w) {
                    return NATIVE(GetFileAttributesEx)(w.env, nullptr, w.filePath(), w.bytes(36));
                  }, k14},
        SweepCase{"GetFileSecurityLength", [](World& w) {
                    // This native returns a length instead of an error code, so 0 is its failure
                    // value.
                    return NATIVE(GetFileSecurityLength)(w.env, nullptr, w.filePath());
                  }, 0},
        SweepCase{"GetFileSecurity", [](World& w) {
                    return NATIVE(GetFileSecurity)(w.env, nullptr, w.filePath(), w.bytes(4096));
                  }, k14},
        SweepCase{"CreateFile0", [](World& w) {
                    jlongArray out = w.long1();
                    const jint s = NATIVE(CreateFile0)(w.env, nullptr, w.filePath(),
                                                       static_cast<jint>(GENERIC_READ), 7,
                                                       OPEN_EXISTING, 0, out);
                    if (s == 0) CloseHandle(JlongToPointer(w.fake.longs(out)[0]));
                    return s;
                  }, k14},
        SweepCase{"CreateDirectory", [](World& w) {
                    return NATIVE(CreateDirectory)(w.env, nullptr, w.str(w.folder.file(L"d")));
                  }, k14},
        SweepCase{"SetFileAttributes", [](World& w) {
                    return NATIVE(SetFileAttributes)(w.env, nullptr, w.filePath(),
                                                     FILE_ATTRIBUTE_NORMAL);
                  }, k14},
        SweepCase{"ReadFile", [](World& w) {
                    // The file is opened outside the fake, so opening it adds nothing to the
                    // request count; the handle is closed when the lambda returns, after the
                    // native's result is taken.
                    OpenFile f(w.file);
                    return NATIVE(ReadFile)(w.env, nullptr, f.java(), w.bytes(16), 0, 16, w.int1());
                  }, k14},
        SweepCase{"WriteFile", [](World& w) {
                    OpenFile f(w.file);
                    return NATIVE(WriteFile)(w.env, nullptr, f.java(), w.bytes(16), 0, 16, w.int1());
                  }, k14},
        SweepCase{"GetFileInformationByHandle", [](World& w) {
                    OpenFile f(w.file);
                    return NATIVE(GetFileInformationByHandle)(w.env, nullptr, f.java(), w.bytes(52));
                  }, k14},
        SweepCase{"GetFileInformationByHandleEx", [](World& w) {
                    OpenFile f(w.file);
                    // 24 bytes hold FILE_STANDARD_INFO: two 8-byte sizes, a 4-byte link count and
                    // two flags, padded to a multiple of 8.
                    return NATIVE(GetFileInformationByHandleEx)(w.env, nullptr, f.java(),
                                                                FileStandardInfo, w.bytes(24));
                  }, k14},
        SweepCase{"SetFileInformationByHandle", [](World& w) {
                    OpenFile f(w.file);
                    return NATIVE(SetFileInformationByHandle)(w.env, nullptr, f.java(),
                                                              FileEndOfFileInfo, w.bytes(8));
                  }, k14},
        SweepCase{"DeviceIoControlTwoArrays", [](World& w) {
                    // Whatever the system answers, both arrays are pinned and released.
                    OpenFile f(w.file);
                    // The system's own error code is an acceptable result in the clean run, as
                    // long as it is not 14.
                    const jint s = NATIVE(DeviceIoControl)(w.env, nullptr, f.java(), 0x900A8,
                                                           w.bytes(8), 8, w.bytes(64), 64, w.int1());
                    return s;
                  }, k14},
        SweepCase{"BackupRead", [](World& w) {
                    // Installed inside the case because the sweep resets the doubles before each
                    // run. It reports success with 0 bytes read.
                    rawStreams().backupRead = [](BYTE*, DWORD, DWORD* done, void**) {
                      *done = 0;
                      return TRUE;
                    };
                    // The handle 1 is a placeholder: the double receives no handle and touches no
                    // file.
                    return NATIVE(BackupRead)(w.env, nullptr, 1, w.bytes(16), 0, 16, w.int1(), 0,
                                              w.long1());
                  }, k14},
        SweepCase{"BackupWrite", [](World& w) {
                    // Claims that the whole buffer was written, so the native sees a complete
                    // write.
                    rawStreams().backupWrite = [](BYTE*, DWORD size, DWORD* done, void**) {
                      *done = size;
                      return TRUE;
                    };
                    return NATIVE(BackupWrite)(w.env, nullptr, 1, w.bytes(16), 0, 16, w.int1(), 0,
                                               w.long1());
                  }, k14},
        SweepCase{"LoadLibrary", [](World& w) {
                    // kernel32.dll is already loaded in a Win32 process, so the clean run depends
                    // on no file of the test's own.
                    return NATIVE(LoadLibrary)(w.env, nullptr, w.fake.newString("kernel32.dll"), w.long1());
                  }, k14},
        SweepCase{"GetProcAddress", [](World& w) {
                    return NATIVE(GetProcAddress)(w.env, nullptr,
                                                  PointerToJlong(GetModuleHandleW(L"kernel32.dll")),
                                                  w.fake.newString("GetTickCount"), w.long1());
                  }, k14},
        SweepCase{"EncryptedFileExport", &encryptedExport, k14},
        SweepCase{"NtQueryInformationFile", [](World& w) {
                    OpenFile f(w.file);
                    // This native receives the address of the system function as a Java long, so
                    // the case looks it up first, again without a request to the fake.
                    const auto query = GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                      "NtQueryInformationFile");
                    return NT(NtQueryInformationFile)(w.env, nullptr,
                                                      PointerToJlong(reinterpret_cast<void*>(query)),
                                                      f.java(), 5, w.bytes(24), 0, 24, w.int1());
                  }, kNtNoMemory},
        SweepCase{"NtCreateFileByName", [](World& w) {
                    const auto create = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile");
                    const std::wstring ntPath = L"\\??\\" + w.file;
                    jlongArray out = w.long1();
                    // The long name is JNI's form for overloaded methods, with the parameter types
                    // after the double underscore: `_3` stands for `[` and `_2` for `;`. It picks
                    // the overload that takes the file name as a string.
                    const jint s = NT(NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII)(
                        w.env, nullptr, PointerToJlong(reinterpret_cast<void*>(create)), out,
                        static_cast<jint>(GENERIC_READ | SYNCHRONIZE), 0, w.str(ntPath), w.int1(), 0,
                        0, 7, 1, 0x60);
                    if (s == 0) CloseHandle(JlongToPointer(w.fake.longs(out)[0]));
                    return s;
                  }, kNtNoMemory},
        SweepCase{"memcpy_sToAnAddress", [](World& w) {
                    // A stack buffer plays the native memory, so pinning the Java array is what
                    // the sweep can make fail.
                    std::uint8_t area[16] = {};
                    // In the name `_1` is JNI's escape for an underscore, and `JI_3B` means long,
                    // int, byte array; the overload in the next case takes the array first.
                    return Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s__JI_3B(
                        w.env, nullptr, PointerToJlong(area), 16, w.bytes(16));
                  }, kCopyPinFailed},
        SweepCase{"memcpy_sFromAnAddress", [](World& w) {
                    std::uint8_t area[16] = {};
                    return Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s___3BJI(
                        w.env, nullptr, w.bytes(16), PointerToJlong(area), 16);
                  }, kCopyPinFailed},
        SweepCase{"cpuid0", [](World& w) {
                    return Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0(
                        w.env, nullptr, w.fake.newIntArray({0, 0, 0, 0}), 0);
                  }, k14},
        // The trust natives report failure as a 0 handle and a null name: 1 stands for a
        // handle and a name, 0 for neither.
        SweepCase{"NewWinTrustData", [](World& w) {
                    // Each run makes its own data and frees it again, also when the handle is 0
                    // because a request failed.
                    const jlong data = TRUST(NewWinTrustData)(w.env, nullptr, w.filePath());
                    TRUST(FreeWinTrustData)(w.env, nullptr, data);
                    // Reduced to 1 or 0 because cutting a 64-bit handle down to a jint could turn
                    // a valid one into 0.
                    return data != 0 ? 1 : 0;
                  }, 0},
        SweepCase{"GetSignerName", [](World& w) {
                    wchar_t signedFile[MAX_PATH];
                    // The path is relative, so the case must run from the directory that contains
                    // `signing`.
                    GetFullPathNameW(L"signing\\signed.dll", MAX_PATH, signedFile, nullptr);
                    const jlong data = TRUST(NewWinTrustData)(w.env, nullptr, w.str(signedFile));
                    // Returns the failure value at once, with nothing to verify or free.
                    if (data == 0) return 0;
                    jstring name = nullptr;
                    // The signer is read after a successful verification, so the clean run passes
                    // just where the system accepts the file's signature; otherwise it returns 0
                    // and fails the first check.
                    if (TRUST(WinVerifyTrust)(w.env, nullptr, data) == 0) {
                      name = TRUST(GetSignerName)(w.env, nullptr, data);
                    }
                    // Freed on both paths, verified or not. The name is a Java string, so it can
                    // still be tested afterwards.
                    TRUST(FreeWinTrustData)(w.env, nullptr, data);
                    return name != nullptr ? 1 : 0;
                  }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nativewin32::test
