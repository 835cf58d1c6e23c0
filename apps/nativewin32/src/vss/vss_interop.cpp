/*
 * Copies GUIDs in from Java arrays and results out to them. Writes ask deliver first and written
 * afterwards; the first exception sets stopped_, which makes that Outputs skip its later writes. A
 * text or interface that can't be handed over is freed or released on the spot, so its ownership
 * is always settled.
 */
#include "vss/vss_interop.h"

#include "system/vss_calls.h"

namespace nativewin32 {

bool readGuid(JNIEnv* env, jbyteArray array, GUID* guid) {
  static_assert(sizeof(GUID) == kGuidBytes);
  // A longer array is accepted; only its first 16 bytes are read.
  if (array == nullptr || env->GetArrayLength(array) < kGuidBytes) return false;
  env->GetByteArrayRegion(array, 0, kGuidBytes, reinterpret_cast<jbyte*>(guid));
  return !env->ExceptionCheck();
}

bool Outputs::deliver(jarray array) {
  if (stopped_) return false;
  // A null out array has nowhere to put the value; the VM is not asked to write into it.
  return array != nullptr;
}

// Once set, stopped_ stays set, since further JNI writes aren't allowed with an exception pending.
bool Outputs::written() {
  if (env_->ExceptionCheck()) stopped_ = true;
  return !stopped_;
}

void Outputs::guid(jbyteArray array, const GUID& value) {
  if (!deliver(array)) return;
  env_->SetByteArrayRegion(array, 0, kGuidBytes, reinterpret_cast<const jbyte*>(&value));
  written();
}

void Outputs::value(jintArray array, jint value) {
  if (!deliver(array)) return;
  env_->SetIntArrayRegion(array, 0, 1, &value);
  written();
}

bool Outputs::value(jlongArray array, jlong value) {
  if (!deliver(array)) return false;
  env_->SetLongArrayRegion(array, 0, 1, &value);
  return written();
}

void Outputs::flag(jbooleanArray array, std::uint8_t value) {
  if (!deliver(array)) return;
  const jboolean flag = value;
  env_->SetBooleanArrayRegion(array, 0, 1, &flag);
  written();
}

// Reports whether the address was stored and frees nothing, so the caller still owns the memory on
// false.
bool Outputs::address(jlongArray array, const void* pointer) {
  return value(array, PointerToJlong(pointer));
}

void Outputs::bstr(jlongArray array, BSTR text) {
  // A null text is harmless, as SysFreeString ignores it.
  if (!value(array, PointerToJlong(text))) sys::freeBstr(text);
}

void Outputs::reference(jlongArray array, IUnknown* object) {
  if (!value(array, PointerToJlong(object)) && object != nullptr) object->Release();
}

// This interface type has no IUnknown base in the header, so Release goes through unknownPartOf.
void Outputs::reference(jlongArray array, IVssWriterComponentsExt* object) {
  if (!value(array, PointerToJlong(object)) && object != nullptr) unknownPartOf(object)->Release();
}

}  // namespace nativewin32
