// WinTrust: Authenticode verification of a file, and the name of its signer.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "com_vantrel_security_win32_WinTrust.h"
#include "core/java_handle.h"
#include "jni/jni_strings.h"
#include "jni/status_codes.h"
#include "system/trust_calls.h"

using namespace nativewin32;

namespace {

// The system's WINTRUST_DATA ends with a pointer to signature settings that mingw-w64's
// declaration lacks; the size field must announce the full structure, so the block is
// allocated with that field (left null).
struct TrustDataBlock {
  WINTRUST_DATA data;  // first: the handle is the address of the WINTRUST_DATA
  void* signatureSettings;
};
static_assert(sizeof(TrustDataBlock) == (sizeof(void*) == 8 ? 88 : 52),
              "the size of the system's full WINTRUST_DATA");
static_assert(sizeof(WINTRUST_FILE_INFO) == (sizeof(void*) == 8 ? 32 : 16),
              "the size of the system's WINTRUST_FILE_INFO");
static_assert(offsetof(WINTRUST_FILE_INFO, pcwszFilePath) == (sizeof(void*) == 8 ? 8 : 4));
static_assert(offsetof(WINTRUST_DATA, pFile) == (sizeof(void*) == 8 ? 40 : 24));
static_assert(offsetof(WINTRUST_DATA, hWVTStateData) == (sizeof(void*) == 8 ? 56 : 32));

TrustDataBlock* blockOf(jlong handle) { return static_cast<TrustDataBlock*>(JlongToPointer(handle)); }

LONG callWinVerifyTrust(TrustDataBlock* block, DWORD stateAction) {
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  block->data.dwStateAction = stateAction;
  return sys::winVerifyTrust(nullptr, &action, &block->data);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vantrel_security_win32_WinTrust_NewWinTrustData(JNIEnv* env,
                                                                                  jclass,
                                                                                  jstring path) {
  JavaChars chars(env, path);
  if (chars.failed()) return 0;
  std::unique_ptr<wchar_t[]> pathCopy(new (std::nothrow) wchar_t[chars.length() + 1]);
  if (pathCopy != nullptr) std::memcpy(pathCopy.get(), chars.c_str(), (chars.length() + 1) * sizeof(wchar_t));
  chars.release();
  std::unique_ptr<WINTRUST_FILE_INFO> file(new (std::nothrow) WINTRUST_FILE_INFO{});
  std::unique_ptr<TrustDataBlock> block(new (std::nothrow) TrustDataBlock{});
  if (pathCopy == nullptr || file == nullptr || block == nullptr) return 0;

  file->cbStruct = sizeof(WINTRUST_FILE_INFO);
  file->pcwszFilePath = pathCopy.release();
  WINTRUST_DATA& data = block->data;
  data.cbStruct = sizeof(TrustDataBlock);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = file.release();
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  return PointerToJlong(block.release());
}

// A 0 handle is what Java holds after a NewWinTrustData that failed.
JNIEXPORT jint JNICALL Java_com_vantrel_security_win32_WinTrust_WinVerifyTrust(JNIEnv*, jclass,
                                                                                jlong handle) {
  TrustDataBlock* block = blockOf(handle);
  if (block == nullptr) return trust_status::kInvalidHandle;
  // Each verification keeps state data (the provider's view of the file) until it is
  // closed; a repeated verification closes the previous one's, which would otherwise
  // be lost while still held.
  if (block->data.hWVTStateData != nullptr) {
    callWinVerifyTrust(block, WTD_STATEACTION_CLOSE);
    block->data.hWVTStateData = nullptr;
  }
  const LONG result = callWinVerifyTrust(block, WTD_STATEACTION_VERIFY);
  if (result != TRUST_E_NOSIGNATURE) return static_cast<jint>(result);
  // Only the last error tells "no signature that can be checked" from "a signature that
  // is present but invalid".
  const auto detail = static_cast<LONG>(GetLastError());
  if (detail == TRUST_E_NOSIGNATURE || detail == TRUST_E_SUBJECT_FORM_UNKNOWN ||
      detail == TRUST_E_PROVIDER_UNKNOWN) {
    return static_cast<jint>(detail);
  }
  return static_cast<jint>(TRUST_E_FAIL);
}

JNIEXPORT void JNICALL Java_com_vantrel_security_win32_WinTrust_FreeWinTrustData(JNIEnv*, jclass,
                                                                                 jlong handle) {
  TrustDataBlock* block = blockOf(handle);
  if (block == nullptr) return;
  callWinVerifyTrust(block, WTD_STATEACTION_CLOSE);
  delete[] block->data.pFile->pcwszFilePath;
  delete block->data.pFile;
  delete block;
}

// After a verification that did not succeed (no signature, a file that cannot be read),
// or before any, the state data holds no signer or no certificate: no name, not a read
// through a null pointer.
JNIEXPORT jstring JNICALL Java_com_vantrel_security_win32_WinTrust_GetSignerName(JNIEnv* env,
                                                                                jclass,
                                                                                jlong handle) {
  const TrustDataBlock* block = blockOf(handle);
  if (block == nullptr || block->data.hWVTStateData == nullptr) return nullptr;
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(block->data.hWVTStateData);
  if (provider == nullptr) return nullptr;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr) return nullptr;
  CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
  if (certificate == nullptr || certificate->pCert == nullptr) return nullptr;
  const DWORD length =
      CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (length == 0) return nullptr;
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[length]);
  if (name == nullptr) return nullptr;
  if (CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                         name.get(), length) == 0) {
    return nullptr;
  }
  return env->NewString(reinterpret_cast<const jchar*>(name.get()),
                        static_cast<jsize>(length - 1));
}

}  // extern "C"
