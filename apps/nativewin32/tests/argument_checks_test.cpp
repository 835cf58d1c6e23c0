// The checks every native makes before it obtains anything from the VM: one-element out
// arrays, minimum structure sizes, offsets, counts and sizes that must lie inside the array
// that the system is given, and contexts of this library that are 0.
#include <functional>

#include "com_vantrel_security_win32_WinTrust.h"
#include "support/native_test.h"
#include "support/raw_stream_double.h"

namespace nativewin32::test {
namespace {

using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::StrEq;

// Makes the arrays of one call and remembers their contents, which a refused call must
// leave as they were.
class Scene {
 public:
  // Holds a reference to the fixture's fake, so a scene must not outlive the test that builds it.
  explicit Scene(fakejni::FakeJni& fake) : fake_(fake) {}
  jlongArray longs(std::vector<jlong> v) { return keep(fake_.newLongArray(std::move(v))); }
  jintArray ints(std::vector<jint> v) { return keep(fake_.newIntArray(std::move(v))); }
  // The fill is 0xEE rather than 0, so that a native which clears the array before refusing the
  // call is noticed as well.
  jbyteArray bytes(std::size_t n) { return keep(fake_.newByteArray(n, 0xEE)); }
  // Strings do not go through keep(), so untouched() says nothing about them. That a refused call
  // leaves the path alone shows in the list of JNI calls instead, which may hold only
  // GetArrayLength.
  jstring path() { return fake_.newString("C:\\windows"); }
  // Compares the present bytes of the arrays with the copies taken when they were made. With no
  // arrays made the result is true, as in the cases that ignore their Scene.
  bool untouched() const {
    for (const auto& [array, before] : made_)
      if (fake_.bytes(array) != before) return false;
    return true;
  }

 private:
  // Takes the copy at creation, before the native can run, and returns the same array with its own
  // type, so that longs(), ints() and bytes() can stand directly in the argument list of a native.
  template <typename A>
  A keep(A array) {
    made_.emplace_back(array, fake_.bytes(array));
    return array;
  }
  fakejni::FakeJni& fake_;
  // jarray is the common base of the three array types, and raw bytes are the common form of their
  // contents, so one list serves them all.
  std::vector<std::pair<jarray, std::vector<std::uint8_t>>> made_;
};

// One call that must be refused. The call is a function and not a set of ready arguments because
// the parameters are built before any fixture exists: the arrays can only be made once the test
// passes in its environment and Scene.
struct RefusalCase {
  const char* name;
  std::function<jint(JNIEnv*, Scene&)> call;
  // Compared as a plain jint, whichever family the code belongs to: a Win32 error, an NTSTATUS or
  // an HRESULT.
  jint expected;
};

// Names the case in test listings (instead of the bytes of the structure).
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public NativeTest, public ::testing::WithParamInterface<RefusalCase> {};

// The recording double is shared state, so it is reset first; otherwise calls left by an earlier
// test would fail the last check.
TEST_P(Refusal, ReturnsItsCodeBeforeObtainingAnything) {
  resetRawStreams();
  Scene scene(fake);
  EXPECT_EQ(GetParam().call(env, scene), GetParam().expected);
  EXPECT_TRUE(scene.untouched());
  // Each also accepts an empty list, so a native that refuses a 0 context without making any JNI
  // call passes too. Pinning an array or reading a string would add another name and fail here.
  EXPECT_THAT(fake.calls(), Each(StrEq("GetArrayLength")));
  EXPECT_THAT(rawStreams().calls, IsEmpty());
}

// In the cases below k87 answers a wrong out array or an area outside its array, and k122 a
// structure array that is too short. The NT natives answer both kinds with kNtInvalidParameter
// instead.
constexpr jint k87 = 87;
constexpr jint k122 = 122;
// Any non-zero value will do, since a refused call must not get as far as using it.
constexpr jlong kHandle = 0x1234;

#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name
#define NT(name) Java_com_tobrin_disk_win32_Win32NtDll_##name
// JNI adds the argument signature to the name of an overloaded native: after the double
// underscore, _3 stands for "[" and _2 for ";". The two overloads differ in the fifth argument of
// the signature, a long here and a String in the next one.
#define NT_CREATE_BY_ID NT(NtCreateFile__J_3JIJJ_3IJIIII)
#define NT_CREATE_BY_NAME NT(NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII)

// An address that must never be called.
LONG NTAPI mustNotBeCalled() {
  ADD_FAILURE() << "the NT function was called";
  return 0;
}
// A real, non-zero address: the case cannot be refused for a missing function, and a native that
// goes on to call it fails the test by name instead of crashing.
const jlong kFunction = reinterpret_cast<jlong>(&mustNotBeCalled);

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within one instantiation. The same name may return in another group, as NtCreateFileById does,
// because the group's prefix tells them apart.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// In each case one out array has the wrong length, two elements or none, while the areas and
// structure sizes are acceptable. A refusal can then only come from the length of that array.
INSTANTIATE_TEST_SUITE_P(
    OutArrayOfTwo, Refusal,
    ::testing::Values(
        RefusalCase{"FindFirstFile0", [](JNIEnv* e, Scene& s) {
                      // 592 bytes is the full structure size (591 is refused with k122 further
                      // down), so k87 can only be due to the two handles.
                      return NATIVE(FindFirstFile0)(e, nullptr, s.path(), 0, 0, s.longs({5, 6}),
                                                    s.bytes(592));
                    }, k87},
        RefusalCase{"CreateFile0", [](JNIEnv* e, Scene& s) {
                      return NATIVE(CreateFile0)(e, nullptr, s.path(), 0, 0, 3, 0, s.longs({5, 6}));
                    }, k87},
        RefusalCase{"ReadFile", [](JNIEnv* e, Scene& s) {
                      return NATIVE(ReadFile)(e, nullptr, kHandle, s.bytes(16), 0, 10, s.ints({5, 6}));
                    }, k87},
        RefusalCase{"WriteFile", [](JNIEnv* e, Scene& s) {
                      return NATIVE(WriteFile)(e, nullptr, kHandle, s.bytes(16), 0, 10, s.ints({5, 6}));
                    }, k87},
        RefusalCase{"GetFileType", [](JNIEnv* e, Scene& s) {
                      return NATIVE(GetFileType)(e, nullptr, kHandle, s.ints({5, 6}));
                    }, k87},
        RefusalCase{"BackupReadCount", [](JNIEnv* e, Scene& s) {
                      // The count array is wrong and the context array right; the next case swaps
                      // them, so that a check of just one of the two is noticed.
                      return NATIVE(BackupRead)(e, nullptr, kHandle, s.bytes(16), 0, 10,
                                                s.ints({5, 6}), 1, s.longs({0}));
                    }, k87},
        RefusalCase{"BackupReadContext", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupRead)(e, nullptr, kHandle, s.bytes(16), 0, 10, s.ints({5}),
                                                1, s.longs({0, 0}));
                    }, k87},
        RefusalCase{"BackupReadAbort", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupReadAbort)(e, nullptr, kHandle, 0, s.longs({5, 6}));
                    }, k87},
        RefusalCase{"BackupWrite", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupWrite)(e, nullptr, kHandle, s.bytes(16), 0, 10, s.ints({5}),
                                                 0, s.longs({5, 6}));
                    }, k87},
        RefusalCase{"BackupWriteAbort", [](JNIEnv* e, Scene& s) {
                      // An empty array is as wrong as one of two: there is no element 0 to read
                      // the context from.
                      return NATIVE(BackupWriteAbort)(e, nullptr, kHandle, 0, s.longs({}));
                    }, k87},
        RefusalCase{"BackupSeek", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupSeek)(e, nullptr, kHandle, 10, s.longs({5, 6}), s.longs({0}));
                    }, k87},
        RefusalCase{"DeviceIoControl", [](JNIEnv* e, Scene& s) {
                      // A null input of size 0 is paired with a valid output area, which leaves
                      // the count array as the only fault.
                      return NATIVE(DeviceIoControl)(e, nullptr, kHandle, 0, nullptr, 0, s.bytes(16),
                                                     10, s.ints({5, 6}));
                    }, k87},
        RefusalCase{"InitializeEncryptedFileSupport", [](JNIEnv* e, Scene& s) {
                      return NATIVE(InitializeEncryptedFileSupport)(e, nullptr, nullptr, s.path(),
                                                                    s.path(), s.longs({5, 6}));
                    }, k87},
        RefusalCase{"OpenEncryptedFileRaw", [](JNIEnv* e, Scene& s) {
                      // The support is 1, so the answer for a support of 0 does not apply. As 1 is
                      // no usable address either, the out array has to be checked before the
                      // support is followed.
                      return NATIVE(OpenEncryptedFileRaw)(e, nullptr, s.path(), 0, 1, nullptr,
                                                          s.longs({}));
                    }, k87},
        RefusalCase{"NtQueryInformationFile", [](JNIEnv* e, Scene& s) {
                      return NT(NtQueryInformationFile)(e, nullptr, kFunction, kHandle, 5,
                                                        s.bytes(16), 0, 10, s.ints({5, 6}));
                    }, kNtInvalidParameter},
        RefusalCase{"NtCreateFileById", [](JNIEnv* e, Scene& s) {
                      // Here the int array is wrong and the long array right; the overload by name
                      // has it the other way round.
                      return NT_CREATE_BY_ID(e, nullptr, kFunction, s.longs({5}), 0, 0, 0,
                                             s.ints({5, 6}), 0, 0, 0, 0, 0);
                    }, kNtInvalidParameter},
        RefusalCase{"NtCreateFileByName", [](JNIEnv* e, Scene& s) {
                      return NT_CREATE_BY_NAME(e, nullptr, kFunction, s.longs({5, 6}), 0, 0,
                                               s.path(), s.ints({5}), 0, 0, 0, 0, 0);
                    }, kNtInvalidParameter}),
    caseName);

// Every array is one byte below the minimum: 591 of 592, 35 of 36 and 51 of 52. A check that is
// off by one would let these through and the system would write past the end.
INSTANTIATE_TEST_SUITE_P(
    StructureTooShort, Refusal,
    ::testing::Values(
        RefusalCase{"FindFirstFile0", [](JNIEnv* e, Scene& s) {
                      // The handle array has its one element, so the short structure alone
                      // decides, and the code is k122 and not k87.
                      return NATIVE(FindFirstFile0)(e, nullptr, s.path(), 0, 0, s.longs({5}),
                                                    s.bytes(591));
                    }, k122},
        RefusalCase{"FindNextFile", [](JNIEnv* e, Scene& s) {
                      return NATIVE(FindNextFile)(e, nullptr, kHandle, s.bytes(591));
                    }, k122},
        RefusalCase{"GetFileAttributesEx", [](JNIEnv* e, Scene& s) {
                      return NATIVE(GetFileAttributesEx)(e, nullptr, s.path(), s.bytes(35));
                    }, k122},
        RefusalCase{"GetFileInformationByHandle", [](JNIEnv* e, Scene& s) {
                      return NATIVE(GetFileInformationByHandle)(e, nullptr, kHandle, s.bytes(51));
                    }, k122}),
    caseName);

// An area is valid when offset and count are not negative and their sum is at most the array
// length. The out arrays are right in all of these cases.
INSTANTIATE_TEST_SUITE_P(
    AreaOutsideTheArray, Refusal,
    ::testing::Values(
        RefusalCase{"ReadFilePastTheEnd", [](JNIEnv* e, Scene& s) {
                      // 190 + 11 = 201, one byte more than the 200 there are; a count of 10 would
                      // just fit.
                      return NATIVE(ReadFile)(e, nullptr, kHandle, s.bytes(200), 190, 11, s.ints({5}));
                    }, k87},
        RefusalCase{"ReadFileNegativeOffset", [](JNIEnv* e, Scene& s) {
                      // -1 + 10 = 9 lies well below 200, so a check of the sum alone would accept
                      // this; the offset needs a check of its own.
                      return NATIVE(ReadFile)(e, nullptr, kHandle, s.bytes(200), -1, 10, s.ints({5}));
                    }, k87},
        RefusalCase{"ReadFileNegativeCount", [](JNIEnv* e, Scene& s) {
                      // 0 + -1 is below 200 too, yet as an unsigned DWORD the count would be
                      // 4294967295.
                      return NATIVE(ReadFile)(e, nullptr, kHandle, s.bytes(200), 0, -1, s.ints({5}));
                    }, k87},
        RefusalCase{"ReadFileOffsetPlusCountOverflows", [](JNIEnv* e, Scene& s) {
                      // 100 + 0x7FFFFFF0 is 2147483732, which wraps to -2147483564 in 32 bits and
                      // would then pass as less than 200. The comparison must be made without that
                      // overflow.
                      return NATIVE(ReadFile)(e, nullptr, kHandle, s.bytes(200), 100, 0x7FFFFFF0,
                                              s.ints({5}));
                    }, k87},
        RefusalCase{"WriteFilePastTheEnd", [](JNIEnv* e, Scene& s) {
                      return NATIVE(WriteFile)(e, nullptr, kHandle, s.bytes(200), 0, 201, s.ints({5}));
                    }, k87},
        RefusalCase{"BackupReadPastTheEnd", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupRead)(e, nullptr, kHandle, s.bytes(200), 100, 101,
                                                s.ints({5}), 0, s.longs({0}));
                    }, k87},
        RefusalCase{"BackupWritePastTheEnd", [](JNIEnv* e, Scene& s) {
                      return NATIVE(BackupWrite)(e, nullptr, kHandle, s.bytes(200), 150, 51,
                                                 s.ints({5}), 0, s.longs({0}));
                    }, k87},
        RefusalCase{"DeviceIoControlInputLarger", [](JNIEnv* e, Scene& s) {
                      // Input and output have no offset, only a size. This case and the next
                      // exceed one side each, 9 of 8 bytes, so both sizes must be compared with
                      // their own array.
                      return NATIVE(DeviceIoControl)(e, nullptr, kHandle, 0, s.bytes(8), 9,
                                                     s.bytes(8), 8, s.ints({5}));
                    }, k87},
        RefusalCase{"DeviceIoControlOutputLarger", [](JNIEnv* e, Scene& s) {
                      return NATIVE(DeviceIoControl)(e, nullptr, kHandle, 0, s.bytes(8), 8,
                                                     s.bytes(8), 9, s.ints({5}));
                    }, k87},
        RefusalCase{"NtQueryDirectoryFilePastTheEnd", [](JNIEnv* e, Scene& s) {
                      // 4000 + 97 = 4097, one byte past the 4096.
                      return NT(NtQueryDirectoryFile)(e, nullptr, kFunction, kHandle, 1,
                                                      s.bytes(4096), 4000, 97, s.ints({5}));
                    }, kNtInvalidParameter},
        RefusalCase{"NtQueryVolumeInformationFileNegativeOffset", [](JNIEnv* e, Scene& s) {
                      // -8 + 8 = 0 looks harmless as a sum, but the area would begin 8 bytes
                      // before the array.
                      return NT(NtQueryVolumeInformationFile)(e, nullptr, kFunction, kHandle, 1,
                                                              s.bytes(64), -8, 8, s.ints({5}));
                    }, kNtInvalidParameter}),
    caseName);

// The areas fit exactly (0 + 64 of 64) and the out arrays have one element, so the address of 0 is
// the only reason to refuse. Without that check the native would jump to address 0.
INSTANTIATE_TEST_SUITE_P(
    FunctionAddressZero, Refusal,
    ::testing::Values(
        RefusalCase{"NtQueryInformationFile", [](JNIEnv* e, Scene& s) {
                      return NT(NtQueryInformationFile)(e, nullptr, 0, kHandle, 5, s.bytes(64), 0,
                                                        64, s.ints({5}));
                    }, kNtInvalidParameter},
        RefusalCase{"NtQueryDirectoryFile", [](JNIEnv* e, Scene& s) {
                      return NT(NtQueryDirectoryFile)(e, nullptr, 0, kHandle, 1, s.bytes(64), 0,
                                                      64, s.ints({5}));
                    }, kNtInvalidParameter},
        RefusalCase{"NtQueryVolumeInformationFile", [](JNIEnv* e, Scene& s) {
                      return NT(NtQueryVolumeInformationFile)(e, nullptr, 0, kHandle, 1,
                                                              s.bytes(64), 0, 64, s.ints({5}));
                    }, kNtInvalidParameter},
        RefusalCase{"NtCreateFileById", [](JNIEnv* e, Scene& s) {
                      return NT_CREATE_BY_ID(e, nullptr, 0, s.longs({5}), 0, 0, 0, s.ints({5}), 0,
                                             0, 0, 0, 0);
                    }, kNtInvalidParameter},
        RefusalCase{"NtCreateFileByName", [](JNIEnv* e, Scene& s) {
                      return NT_CREATE_BY_NAME(e, nullptr, 0, s.longs({5}), 0, 0, s.path(),
                                               s.ints({5}), 0, 0, 0, 0, 0);
                    }, kNtInvalidParameter}),
    caseName);

// A support, context or trust data of 0 is what Java holds after a set-up, an open or a
// creation that failed, and a "finally" that closes reaches the close with it.
INSTANTIATE_TEST_SUITE_P(
    ZeroContext, Refusal,
    ::testing::Values(
        RefusalCase{"WinVerifyTrust", [](JNIEnv* e, Scene&) {
                      // The code does not fit a signed 32-bit value, so the cast is needed inside
                      // the braces; Java sees it as -2147024890.
                      return Java_com_vantrel_security_win32_WinTrust_WinVerifyTrust(e, nullptr, 0);
                    }, static_cast<jint>(0x80070006UL)},  // E_HANDLE
        RefusalCase{"OpenEncryptedFileRawSupport", [](JNIEnv* e, Scene& s) {
                      // The counterpart of the case with support 1 and an empty out array: here
                      // the out array is right and the support is 0, which gives another code.
                      return NATIVE(OpenEncryptedFileRaw)(e, nullptr, s.path(), 0, 0, nullptr, s.longs({5}));
                    }, ERROR_INVALID_HANDLE},
        RefusalCase{"ReadEncryptedFileRaw", [](JNIEnv* e, Scene&) {
                      return NATIVE(ReadEncryptedFileRaw)(e, nullptr, 0);
                    }, ERROR_INVALID_HANDLE},
        RefusalCase{"CloseEncryptedFileRaw", [](JNIEnv* e, Scene&) {
                      return NATIVE(CloseEncryptedFileRaw)(e, nullptr, 0);
                    }, ERROR_INVALID_HANDLE},
        RefusalCase{"ShutdownEncryptedFileSupport", [](JNIEnv* e, Scene&) {
                      return NATIVE(ShutdownEncryptedFileSupport)(e, nullptr, 0);
                    }, ERROR_INVALID_HANDLE}),
    caseName);

}  // namespace
}  // namespace nativewin32::test
