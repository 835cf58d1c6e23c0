// A fake Java VM environment for testing JNI natives without a Java VM.
//
// It implements only the JNI functions that the bridge libraries use; every other slot
// of its function table reports itself as a misuse (unexpected_jni_calls.h). Besides
// acting like the VM, it watches how the natives use it and records each misuse:
//  - any JNI call other than pinning a second array while an array is critically pinned;
//  - any JNI call other than the release, delete and exception-query functions while an
//    exception is pending;
//  - releasing what was not acquired (or twice), and, through leaks(), what is still held;
//  - release modes: pinned arrays are copies (with guard bytes on both sides), so mode 0
//    copies back, JNI_ABORT discards, and a write outside the pinned area is caught;
//  - string characters come without a terminator (followed by a run of 'X'), so a native
//    that relies on one sees a wrong string;
//  - a JNIEnv used on a thread other than its own;
//  - every JNI function overwrites the thread's last error, so a native that reads it
//    after a JNI call gets a wrong code.
// failResourceRequest(k) makes the k-th request for a VM resource (string characters,
// pinned array, global reference, direct buffer, new string) fail as the VM does when
// out of memory: it returns null with OutOfMemoryError pending.
// Strings that a native creates are local references: the VM frees them when the native
// returns, so they are not leaks, but deleting one twice is a misuse.
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fakejni {

enum class Kind : int;

class FakeJni {
 public:
  // The last error that every fake JNI function leaves behind.
  static constexpr std::uint32_t kLastErrorAfterJniCall = 0x4A4E49;

  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  // The JNIEnv of a Java thread (0, 1, ...). Calls through it are expected only while that
  // thread is the current one (thread 0 until setCurrentThread).
  JNIEnv* env(int thread = 0);
  void setCurrentThread(int thread) { currentThread_ = thread; }

  // Java objects, owned by the fake.
  jstring newString(std::u16string_view text);
  jstring newString(std::string_view ascii);
  jbyteArray newByteArray(std::vector<std::uint8_t> bytes);
  jbyteArray newByteArray(std::size_t length, std::uint8_t fill = 0);
  jbooleanArray newBooleanArray(std::vector<jboolean> values);
  jcharArray newCharArray(std::vector<jchar> values);
  jintArray newIntArray(std::vector<jint> values);
  jlongArray newLongArray(std::vector<jlong> values);
  std::vector<std::uint8_t> bytes(jarray array) const;
  std::vector<jint> ints(jintArray array) const;
  std::vector<jlong> longs(jlongArray array) const;
  // String[] (or any object array): elements start null.
  jobjectArray newObjectArray(std::size_t length);
  // The texts of an object array's elements (nullopt for null elements).
  std::vector<std::optional<std::u16string>> texts(jobjectArray array) const;
  std::u16string text(jstring string) const;
  int stringsCreated() const { return stringsCreated_; }

  // A Java method body: receives the object and the arguments the native passed.
  using IntMethod = std::function<jint(jobject self, const std::vector<jvalue>& args)>;
  jclass newClass(std::string name);
  void addIntMethod(jclass clazz, std::string name, std::string signature, IntMethod body);
  jobject newObject(jclass clazz);
  // The memory behind a direct byte buffer that a native created.
  std::span<std::uint8_t> directBufferBytes(jobject buffer) const;

  // Exceptions: a method body throws with throwException; Java sees what is pending.
  void throwException(std::string className);
  std::optional<std::string> pendingException() const { return pending_; }
  void clearException() { pending_.reset(); }

  void failResourceRequest(int k) { failAt_ = k; }
  int resourceRequests() const { return requests_; }

  const std::vector<std::string>& misuses() const { return misuses_; }
  // Everything acquired from the fake and not yet released or deleted.
  std::vector<std::string> leaks() const;
  // The JNI functions called, in order.
  const std::vector<std::string>& calls() const { return calls_; }

  struct CriticalRelease {
    jarray array;
    jint mode;
  };
  const std::vector<CriticalRelease>& criticalReleases() const { return criticalReleases_; }
  int globalRefsCreated() const { return globalRefsCreated_; }

  struct Object;
  struct Method;
  struct Env;

 private:
  friend struct Functions;

  Object* add(std::unique_ptr<Object> object);
  void misuse(std::string text);
  // Called first by every fake JNI function.
  FakeJni& enter(const char* function, bool allowedWhilePinned, bool allowedWithPending,
                 JNIEnv* env);
  bool requestResource();
  static void onUnexpectedCall(const char* slot);
  jarray newArray(char type, std::vector<std::uint8_t> bytes);
  bool regionWithin(Object* array, jsize start, jsize length);
  void releaseChars(jstring string, const void* chars, bool utf, const char* function);
  void deleteReference(jobject reference, Kind kind, const char* function);
  Object* resolve(jobject reference, const char* function);
  Object* array(jarray reference, char elementType, const char* function);

  JNINativeInterface_ table_;
  void (*previousHandler_)(const char*) = nullptr;
  FakeJni* previousActive_ = nullptr;
  std::vector<std::unique_ptr<Env>> envs_;
  int currentThread_ = 0;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<Method>> methods_;
  std::optional<std::string> pending_;
  int failAt_ = 0;
  int requests_ = 0;
  int globalRefsCreated_ = 0;
  int stringsCreated_ = 0;
  std::vector<std::string> misuses_;
  std::vector<std::string> calls_;
  std::vector<CriticalRelease> criticalReleases_;

  struct Pin {
    Object* array;
    std::vector<std::uint8_t> block;  // guard, copy, guard
  };
  std::map<void*, Pin> pins_;
  struct HeldChars {
    Object* string;
    bool utf;
    std::vector<std::uint8_t> block;
  };
  std::map<const void*, HeldChars> heldChars_;
};

}  // namespace fakejni
