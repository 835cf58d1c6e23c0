// How the shadow-copy natives move values across the JNI boundary.
//
// Interface results come back in locals and are copied to the Java out arrays after the
// call, whatever its HRESULT. The arrays are not length-checked: a short one leaves the
// VM's ArrayIndexOutOfBoundsException pending. From then on only releases may follow, so
// the remaining outputs are skipped, and an interface, block or BSTR that could not be
// handed to Java is released at once, since Java will never see its handle.
#pragma once

#include <jni.h>

#include <cstdint>

#include "core/java_handle.h"
#include "jni/jni_strings.h"
#include "vss/vss_headers.h"

namespace nativewin32 {

namespace vss_status {
constexpr jint kOutOfMemory = static_cast<jint>(0x8007000EUL);     // E_OUTOFMEMORY
constexpr jint kInvalidArgument = static_cast<jint>(0x80070057UL);  // E_INVALIDARG
constexpr jint kNullHandle = static_cast<jint>(0x80004003UL);       // E_POINTER
}  // namespace vss_status

template <typename T>
T* fromHandle(jlong handle) {
  return static_cast<T*>(JlongToPointer(handle));
}

constexpr jsize kGuidBytes = 16;

// A GUID argument: 16 bytes in the Windows layout. False, with nothing read, when the
// array is null or shorter (a partial read would hand the service an arbitrary id).
bool readGuid(JNIEnv* env, jbyteArray array, GUID* guid);

// The out parameters of one call, written in order.
class Outputs {
 public:
  explicit Outputs(JNIEnv* env) : env_(env) {}
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  void guid(jbyteArray array, const GUID& value);
  void value(jintArray array, jint value);
  // False when the value did not reach Java.
  bool value(jlongArray array, jlong value);
  // A one-byte flag; any non-zero value is written as it stands.
  void flag(jbooleanArray array, std::uint8_t value);
  void bstr(jlongArray array, BSTR text);
  // False when the address did not reach Java.
  bool address(jlongArray array, const void* pointer);
  // An interface reference that becomes Java's to release.
  void reference(jlongArray array, IUnknown* object);
  void reference(jlongArray array, IVssWriterComponentsExt* object);

 private:
  // False once a write failed (or its array was null): nothing more is written.
  bool deliver(jarray array);
  bool written();

  JNIEnv* env_;
  bool stopped_ = false;
};


// The interface behind a handle, for one call; a 0 handle is refused rather than
// dereferenced.
template <typename Interface, typename Call>
jint onInterface(jlong handle, Call&& call) {
  Interface* object = fromHandle<Interface>(handle);
  if (object == nullptr) return vss_status::kNullHandle;
  return static_cast<jint>(call(object));
}

// IUnknown::Release on whatever interface the handle holds: the new reference count, 0
// for a 0 handle.
inline jint releaseInterface(jlong handle) {
  IUnknown* object = fromHandle<IUnknown>(handle);
  return object != nullptr ? static_cast<jint>(object->Release()) : 0;
}

// A string argument that may be null (a component's logical path): null passes a null
// pointer, otherwise its characters, NUL-terminated.
class OptionalChars {
 public:
  OptionalChars(JNIEnv* env, jstring string) : chars_(env, string), null_(string == nullptr) {}
  bool failed() const { return !null_ && chars_.failed(); }
  const wchar_t* get() const { return null_ ? nullptr : chars_.c_str(); }

 private:
  JavaChars chars_;
  bool null_;
};

// The common shapes of a getter: an index in, an interface out; a BSTR out; a number out;
// a one-byte flag out.
template <typename Interface, typename Result, typename Get>
jint getIndexed(JNIEnv* env, jlong handle, jint index, jlongArray out, Get&& get) {
  return onInterface<Interface>(handle, [&](Interface* object) {
    Result* result = nullptr;
    const HRESULT status = get(object, static_cast<UINT>(index), &result);
    Outputs(env).reference(out, result);
    return status;
  });
}

template <typename Interface, typename Get>
jint getText(JNIEnv* env, jlong handle, jlongArray out, Get&& get) {
  return onInterface<Interface>(handle, [&](Interface* object) {
    BSTR text = nullptr;
    const HRESULT status = get(object, &text);
    Outputs(env).bstr(out, text);
    return status;
  });
}

template <typename Interface, typename Number, typename Get>
jint getNumber(JNIEnv* env, jlong handle, jintArray out, Get&& get) {
  return onInterface<Interface>(handle, [&](Interface* object) {
    Number number{};
    const HRESULT status = get(object, &number);
    Outputs(env).value(out, static_cast<jint>(number));
    return status;
  });
}

template <typename Interface, typename Get>
jint getFlag(JNIEnv* env, jlong handle, jbooleanArray out, Get&& get) {
  return onInterface<Interface>(handle, [&](Interface* object) {
    boolean flag = 0;
    const HRESULT status = get(object, &flag);
    Outputs(env).flag(out, flag);
    return status;
  });
}

// Boolean arguments of interface methods that take a one-byte boolean: 1 for any non-zero byte.
inline boolean oneByteFlag(jboolean value) { return value != 0 ? 1 : 0; }

}  // namespace nativewin32
