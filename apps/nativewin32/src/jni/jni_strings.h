// Java strings handed to the system.
#pragma once

#include <jni.h>

#include <string>

namespace nativewin32 {

// The UTF-16 characters of a Java string, NUL-terminated for a wide-character system
// function. The VM does not promise a terminator after GetStringChars, so the characters
// are copied; the VM's characters are held until release().
class JavaChars {
 public:
  JavaChars(JNIEnv* env, jstring string);
  ~JavaChars() { release(); }
  JavaChars(const JavaChars&) = delete;
  JavaChars& operator=(const JavaChars&) = delete;

  // True when the VM could not give the characters, or the copy could not be made.
  bool failed() const { return failed_; }
  const wchar_t* c_str() const { return copy_.c_str(); }
  std::size_t length() const { return copy_.size(); }
  void release();

 private:
  JNIEnv* env_;
  jstring string_;
  const jchar* chars_ = nullptr;
  std::wstring copy_;
  bool failed_ = true;
};

// The modified UTF-8 characters of a Java string (terminated by the VM), for ANSI system
// functions and for the VM's own lookups.
class JavaUtf8 {
 public:
  JavaUtf8(JNIEnv* env, jstring string)
      : env_(env), string_(string),
        chars_(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~JavaUtf8() { release(); }
  JavaUtf8(const JavaUtf8&) = delete;
  JavaUtf8& operator=(const JavaUtf8&) = delete;

  bool failed() const { return chars_ == nullptr; }
  const char* c_str() const { return chars_; }
  void release() {
    if (chars_ != nullptr) {
      env_->ReleaseStringUTFChars(string_, chars_);
      chars_ = nullptr;
    }
  }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

}  // namespace nativewin32
