/*
 * Implements a JNIEnv without a Java VM, so native methods can be run and checked by plain tests.
 * A test builds strings, arrays and objects with the new... methods and passes them to the native
 * as references, which are really pointers to Object. The native's calls land in Functions, which
 * go through enter() to log the call and check the rules, then usually through resolve() to check
 * the reference. Broken rules are collected as misuses while the call goes on where it can; Java
 * exceptions are only a name in pending_. leaks() finally lists what the native still holds.
 */
#include "fake_jni.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "unexpected_jni_calls.h"

namespace fakejni {

namespace {
// Stored in every Object, so resolve() can tell a reference from a pointer to something else.
constexpr std::uint32_t kObjectTag = 0x4F424A31;  // "OBJ1"
// Bytes placed before and after each pinned copy; a changed one reveals a write outside the array.
constexpr std::size_t kGuardBytes = 32;
constexpr std::uint8_t kGuardByte = 0xFD;
// JNI does not promise a terminator after GetStringChars, so a native that looks for one reads
// these characters and gives a visibly wrong result.
constexpr std::size_t kUnterminatedTail = 16;  // 'X' characters after string characters

// The instance that receives unexpected calls, as their handler is given only a slot name and no
// JNIEnv.
FakeJni* g_active = nullptr;
}  // namespace

enum class Kind : int { Class, Instance, String, Array, DirectBuffer, GlobalRef, ObjectArray };

// One struct serves every kind of reference; the field comments say which kind uses what. Objects
// stay in objects_ even after deletion, so a stale reference still points to readable memory and
// can be reported.
struct FakeJni::Object {
  std::uint32_t tag = kObjectTag;
  Kind kind;
  std::u16string text;             // String
  char elementType = 0;            // Array: Z B C I J
  std::vector<std::uint8_t> data;  // Array
  // Holds the resolved objects, with null for a null element.
  std::vector<Object*> elements;   // ObjectArray
  std::string className;           // Class
  Object* clazz = nullptr;         // Instance
  void* address = nullptr;         // DirectBuffer
  jlong capacity = 0;              // DirectBuffer
  Object* target = nullptr;        // GlobalRef
  bool createdByNative = false;    // DirectBuffer and GlobalRef: must be deleted; String: local
  bool deleted = false;
};

// A jmethodID is the address of one of these. methods_ owns them through unique_ptr, so the ids
// stay valid when more methods are added.
struct FakeJni::Method {
  Object* clazz;
  std::string name;
  std::string signature;
  IntMethod body;
};

// One per simulated thread. enter() compares the thread number with currentThread_ to catch a
// JNIEnv used on the wrong thread.
struct FakeJni::Env {
  JNIEnv env;  // first, so a JNIEnv* is an Env*
  FakeJni* fake;
  int thread;
};

namespace {

// Sizes match the JNI types jboolean, jbyte, jchar, jint and jlong, so a byte count can be turned
// into a number of elements.
std::size_t elementSize(char type) {
  switch (type) {
    case 'Z':
    case 'B':
      return 1;
    case 'C':
      return 2;
    case 'I':
      return 4;
    case 'J':
      return 8;
  }
  throw std::logic_error("unknown element type");
}

// Modified UTF-8, as the VM gives it: NUL as two bytes, surrogates encoded one by one.
std::string modifiedUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    // NUL is excluded here and falls into the two-byte branch, giving C0 80, so the result never
    // contains a zero byte before its terminator.
    if (c != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes for the rest: U+20AC becomes E2 82 AC. A surrogate pair takes this branch
      // twice and yields six bytes.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes modified UTF-8 as a native hands it to NewStringUTF (one to three bytes per
// UTF-16 unit); false for a malformed sequence.
bool fromModifiedUtf8(const char* bytes, std::u16string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  // A zero byte ends the text. It also fails the continuation tests below, which stop at the first
  // mismatch, so a sequence cut short is rejected without reading past the terminator.
  while (*p != 0) {
    if (p[0] < 0x80) {
      text += static_cast<char16_t>(*p++);
    } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
      text += static_cast<char16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      // E2 82 AC gives 2000 + 80 + 2C, which is U+20AC. Lead bytes from F0 up match no branch, so
      // four-byte standard UTF-8 counts as malformed.
      text += static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The argument types of a method descriptor, one character each (L for any reference).
std::string argumentKinds(const std::string& signature) {
  std::string kinds;
  // Skips the opening parenthesis; the loop ends at the closing one, which leaves out the return
  // type. For example "(I[BJ)I" gives "ILJ".
  std::size_t i = 1;
  while (i < signature.size() && signature[i] != ')') {
    const bool isArray = signature[i] == '[';
    while (signature[i] == '[') ++i;
    if (signature[i] == 'L') i = signature.find(';', i);
    kinds += isArray ? 'L' : signature[i];
    ++i;
  }
  return kinds;
}

}  // namespace

// The functions behind the table's slots. Each one names itself to enter() before doing anything
// else, so the call log and the checks cover calls that fail later.
struct Functions {
  // Works because env is the first member of Env; the JNIEnv must therefore come from
  // FakeJni::env().
  static FakeJni& self(JNIEnv* env) { return *reinterpret_cast<FakeJni::Env*>(env)->fake; }

  // Plain calls: neither while pinned nor with an exception pending.
  static FakeJni& plain(JNIEnv* env, const char* name) {
    return self(env).enter(name, false, false, env);
  }
  // Release and delete functions: allowed with an exception pending.
  static FakeJni& releasing(JNIEnv* env, const char* name) {
    return self(env).enter(name, false, true, env);
  }

  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
    FakeJni& f = plain(env, "GetArrayLength");
    FakeJni::Object* o = f.resolve(array, "GetArrayLength");
    if (o == nullptr || o->kind != Kind::Array) return 0;
    // data holds raw bytes, so 12 bytes of type 'I' make a length of 3.
    return static_cast<jsize>(o->data.size() / elementSize(o->elementType));
  }

  static jsize JNICALL GetStringLength(JNIEnv* env, jstring string) {
    FakeJni& f = plain(env, "GetStringLength");
    FakeJni::Object* o = f.resolve(string, "GetStringLength");
    return o != nullptr ? static_cast<jsize>(o->text.size()) : 0;
  }

  // Hands out a separate copy, kept in heldChars_ until it is released.
  static const jchar* JNICALL GetStringChars(JNIEnv* env, jstring string, jboolean* isCopy) {
    FakeJni& f = plain(env, "GetStringChars");
    FakeJni::Object* o = f.resolve(string, "GetStringChars");
    if (o == nullptr || !f.requestResource()) return nullptr;
    FakeJni::HeldChars held{o, false, {}};
    // For "ab" this is (2 + 16 + 1) * 2 = 38 bytes: two characters of text, sixteen 'X' and a
    // final zero that stops a runaway read inside the block.
    held.block.resize((o->text.size() + kUnterminatedTail + 1) * sizeof(jchar));
    auto* chars = reinterpret_cast<jchar*>(held.block.data());
    std::memcpy(chars, o->text.data(), o->text.size() * sizeof(jchar));
    for (std::size_t i = 0; i < kUnterminatedTail; ++i) chars[o->text.size() + i] = u'X';
    if (isCopy) *isCopy = JNI_TRUE;
    // Moving the vector keeps its heap buffer, so chars stays valid and can serve as the key for
    // the release.
    f.heldChars_.emplace(chars, std::move(held));
    return chars;
  }

  static void JNICALL ReleaseStringChars(JNIEnv* env, jstring string, const jchar* chars) {
    FakeJni& f = releasing(env, "ReleaseStringChars");
    f.releaseChars(string, chars, false, "ReleaseStringChars");
  }

  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy) {
    FakeJni& f = plain(env, "GetStringUTFChars");
    FakeJni::Object* o = f.resolve(string, "GetStringUTFChars");
    if (o == nullptr || !f.requestResource()) return nullptr;
    const std::string utf = modifiedUtf8(o->text);
    FakeJni::HeldChars held{o, true, std::vector<std::uint8_t>(utf.begin(), utf.end())};
    // The terminator goes in before the address is taken, since push_back may move the buffer.
    held.block.push_back(0);
    const char* chars = reinterpret_cast<const char*>(held.block.data());
    if (isCopy) *isCopy = JNI_TRUE;
    f.heldChars_.emplace(chars, std::move(held));
    return chars;
  }

  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars) {
    FakeJni& f = releasing(env, "ReleaseStringUTFChars");
    f.releaseChars(string, chars, true, "ReleaseStringUTFChars");
  }

  // One body for all element types. array() has checked that the array's type is Type, so
  // sizeof(T) matches the stored elements and the byte offsets are right. When the range is bad
  // nothing is copied and an exception is pending.
  template <typename T, char Type>
  static void JNICALL GetRegion(JNIEnv* env, jarray array, jsize start, jsize length, T* buffer) {
    FakeJni& f = plain(env, regionName<Type>(true));
    FakeJni::Object* o = f.array(array, Type, regionName<Type>(true));
    if (o == nullptr || !f.regionWithin(o, start, length)) return;
    std::memcpy(buffer, o->data.data() + start * sizeof(T), length * sizeof(T));
  }

  // Mirror of GetRegion: the range is checked before the first byte is written, so a rejected call
  // leaves the array unchanged.
  template <typename T, char Type>
  static void JNICALL SetRegion(JNIEnv* env, jarray array, jsize start, jsize length,
                                const T* buffer) {
    FakeJni& f = plain(env, regionName<Type>(false));
    FakeJni::Object* o = f.array(array, Type, regionName<Type>(false));
    if (o == nullptr || !f.regionWithin(o, start, length)) return;
    std::memcpy(o->data.data() + start * sizeof(T), buffer, length * sizeof(T));
  }

  // Gives the real JNI name of the instantiated function, so that calls and misuses are recorded
  // under the name the native used.
  template <char Type>
  static const char* regionName(bool get) {
    switch (Type) {
      case 'Z':
        return get ? "GetBooleanArrayRegion" : "SetBooleanArrayRegion";
      case 'B':
        return get ? "GetByteArrayRegion" : "SetByteArrayRegion";
      case 'C':
        return get ? "GetCharArrayRegion" : "SetCharArrayRegion";
      case 'I':
        return get ? "GetIntArrayRegion" : "SetIntArrayRegion";
      default:
        return get ? "GetLongArrayRegion" : "SetLongArrayRegion";
    }
  }

  // Allowed while another array is pinned, but not with an exception pending. The native gets a
  // copy between guard bytes, so its writes reach the array only through the release.
  static void* JNICALL GetPrimitiveArrayCritical(JNIEnv* env, jarray array, jboolean* isCopy) {
    FakeJni& f = self(env).enter("GetPrimitiveArrayCritical", true, false, env);
    FakeJni::Object* o = f.resolve(array, "GetPrimitiveArrayCritical");
    if (o == nullptr || o->kind != Kind::Array) {
      f.misuse("GetPrimitiveArrayCritical on an object that is not a primitive array");
      return nullptr;
    }
    if (!f.requestResource()) return nullptr;
    // An array of 10 bytes gets a block of 74: guard at 0 to 31, data at 32 to 41, guard at 42 to
    // 73.
    FakeJni::Pin pin{o, std::vector<std::uint8_t>(o->data.size() + 2 * kGuardBytes, kGuardByte)};
    std::memcpy(pin.block.data() + kGuardBytes, o->data.data(), o->data.size());
    void* copy = pin.block.data() + kGuardBytes;
    if (isCopy) *isCopy = JNI_TRUE;
    f.pins_.emplace(copy, std::move(pin));
    return copy;
  }

  static void JNICALL ReleasePrimitiveArrayCritical(JNIEnv* env, jarray array, void* data,
                                                    jint mode) {
    FakeJni& f = self(env).enter("ReleasePrimitiveArrayCritical", true, true, env);
    // The pin is found by the address handed out, then the array is compared after resolving, so a
    // global reference to the same array is accepted too.
    auto it = f.pins_.find(data);
    if (it == f.pins_.end() || f.resolve(array, "ReleasePrimitiveArrayCritical") != it->second.array) {
      f.misuse("ReleasePrimitiveArrayCritical of an area that this array did not pin");
      return;
    }
    FakeJni::Pin& pin = it->second;
    const std::size_t size = pin.array->data.size();
    // Checks both guards before the block can be freed. One report per release is enough, hence
    // the break.
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
      if (pin.block[i] != kGuardByte || pin.block[kGuardBytes + size + i] != kGuardByte) {
        f.misuse("write outside the pinned area of an array of " + std::to_string(size) +
                 " bytes");
        break;
      }
    }
    // Recorded with the mode as given, even an invalid one, so a test can check how the native
    // released each array.
    f.criticalReleases_.push_back({array, mode});
    if (mode != 0 && mode != JNI_COMMIT && mode != JNI_ABORT) {
      f.misuse("ReleasePrimitiveArrayCritical with mode " + std::to_string(mode));
    }
    // Mode 0 copies back and ends the pin, JNI_COMMIT copies back and keeps it, JNI_ABORT ends it
    // and drops the changes. An unknown mode is reported and then ends the pin without copying.
    if (mode == 0 || mode == JNI_COMMIT) {
      std::memcpy(pin.array->data.data(), pin.block.data() + kGuardBytes, size);
    }
    if (mode != JNI_COMMIT) f.pins_.erase(it);
  }

  static jmethodID JNICALL GetMethodID(JNIEnv* env, jclass clazz, const char* name,
                                       const char* signature) {
    FakeJni& f = plain(env, "GetMethodID");
    FakeJni::Object* c = f.resolve(clazz, "GetMethodID");
    if (c == nullptr || c->kind != Kind::Class) {
      f.misuse("GetMethodID on an object that is not a class");
      return nullptr;
    }
    for (const auto& m : f.methods_) {
      // Class, name and descriptor must all match exactly; superclasses are not searched.
      if (m->clazz == c && m->name == name && m->signature == signature) {
        return reinterpret_cast<jmethodID>(m.get());
      }
    }
    // A missing method is a Java exception the native has to handle, not a misuse.
    f.pending_ = "java/lang/NoSuchMethodError";
    return nullptr;
  }

  // C++ callers reach CallIntMethodV through the JNIEnv wrapper, C callers CallIntMethod.
  static jint JNICALL CallIntMethod(JNIEnv* env, jobject object, jmethodID methodId, ...) {
    va_list list;
    va_start(list, methodId);
    const jint result = callInt(env, "CallIntMethod", object, methodId, list);
    va_end(list);
    return result;
  }

  static jint JNICALL CallIntMethodV(JNIEnv* env, jobject object, jmethodID methodId,
                                     va_list list) {
    return callInt(env, "CallIntMethodV", object, methodId, list);
  }

  // Shared by both entry points. Checks that the method belongs to the object's class, collects
  // the arguments into jvalues and runs the body the test registered.
  static jint callInt(JNIEnv* env, const char* name, jobject object, jmethodID methodId,
                      va_list list) {
    FakeJni& f = plain(env, name);
    FakeJni::Object* o = f.resolve(object, name);
    auto* method = reinterpret_cast<FakeJni::Method*>(methodId);
    if (o == nullptr || o->kind != Kind::Instance || method == nullptr ||
        o->clazz != method->clazz) {
      f.misuse(std::string(name) + " with a method of another class");
      return 0;
    }
    std::vector<jvalue> args;
    // The descriptor is the only source for the number and types of the variable arguments, which
    // must be read in the order they were passed.
    for (char kind : argumentKinds(method->signature)) {
      jvalue v{};
      switch (kind) {
        case 'J':
          v.j = va_arg(list, jlong);
          break;
        case 'F':
        case 'D':
          // A float is promoted to double in a variable argument list, so the body finds both F
          // and D in the d member.
          v.d = va_arg(list, double);
          break;
        case 'L':
          v.l = va_arg(list, jobject);
          break;
        default:
          // Integers narrower than int are promoted too, so they are read as int and found in the
          // i member.
          v.i = va_arg(list, int);
      }
      args.push_back(v);
    }
    const jint result = method->body(object, args);
    // Set again because the body is test code that may have changed the last error since enter()
    // set it.
    SetLastError(FakeJni::kLastErrorAfterJniCall);
    return result;
  }

  static jobject JNICALL NewGlobalRef(JNIEnv* env, jobject object) {
    FakeJni& f = plain(env, "NewGlobalRef");
    FakeJni::Object* o = f.resolve(object, "NewGlobalRef");
    if (o == nullptr || !f.requestResource()) return nullptr;
    auto ref = std::make_unique<FakeJni::Object>();
    ref->kind = Kind::GlobalRef;
    // Points to the resolved object, so a global reference made from another one does not chain
    // through it.
    ref->target = o;
    ref->createdByNative = true;
    ++f.globalRefsCreated_;
    return reinterpret_cast<jobject>(f.add(std::move(ref)));
  }

  static void JNICALL DeleteGlobalRef(JNIEnv* env, jobject ref) {
    FakeJni& f = releasing(env, "DeleteGlobalRef");
    f.deleteReference(ref, Kind::GlobalRef, "DeleteGlobalRef");
  }

  static void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    FakeJni& f = releasing(env, "DeleteLocalRef");
    // Inspects the reference directly instead of through resolve(), because null is allowed here
    // and deleteReference() does its own reporting.
    auto* o = reinterpret_cast<FakeJni::Object*>(ref);
    const bool isString = o != nullptr && o->tag == kObjectTag && o->kind == Kind::String;
    f.deleteReference(ref, isString ? Kind::String : Kind::DirectBuffer, "DeleteLocalRef");
  }

  // Common end of NewString and NewStringUTF. stringsCreated_ counts only strings that were really
  // made, not a request that failed.
  static jstring newLocalString(FakeJni& f, std::u16string text) {
    if (!f.requestResource()) return nullptr;
    auto o = std::make_unique<FakeJni::Object>();
    o->kind = Kind::String;
    o->text = std::move(text);
    o->createdByNative = true;
    ++f.stringsCreated_;
    return reinterpret_cast<jstring>(f.add(std::move(o)));
  }

  static jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
    FakeJni& f = plain(env, "NewString");
    // A null address is accepted with length 0 and gives an empty string.
    if (length < 0 || (chars == nullptr && length > 0)) {
      f.misuse("NewString given " + std::to_string(length) + " characters at " +
               (chars == nullptr ? "null" : "an address"));
      return nullptr;
    }
    return newLocalString(f, std::u16string(reinterpret_cast<const char16_t*>(chars),
                                            static_cast<std::size_t>(length)));
  }

  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes) {
    FakeJni& f = plain(env, "NewStringUTF");
    std::u16string text;
    if (bytes == nullptr || !fromModifiedUtf8(bytes, text)) {
      f.misuse("NewStringUTF given null or malformed modified UTF-8");
      return nullptr;
    }
    return newLocalString(f, std::move(text));
  }

  static void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index,
                                            jobject value) {
    FakeJni& f = plain(env, "SetObjectArrayElement");
    FakeJni::Object* a = f.resolve(array, "SetObjectArrayElement");
    if (a == nullptr) return;
    if (a->kind != Kind::ObjectArray) {
      f.misuse("SetObjectArrayElement on an array that is not an object array");
      return;
    }
    // Null is a valid element and clears the slot; a bad reference is reported by resolve() and
    // leaves the array as it was.
    FakeJni::Object* v = value != nullptr ? f.resolve(value, "SetObjectArrayElement") : nullptr;
    if (value != nullptr && v == nullptr) return;
    if (index < 0 || static_cast<std::size_t>(index) >= a->elements.size()) {
      f.pending_ = "java/lang/ArrayIndexOutOfBoundsException";
      return;
    }
    a->elements[static_cast<std::size_t>(index)] = v;
  }

  static jobject JNICALL NewDirectByteBuffer(JNIEnv* env, void* address, jlong capacity) {
    FakeJni& f = plain(env, "NewDirectByteBuffer");
    if (!f.requestResource()) return nullptr;
    auto buffer = std::make_unique<FakeJni::Object>();
    buffer->kind = Kind::DirectBuffer;
    // Only the address is kept: the memory still belongs to the native and is not copied or freed
    // here.
    buffer->address = address;
    buffer->capacity = capacity;
    buffer->createdByNative = true;
    return reinterpret_cast<jobject>(f.add(std::move(buffer)));
  }

  static jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    // Allowed with an exception pending, which is when it is needed, but still a misuse while an
    // array is pinned.
    FakeJni& f = self(env).enter("ExceptionCheck", false, true, env);
    return f.pending_ ? JNI_TRUE : JNI_FALSE;
  }
};

FakeJni::FakeJni() {
  // Must come first: it fills the whole table, and the assignments below then replace the slots
  // that are supported.
  fillWithUnexpectedCalls(table_);
  table_.GetArrayLength = &Functions::GetArrayLength;
  table_.GetStringLength = &Functions::GetStringLength;
  table_.GetStringChars = &Functions::GetStringChars;
  table_.ReleaseStringChars = &Functions::ReleaseStringChars;
  table_.GetStringUTFChars = &Functions::GetStringUTFChars;
  table_.ReleaseStringUTFChars = &Functions::ReleaseStringUTFChars;
  // The region functions take a plain jarray where the table expects the typed array, so the
  // pointers need a cast.
  table_.GetBooleanArrayRegion = reinterpret_cast<decltype(table_.GetBooleanArrayRegion)>(
      &Functions::GetRegion<jboolean, 'Z'>);
  table_.GetByteArrayRegion =
      reinterpret_cast<decltype(table_.GetByteArrayRegion)>(&Functions::GetRegion<jbyte, 'B'>);
  table_.GetCharArrayRegion =
      reinterpret_cast<decltype(table_.GetCharArrayRegion)>(&Functions::GetRegion<jchar, 'C'>);
  table_.GetIntArrayRegion =
      reinterpret_cast<decltype(table_.GetIntArrayRegion)>(&Functions::GetRegion<jint, 'I'>);
  table_.GetLongArrayRegion =
      reinterpret_cast<decltype(table_.GetLongArrayRegion)>(&Functions::GetRegion<jlong, 'J'>);
  table_.SetBooleanArrayRegion = reinterpret_cast<decltype(table_.SetBooleanArrayRegion)>(
      &Functions::SetRegion<jboolean, 'Z'>);
  table_.SetByteArrayRegion =
      reinterpret_cast<decltype(table_.SetByteArrayRegion)>(&Functions::SetRegion<jbyte, 'B'>);
  table_.SetCharArrayRegion =
      reinterpret_cast<decltype(table_.SetCharArrayRegion)>(&Functions::SetRegion<jchar, 'C'>);
  table_.SetIntArrayRegion =
      reinterpret_cast<decltype(table_.SetIntArrayRegion)>(&Functions::SetRegion<jint, 'I'>);
  table_.SetLongArrayRegion =
      reinterpret_cast<decltype(table_.SetLongArrayRegion)>(&Functions::SetRegion<jlong, 'J'>);
  table_.GetPrimitiveArrayCritical = &Functions::GetPrimitiveArrayCritical;
  table_.ReleasePrimitiveArrayCritical = &Functions::ReleasePrimitiveArrayCritical;
  table_.GetMethodID = &Functions::GetMethodID;
  table_.CallIntMethod = &Functions::CallIntMethod;
  table_.CallIntMethodV = &Functions::CallIntMethodV;
  table_.NewGlobalRef = &Functions::NewGlobalRef;
  table_.DeleteGlobalRef = &Functions::DeleteGlobalRef;
  table_.DeleteLocalRef = &Functions::DeleteLocalRef;
  table_.NewDirectByteBuffer = &Functions::NewDirectByteBuffer;
  table_.ExceptionCheck = &Functions::ExceptionCheck;
  table_.NewString = &Functions::NewString;
  table_.NewStringUTF = &Functions::NewStringUTF;
  table_.SetObjectArrayElement = &Functions::SetObjectArrayElement;
  // The previous handler and instance are saved for the destructor, so instances can nest as long
  // as they are destroyed in reverse order.
  previousHandler_ = setUnexpectedCallHandler(&FakeJni::onUnexpectedCall);
  previousActive_ = g_active;
  g_active = this;
}

FakeJni::~FakeJni() {
  g_active = previousActive_;
  setUnexpectedCallHandler(previousHandler_);
}

void FakeJni::onUnexpectedCall(const char* slot) {
  if (g_active != nullptr) g_active->misuse(std::string("unexpected JNI call: ") + slot);
}

// Creates the environments up to the one asked for, so env(2) on a new instance makes 0, 1 and 2.
// The number must not be negative. Each environment is allocated on its own, so earlier pointers
// stay valid when the list grows, and all share this instance's table_.
JNIEnv* FakeJni::env(int thread) {
  while (static_cast<int>(envs_.size()) <= thread) {
    auto env = std::make_unique<Env>();
    env->env.functions = &table_;
    env->fake = this;
    env->thread = static_cast<int>(envs_.size());
    envs_.push_back(std::move(env));
  }
  return &envs_[thread]->env;
}

// Takes ownership; the returned pointer is the reference and stays valid until this FakeJni is
// destroyed.
FakeJni::Object* FakeJni::add(std::unique_ptr<Object> object) {
  objects_.push_back(std::move(object));
  return objects_.back().get();
}

void FakeJni::misuse(std::string text) { misuses_.push_back(std::move(text)); }

// Gate for every implemented JNI call. It logs the name, then checks thread, pins and pending
// exception independently, so one call can record several misuses. It never stops the call, which
// lets a test see everything a native does wrong in one run.
FakeJni& FakeJni::enter(const char* function, bool allowedWhilePinned, bool allowedWithPending,
                        JNIEnv* env) {
  calls_.emplace_back(function);
  const int thread = reinterpret_cast<Env*>(env)->thread;
  if (thread != currentThread_) {
    misuse(std::string(function) + " through the JNIEnv of thread " + std::to_string(thread) +
           " on thread " + std::to_string(currentThread_));
  }
  if (!pins_.empty() && !allowedWhilePinned) {
    misuse(std::string(function) + " while an array is critically pinned");
  }
  if (pending_ && !allowedWithPending) {
    misuse(std::string(function) + " while " + *pending_ + " is pending");
  }
  // Replaces the thread's last error on every call, so a native that needs the error of a Windows
  // call has to read it before its next JNI call.
  SetLastError(kLastErrorAfterJniCall);
  return *this;
}

// Counts each request for memory or a reference and fails the one numbered failAt_ with
// OutOfMemoryError. With failAt_ at 3 and a count starting from 0, the first two succeed, the
// third fails and later ones succeed again, so a test can try each failure point in turn.
bool FakeJni::requestResource() {
  if (++requests_ == failAt_) {
    pending_ = "java/lang/OutOfMemoryError";
    return false;
  }
  return true;
}

// Turns a reference into its object, or records a misuse and returns null. The tag is checked
// before any other field, as those mean nothing in foreign memory.
FakeJni::Object* FakeJni::resolve(jobject reference, const char* function) {
  auto* o = reinterpret_cast<Object*>(reference);
  if (o == nullptr) {
    misuse(std::string(function) + " given a null reference");
    return nullptr;
  }
  if (o->tag != kObjectTag) {
    misuse(std::string(function) + " given something that is not a reference");
    return nullptr;
  }
  if (o->deleted) {
    misuse(std::string(function) + " given a deleted reference");
    return nullptr;
  }
  // Follows a global reference to its target. NewGlobalRef stores resolved objects, so this goes
  // one level deep.
  return o->kind == Kind::GlobalRef ? resolve(reinterpret_cast<jobject>(o->target), function) : o;
}

// Adds the element type check that the region functions rely on. A reference that resolve()
// rejects is not reported a second time.
FakeJni::Object* FakeJni::array(jarray reference, char elementType, const char* function) {
  Object* o = resolve(reference, function);
  if (o != nullptr && (o->kind != Kind::Array || o->elementType != elementType)) {
    misuse(std::string(function) + " on an array of another type");
    return nullptr;
  }
  return o;
}

bool FakeJni::regionWithin(Object* array, jsize start, jsize length) {
  const auto elements = static_cast<std::int64_t>(array->data.size() / elementSize(array->elementType));
  // Added in 64 bits, because a start of 2147483647 with length 1 would overflow a jsize. An empty
  // region right at the end of the array is allowed.
  if (start < 0 || length < 0 || static_cast<std::int64_t>(start) + length > elements) {
    pending_ = "java/lang/ArrayIndexOutOfBoundsException";
    return false;
  }
  return true;
}

// The characters must have been handed out, in the same encoding and for the same string. Only
// then is the entry erased, which frees the block; a second release finds nothing and is reported.
void FakeJni::releaseChars(jstring string, const void* chars, bool utf, const char* function) {
  auto it = heldChars_.find(chars);
  if (it == heldChars_.end() || it->second.utf != utf ||
      resolve(string, function) != it->second.string) {
    misuse(std::string(function) + " of characters that this string did not give");
    return;
  }
  heldChars_.erase(it);
}

void FakeJni::deleteReference(jobject reference, Kind kind, const char* function) {
  auto* o = reinterpret_cast<Object*>(reference);
  if (o == nullptr) return;  // deleting null is allowed
  // createdByNative is false for references the test made itself, so a native that deletes one of
  // its own arguments is reported.
  if (o->tag != kObjectTag || o->kind != kind || !o->createdByNative) {
    misuse(std::string(function) + " of a reference of another kind");
    return;
  }
  if (o->deleted) {
    misuse(std::string(function) + " of a reference already deleted");
    return;
  }
  // Only marked, not freed, so that a later use or a second delete can be recognised.
  o->deleted = true;
}

namespace {
// Copies values in the machine's own byte order, the same layout the region and critical functions
// hand to the native.
template <typename T>
std::vector<std::uint8_t> rawBytes(const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}
}  // namespace

// Made by the test, so createdByNative stays false, and no JNI call is recorded.
jstring FakeJni::newString(std::u16string_view text) {
  auto o = std::make_unique<Object>();
  o->kind = Kind::String;
  o->text = text;
  return reinterpret_cast<jstring>(add(std::move(o)));
}

jstring FakeJni::newString(std::string_view ascii) {
  // Each char is widened by itself, so the text must be ASCII.
  return newString(std::u16string(ascii.begin(), ascii.end()));
}

// Takes raw bytes whose number should be a multiple of the element size; the typed functions below
// make sure of that through rawBytes.
jarray FakeJni::newArray(char type, std::vector<std::uint8_t> bytes) {
  auto o = std::make_unique<Object>();
  o->kind = Kind::Array;
  o->elementType = type;
  o->data = std::move(bytes);
  return reinterpret_cast<jarray>(add(std::move(o)));
}

jbyteArray FakeJni::newByteArray(std::vector<std::uint8_t> bytes) {
  return static_cast<jbyteArray>(newArray('B', std::move(bytes)));
}
jbyteArray FakeJni::newByteArray(std::size_t length, std::uint8_t fill) {
  return newByteArray(std::vector<std::uint8_t>(length, fill));
}
jbooleanArray FakeJni::newBooleanArray(std::vector<jboolean> values) {
  return static_cast<jbooleanArray>(newArray('Z', rawBytes(values)));
}
jcharArray FakeJni::newCharArray(std::vector<jchar> values) {
  return static_cast<jcharArray>(newArray('C', rawBytes(values)));
}
jintArray FakeJni::newIntArray(std::vector<jint> values) {
  return static_cast<jintArray>(newArray('I', rawBytes(values)));
}
jlongArray FakeJni::newLongArray(std::vector<jlong> values) {
  return static_cast<jlongArray>(newArray('J', rawBytes(values)));
}

// Test-side access: it casts without resolve(), so it records nothing, and the reference must be
// the array itself rather than a global reference to it. It shows what has been written back, not
// changes still in a pinned copy.
std::vector<std::uint8_t> FakeJni::bytes(jarray array) const {
  return reinterpret_cast<const Object*>(array)->data;
}

std::vector<jint> FakeJni::ints(jintArray array) const {
  const auto& data = reinterpret_cast<const Object*>(array)->data;
  std::vector<jint> values(data.size() / sizeof(jint));
  if (!values.empty()) std::memcpy(values.data(), data.data(), data.size());
  return values;
}

std::vector<jlong> FakeJni::longs(jlongArray array) const {
  const auto& data = reinterpret_cast<const Object*>(array)->data;
  std::vector<jlong> values(data.size() / sizeof(jlong));
  if (!values.empty()) std::memcpy(values.data(), data.data(), data.size());
  return values;
}

jobjectArray FakeJni::newObjectArray(std::size_t length) {
  auto o = std::make_unique<Object>();
  o->kind = Kind::ObjectArray;
  // All elements start as null, as in a new Java array.
  o->elements.assign(length, nullptr);
  return reinterpret_cast<jobjectArray>(add(std::move(o)));
}

// A null element becomes nullopt, which keeps it distinct from an empty string. The elements are
// expected to be strings.
std::vector<std::optional<std::u16string>> FakeJni::texts(jobjectArray array) const {
  std::vector<std::optional<std::u16string>> values;
  for (const Object* element : reinterpret_cast<const Object*>(array)->elements) {
    values.push_back(element != nullptr ? std::optional(element->text) : std::nullopt);
  }
  return values;
}

std::u16string FakeJni::text(jstring string) const {
  return reinterpret_cast<const Object*>(string)->text;
}

jclass FakeJni::newClass(std::string name) {
  auto o = std::make_unique<Object>();
  o->kind = Kind::Class;
  o->className = std::move(name);
  return reinterpret_cast<jclass>(add(std::move(o)));
}

// Registers what GetMethodID can find. The signature must be a full descriptor with parentheses,
// as callInt reads the argument types from it.
void FakeJni::addIntMethod(jclass clazz, std::string name, std::string signature,
                           IntMethod body) {
  methods_.push_back(std::make_unique<Method>(
      Method{reinterpret_cast<Object*>(clazz), std::move(name), std::move(signature),
             std::move(body)}));
}

jobject FakeJni::newObject(jclass clazz) {
  auto o = std::make_unique<Object>();
  o->kind = Kind::Instance;
  // Kept so that callInt can refuse a method that belongs to another class.
  o->clazz = reinterpret_cast<Object*>(clazz);
  return reinterpret_cast<jobject>(add(std::move(o)));
}

// A view of the native's own memory, valid only as long as the native keeps it alive.
std::span<std::uint8_t> FakeJni::directBufferBytes(jobject buffer) const {
  const auto* o = reinterpret_cast<const Object*>(buffer);
  return {static_cast<std::uint8_t*>(o->address), static_cast<std::size_t>(o->capacity)};
}

// Can be called from a method body registered with addIntMethod, so that the native returns from
// the Java call with an exception pending.
void FakeJni::throwException(std::string className) { pending_ = std::move(className); }

// Lists unreleased characters, pins still open, including those released only with JNI_COMMIT, and
// undeleted references made by the native.
std::vector<std::string> FakeJni::leaks() const {
  std::vector<std::string> held;
  for (const auto& [chars, h] : heldChars_) {
    held.push_back(std::string(h.utf ? "UTF-8 characters" : "characters") + " of a string");
  }
  for (const auto& [data, pin] : pins_) {
    held.push_back("critical pin of an array of " + std::to_string(pin.array->data.size()) +
                   " bytes");
  }
  for (const auto& o : objects_) {
    // Strings are left out: they are local references, which a real VM frees when the native
    // method returns.
    if (o->createdByNative && !o->deleted && o->kind != Kind::String) {
      held.push_back(o->kind == Kind::GlobalRef ? "global reference" : "direct buffer reference");
    }
  }
  return held;
}

}  // namespace fakejni
