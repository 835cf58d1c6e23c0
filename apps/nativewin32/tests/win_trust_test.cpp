// Authenticode verification of real files signed at build time (make_signed_files.sh):
// unsigned, signed with a self-signed certificate, and changed after signing.
#include "support/native_test.h"

#include <softpub.h>
#include <wintrust.h>

#include <cctype>
#include <cwchar>

#include "com_vantrel_security_win32_WinTrust.h"
#include "core/java_handle.h"
#include "support/trust_double.h"

namespace nativewin32::test {
namespace {

// Runs the Authenticode natives against files on disk and checks the verdict, the signer's name
// and the release of what a verification holds. A trust data handle is made from a path, verified
// once or more, asked for the signer while that state is open, and then freed. The shared double
// behind `trust()` records the system calls and can script an answer for results the platform does
// not give by itself. The macro pastes a method name onto the JNI prefix of the Java class.
#define TRUST(name) Java_com_vantrel_security_win32_WinTrust_##name

constexpr char16_t kSigner[] = u"Nativewin32 Test Signer";  // as make_signed_files.sh is given

// Makes a full path from a file name, relative to the current directory, so the tests must start
// in the folder that contains signing. GetFullPathNameW does not check that the file exists, which
// lets the missing file go through here too.
std::wstring fixture(const wchar_t* name) {
  const std::wstring relative = std::wstring(L"signing\\") + name;
  wchar_t full[MAX_PATH];
  GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
  return full;
}

// The double is shared by all tests of the process, so it is reset before and after each one. A
// scripted answer or a recorded call would otherwise carry over into the next test.
class WinTrust : public NativeTest {
 protected:
  void SetUp() override { resetTrust(); }
  void TearDown() override {
    resetTrust();
    NativeTest::TearDown();
  }
  // The caller owns the returned handle and passes it to FreeWinTrustData, which also closes a
  // verification that is still open. It is 0 when the path could not be read.
  jlong newData(const std::wstring& path) { return TRUST(NewWinTrustData)(env, nullptr, str(path)); }
};

struct VerifyCase {
  const wchar_t* file;
  jint expected;
};

// Inherits the reset of the double, so no answer is scripted here and the verdict comes from the
// platform.
class Verify : public WinTrust, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verify, ReturnsTheSystemsVerdict) {
  const jlong data = newData(fixture(GetParam().file));
  ASSERT_NE(data, 0);
  EXPECT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), GetParam().expected);
  TRUST(FreeWinTrustData)(env, nullptr, data);
}

// The file names double as test names, in which GoogleTest accepts only letters, digits and
// underscores. The lambda therefore turns not-a-program.txt into not_a_program_txt; names that
// differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(
    Files, Verify,
    ::testing::Values(VerifyCase{L"unsigned.dll", static_cast<jint>(TRUST_E_NOSIGNATURE)},
                      VerifyCase{L"tampered.dll", static_cast<jint>(TRUST_E_BAD_DIGEST)},
                      // Wine accepts the self-signed root that Windows would call untrusted.
                      VerifyCase{L"signed.dll", 0},
                      // No subject interface package knows a text file.
                      VerifyCase{L"not-a-program.txt",
                                 static_cast<jint>(TRUST_E_SUBJECT_FORM_UNKNOWN)},
                      // Wine answers the open's own error, which passes unchanged.
                      VerifyCase{L"no-such-file.dll", ERROR_FILE_NOT_FOUND}),
    [](const auto& info) {
      std::wstring name = info.param.file;
      std::string ascii;
      for (wchar_t c : name) ascii += std::isalnum(c) ? static_cast<char>(c) : '_';
      return ascii;
    });

TEST_F(WinTrust, TrustDataIsFilledForAVerificationOfTheFile) {
  const std::wstring path = fixture(L"signed.dll");
  const jlong handle = newData(path);
  ASSERT_NE(handle, 0);
  // The handle is the address of the WINTRUST_DATA itself, so the test can look at the structure
  // exactly as the system will get it.
  const auto* data = static_cast<const WINTRUST_DATA*>(JlongToPointer(handle));
  // The size is one pointer more than the declared structure, 8 bytes in a 64-bit build. With
  // headers whose structure already includes that member, the sum would be a pointer too large.
  EXPECT_EQ(data->cbStruct, sizeof(WINTRUST_DATA) + sizeof(void*));  // with signature settings
  EXPECT_EQ(data->dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
  EXPECT_EQ(data->fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_NONE));
  EXPECT_EQ(data->dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
  EXPECT_EQ(data->dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
  EXPECT_EQ(data->pPolicyCallbackData, nullptr);
  EXPECT_EQ(data->pSIPClientData, nullptr);
  // No verification has run yet, so there is no state to close. The action above is already set to
  // verify for the first call.
  EXPECT_EQ(data->hWVTStateData, nullptr);
  ASSERT_NE(data->pFile, nullptr);
  EXPECT_EQ(data->pFile->cbStruct, sizeof(WINTRUST_FILE_INFO));
  // With no open file handle given, the provider opens the file by its path, which is why the path
  // copy has to live as long as the trust data.
  EXPECT_EQ(data->pFile->hFile, nullptr);
  EXPECT_EQ(data->pFile->pgKnownSubject, nullptr);
  // The library's own terminated copy, not the VM's characters (released at once).
  EXPECT_EQ(std::wstring(data->pFile->pcwszFilePath), path);
  // The exact order shows that the characters are fetched once and released within the same
  // native.
  EXPECT_THAT(fake.calls(), ::testing::ElementsAre("GetStringLength", "GetStringChars",
                                                   "ReleaseStringChars"));
  TRUST(FreeWinTrustData)(env, nullptr, handle);
}

TEST_F(WinTrust, SignerNameIsReadAfterASuccessfulVerification) {
  const jlong data = newData(fixture(L"signed.dll"));
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  // The name comes from the state the verification left open, so this call belongs between
  // WinVerifyTrust and FreeWinTrustData.
  const jstring name = TRUST(GetSignerName)(env, nullptr, data);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(fake.text(name), kSigner);
  TRUST(FreeWinTrustData)(env, nullptr, data);
}

TEST_F(WinTrust, RepeatedVerificationVerifiesAnewAndKeepsTheSignerReadable) {
  const jlong data = newData(fixture(L"signed.dll"));
  // Each round has to succeed by itself. The signer is read after the last one, so its state must
  // be open even though the earlier ones were closed.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0) << i;
  const jstring name = TRUST(GetSignerName)(env, nullptr, data);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(fake.text(name), kSigner);
  TRUST(FreeWinTrustData)(env, nullptr, data);
}

TEST_F(WinTrust, FreeingAfterAVerificationReleasesTheFile) {
  // The provider holds the file while the verification's state is open; freeing closes
  // that state, after which the file can be replaced.
  ScratchFolder folder;
  const std::wstring copy = folder.file(L"copy.dll");
  // Works on a copy because the test deletes the file at the end, and the signed original is
  // needed by other tests.
  ASSERT_TRUE(CopyFileW(fixture(L"signed.dll").c_str(), copy.c_str(), FALSE));
  const jlong data = newData(copy);
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  // The second verification is deliberate: if the first state were dropped without being closed,
  // the file would still be held after the free and the deletion would fail.
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  TRUST(FreeWinTrustData)(env, nullptr, data);
  EXPECT_TRUE(DeleteFileW(copy.c_str())) << GetLastError();
}

TEST_F(WinTrust, VerifiesWithoutAWindowByTheGenericActionAndClosesOnFree) {
  // The macro expands to a braced initializer, so it needs a variable before it can be passed to
  // IsEqualGUID.
  const GUID genericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const jlong data = newData(fixture(L"signed.dll"));
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  TRUST(FreeWinTrustData)(env, nullptr, data);
  std::vector<DWORD> stateActions;
  // Four calls are expected from three natives: the first verification gives VERIFY, the second
  // CLOSE and VERIFY, and the free the last CLOSE. Opened and closed states therefore balance.
  for (const TrustCall& call : trust().calls) {
    EXPECT_EQ(call.window, nullptr);
    EXPECT_TRUE(IsEqualGUID(call.action, genericVerify));
    stateActions.push_back(call.stateAction);
  }
  // The second verification first closes the state the first one left.
  EXPECT_THAT(stateActions, ::testing::ElementsAre(WTD_STATEACTION_VERIFY, WTD_STATEACTION_CLOSE,
                                                   WTD_STATEACTION_VERIFY, WTD_STATEACTION_CLOSE));
}

// `result` and `lastError` are what the double answers, and `expected` is what the native should
// make of the pair for Java.
struct RefinementCase {
  const char* name;
  LONG result;
  DWORD lastError;
  jint expected;
};

class Refinement : public WinTrust, public ::testing::WithParamInterface<RefinementCase> {};

// "No signature" is told apart by the last error: no signature that can be checked, or a
// signature that is present but invalid. Wine itself only ever gives the first.
TEST_P(Refinement, OfTheVerificationResult) {
  // Has to be set before the verification. The file then serves only as a path, since the scripted
  // pair decides the outcome.
  trust().scripted = TrustDouble::Answer{GetParam().result, GetParam().lastError};
  const jlong data = newData(fixture(L"unsigned.dll"));
  EXPECT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), GetParam().expected);
  TRUST(FreeWinTrustData)(env, nullptr, data);
}

constexpr LONG kNoSignature = TRUST_E_NOSIGNATURE;
// The last error counts only when the result is TRUST_E_NOSIGNATURE. Three values then replace the
// result: no signature, unknown subject form and unknown provider. Anything else, even 0, becomes
// TRUST_E_FAIL. Other results ignore it: 0 stays 0 although the last error says file not found.
INSTANTIATE_TEST_SUITE_P(
    Answers, Refinement,
    ::testing::Values(
        RefinementCase{"NoSignature", kNoSignature, static_cast<DWORD>(kNoSignature), kNoSignature},
        RefinementCase{"SubjectFormUnknown", kNoSignature,
                       static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN),
                       static_cast<jint>(TRUST_E_SUBJECT_FORM_UNKNOWN)},
        RefinementCase{"ProviderUnknown", kNoSignature,
                       static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN),
                       static_cast<jint>(TRUST_E_PROVIDER_UNKNOWN)},
        RefinementCase{"InvalidSignature", kNoSignature, ERROR_FILE_NOT_FOUND,
                       static_cast<jint>(TRUST_E_FAIL)},
        RefinementCase{"InvalidSignatureNoLastError", kNoSignature, 0,
                       static_cast<jint>(TRUST_E_FAIL)},
        RefinementCase{"OtherResultsUnchanged", CERT_E_UNTRUSTEDROOT,
                       static_cast<DWORD>(kNoSignature), static_cast<jint>(CERT_E_UNTRUSTEDROOT)},
        RefinementCase{"Trusted", 0, ERROR_FILE_NOT_FOUND, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinTrust, FreeingNothingDoesNothing) {
  TRUST(FreeWinTrustData)(env, nullptr, 0);
  // An empty call list shows that handle 0 returns without touching the VM.
  EXPECT_THAT(fake.calls(), ::testing::IsEmpty());
}

TEST_F(WinTrust, PathCharactersThatCannotBeObtainedGiveNoTrustData) {
  // The first resource request is the one for the path's characters. When it fails the native
  // returns 0 and leaves the VM's exception pending, so there is nothing to free.
  fake.failResourceRequest(1);
  EXPECT_EQ(newData(fixture(L"signed.dll")), 0);
  EXPECT_EQ(fake.pendingException(), "java/lang/OutOfMemoryError");
}

// No signer to name: the verification failed, or there was none yet, or the handle is 0.
TEST_F(WinTrust, SignerNameIsNullWhereNoVerificationSucceeded) {
  // Covers a missing signature, a broken one, an unsupported format and a missing file. The
  // changed file does carry a signature, but its signer must not be named after a failed check.
  for (const wchar_t* file : {L"unsigned.dll", L"tampered.dll", L"not-a-program.txt", L"no-such-file.dll"}) {
    SCOPED_TRACE(testing::Message() << std::string(file, file + std::wcslen(file)));
    const jlong data = newData(fixture(file));
    ASSERT_NE(data, 0);
    // Trust data starts without a state, so asking too early must give null and not read through
    // an empty handle.
    EXPECT_EQ(TRUST(GetSignerName)(env, nullptr, data), nullptr) << "before a verification";
    EXPECT_NE(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
    EXPECT_EQ(TRUST(GetSignerName)(env, nullptr, data), nullptr) << "after a failed verification";
    TRUST(FreeWinTrustData)(env, nullptr, data);
  }
  EXPECT_EQ(TRUST(GetSignerName)(env, nullptr, 0), nullptr);
  // Null is an ordinary answer in these cases and comes without an exception, unlike the failed
  // string creation in the next test.
  EXPECT_EQ(fake.pendingException(), std::nullopt);
}

TEST_F(WinTrust, ASignerNameThatCannotBeCreatedIsNull) {
  const jlong data = newData(fixture(L"signed.dll"));
  ASSERT_EQ(TRUST(WinVerifyTrust)(env, nullptr, data), 0);
  // Requests are counted from the start of the test and reading the path has already used some, so
  // the one to fail is given relative to the current count. It is the next one, the creation of
  // the name.
  fake.failResourceRequest(fake.resourceRequests() + 1);
  EXPECT_EQ(TRUST(GetSignerName)(env, nullptr, data), nullptr);
  EXPECT_EQ(fake.pendingException(), "java/lang/OutOfMemoryError");
  // Runs with the exception still pending, as clean-up in Java may, and has to close the
  // verification all the same.
  TRUST(FreeWinTrustData)(env, nullptr, data);
}

}  // namespace
}  // namespace nativewin32::test
