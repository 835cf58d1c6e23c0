// Arrays at the JNI boundary: out parameters, lengths, and data pinned for one system call.
#pragma once

#include <jni.h>

#include <cstdint>

namespace nativewin32 {

// An out parameter is a one-element array. A null array fails the test rather than
// reaching GetArrayLength.
inline bool isSingleElement(JNIEnv* env, jarray array) {
  return array != nullptr && env->GetArrayLength(array) == 1;
}

// The length of an array that may be null (a null array holds nothing).
inline jsize lengthOf(JNIEnv* env, jarray array) {
  return array != nullptr ? env->GetArrayLength(array) : 0;
}

inline jlong readLong(JNIEnv* env, jlongArray array) {
  jlong value = 0;
  env->GetLongArrayRegion(array, 0, 1, &value);
  return value;
}

inline void writeLong(JNIEnv* env, jlongArray array, jlong value) {
  env->SetLongArrayRegion(array, 0, 1, &value);
}

inline void writeInt(JNIEnv* env, jintArray array, jint value) {
  env->SetIntArrayRegion(array, 0, 1, &value);
}

// A primitive array pinned for the duration of one system call. No other JNI function
// may be called while it is held, except pinning a second array. A null array pins
// as a null pointer. Released with the mode the caller chooses (0: copy back,
// JNI_ABORT: discard); a failure path that never chose one discards.
class PinnedArray {
 public:
  PinnedArray(JNIEnv* env, jarray array) : env_(env), array_(array) {
    if (array_ != nullptr) {
      data_ = env_->GetPrimitiveArrayCritical(array_, nullptr);
      failed_ = data_ == nullptr;
    }
  }
  ~PinnedArray() { release(JNI_ABORT); }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;

  bool failed() const { return failed_; }

  // The array's start plus `byteOffset`, or null for a null array.
  void* at(std::int32_t byteOffset = 0) const {
    return data_ != nullptr ? static_cast<std::uint8_t*>(data_) + byteOffset : nullptr;
  }

  void release(jint mode) {
    if (data_ != nullptr) {
      env_->ReleasePrimitiveArrayCritical(array_, data_, mode);
      data_ = nullptr;
    }
  }

 private:
  JNIEnv* env_;
  jarray array_;
  void* data_ = nullptr;
  bool failed_ = false;
};

}  // namespace nativewin32
