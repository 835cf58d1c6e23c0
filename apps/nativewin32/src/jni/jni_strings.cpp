/*
 * Copies a Java string into a std::wstring, which supplies the terminator, and gives the VM's
 * characters back at release() or destruction.
 */
#include "jni/jni_strings.h"

#include <new>

namespace nativewin32 {

static_assert(sizeof(jchar) == sizeof(wchar_t), "Java characters are Windows wide characters");

JavaChars::JavaChars(JNIEnv* env, jstring string) : env_(env), string_(string) {
  if (string_ == nullptr) return;
  const jsize length = env_->GetStringLength(string_);
  chars_ = env_->GetStringChars(string_, nullptr);
  if (chars_ == nullptr) return;
  try {
    copy_.assign(reinterpret_cast<const wchar_t*>(chars_), static_cast<std::size_t>(length));
    // Cleared only here, so a null string, refused characters and a failed copy all report
    // failed().
    failed_ = false;
  } catch (const std::bad_alloc&) {
    release();
  }
}

void JavaChars::release() {
  if (chars_ != nullptr) {
    env_->ReleaseStringChars(string_, chars_);
    chars_ = nullptr;
  }
}

}  // namespace nativewin32
