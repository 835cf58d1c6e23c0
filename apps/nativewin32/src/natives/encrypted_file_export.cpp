// Win32Kernel: raw export of encrypted files, each chunk handed to a Java callback method
// as a direct byte buffer.
#include <windows.h>

#include <new>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/jni_strings.h"
#include "jni/status_codes.h"
#include "system/raw_stream_calls.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {

// One per Java set-up: the callback method, looked up once.
struct EfsSupport {
  jmethodID callback;
};

// One per opened file.
struct EfsRawContext {
  EfsSupport* support;
  void* raw;          // the system's raw-export context
  jobject callbackObject;  // global reference
};

// One per ReadEncryptedFileRaw call: the callback runs on the reading thread and must use
// that thread's JNI environment, whichever thread opened the file.
struct ExportCall {
  JNIEnv* env;
  const EfsRawContext* context;
};

// The callback's result when the Java method threw: the export ends, and the exception
// stays pending for Java to see when ReadEncryptedFileRaw returns.
constexpr DWORD kJavaCallbackThrew = ERROR_CANCELLED;

DWORD WINAPI EfsExportCallback(BYTE* data, void* callbackContext, ULONG length) {
  const auto* call = static_cast<const ExportCall*>(callbackContext);
  JNIEnv* env = call->env;
  jobject buffer = env->NewDirectByteBuffer(data, static_cast<jlong>(length));
  if (buffer == nullptr) return kOutOfMemory;
  const jint result = env->CallIntMethod(call->context->callbackObject,
                                         call->context->support->callback, buffer);
  const bool threw = env->ExceptionCheck() == JNI_TRUE;
  env->DeleteLocalRef(buffer);
  return threw ? kJavaCallbackThrew : static_cast<DWORD>(result);
}

template <typename T>
T* fromHandle(jlong handle) {
  return static_cast<T*>(JlongToPointer(handle));
}

}  // namespace

// A support or context of 0 is what Java holds after a set-up or an open that failed (and a
// "finally" that closes reaches the close with it): each native refuses it as an invalid
// handle and reads nothing through it.
extern "C" {

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_InitializeEncryptedFileSupport(
    JNIEnv* env, jclass, jclass callbackClass, jstring methodName, jstring methodSignature,
    jlongArray supportOut) {
  if (!isSingleElement(env, supportOut)) return kInvalidParameter;
  JavaUtf8 name(env, methodName);
  if (name.failed()) return kOutOfMemory;
  JavaUtf8 signature(env, methodSignature);
  if (signature.failed()) return kOutOfMemory;
  const jmethodID method = env->GetMethodID(callbackClass, name.c_str(), signature.c_str());
  signature.release();
  name.release();
  if (method == nullptr) return kInvalidParameter;  // NoSuchMethodError is pending
  auto* support = new (std::nothrow) EfsSupport{method};
  if (support == nullptr) return kOutOfMemory;
  writeLong(env, supportOut, PointerToJlong(support));
  return kSuccess;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_OpenEncryptedFileRaw(
    JNIEnv* env, jclass, jstring path, jint flags, jlong support, jobject callback,
    jlongArray contextOut) {
  if (!isSingleElement(env, contextOut)) return kInvalidParameter;
  if (fromHandle<EfsSupport>(support) == nullptr) return kInvalidHandle;
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  const jobject callbackObject = env->NewGlobalRef(callback);
  if (callbackObject == nullptr) return kOutOfMemory;
  void* raw = nullptr;
  const DWORD opened = sys::openEncryptedFileRaw(chars.c_str(), static_cast<ULONG>(flags), &raw);
  chars.release();
  if (opened != ERROR_SUCCESS) {
    env->DeleteGlobalRef(callbackObject);
    return static_cast<jint>(opened);
  }
  auto* context = new (std::nothrow) EfsRawContext{fromHandle<EfsSupport>(support), raw,
                                                   callbackObject};
  if (context == nullptr) {
    sys::closeEncryptedFileRaw(raw);
    env->DeleteGlobalRef(callbackObject);
    return kOutOfMemory;
  }
  writeLong(env, contextOut, PointerToJlong(context));
  return kSuccess;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_ReadEncryptedFileRaw(JNIEnv* env,
                                                                                     jclass,
                                                                                     jlong context) {
  const auto* opened = fromHandle<EfsRawContext>(context);
  if (opened == nullptr) return kInvalidHandle;
  ExportCall call{env, opened};
  return static_cast<jint>(sys::readEncryptedFileRaw(&EfsExportCallback, &call, opened->raw));
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_CloseEncryptedFileRaw(JNIEnv* env,
                                                                                      jclass,
                                                                                      jlong context) {
  auto* opened = fromHandle<EfsRawContext>(context);
  if (opened == nullptr) return kInvalidHandle;
  sys::closeEncryptedFileRaw(opened->raw);
  env->DeleteGlobalRef(opened->callbackObject);
  delete opened;
  return kSuccess;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_ShutdownEncryptedFileSupport(
    JNIEnv*, jclass, jlong support) {
  auto* block = fromHandle<EfsSupport>(support);
  if (block == nullptr) return kInvalidHandle;
  delete block;
  return kSuccess;
}

}  // extern "C"
