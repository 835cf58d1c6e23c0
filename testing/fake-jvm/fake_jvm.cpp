// A stand-in for a Java runtime's jvm.dll, for the service host's tests.
//
// It hosts no Java: JNI_CreateJavaVM hands out a JavaVM and a JNIEnv that know just the
// calls a host makes to run a main class (find it, call its static main, Stop and
// addShutdownNotificationHook, register its native shutdownNotification) and fail loudly
// on every other call. What happens is appended to a record file, one event per line:
//
//   create | path <PATH> | runtime-library <path> | module-ansi <name> | option <text>
//   findclass <name> | main-arg <text> | main | register <name> <sig> | hook <address>
//   notify <address> | stop | destroy | unexpected <slot>
//
// PATH and the path of the runtime library (the fakecrt.dll the system loaded for this
// DLL's import) are the system's UTF-16 in UTF-8. module-ansi is this DLL's own name as
// GetModuleFileNameA gives it, the bytes from which a real VM works out its home (and so
// where it loads its own libraries and modules from). Every other text has exactly the
// bytes the host handed over, which a real VM reads in the ANSI code page.
//
// The test scripts it through VM options of its own (unknown to a real VM):
//   -Dfake.jvm.record=<file>         where to append the record (read, as a VM reads
//                                    every option, in the ANSI code page)
//   -Dfake.jvm.fail=<step>           create | main | stop; "nohook" hides addShutdownNotificationHook
//   -Dfake.jvm.notify=<when>         hook | stop: the core reports its own end from a thread
//                                    of its own, after the hook is added or when Stop is called
//   -Dfake.jvm.notify.delay=<ms>     wait before that report
//   -Dfake.jvm.notify.address=<n>    report this address instead of the one handed over
//   -Dfake.jvm.class=<name>          the main class it knows (slash form; default the agent's)
#include <windows.h>

// This library is the VM side of the invocation interface: it exports what jni.h imports.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unexpected_jni_calls.h"

extern "C" __declspec(dllimport) const char* fakeRuntimeLibraryName();

namespace {

struct FakeObject {
  enum class Kind { Class, String, ByteArray, ObjectArray } kind;
  std::string text;                   // class name, string or byte content
  std::vector<FakeObject*> elements;  // object array
};

struct MethodToken {
  const char* name;
};
MethodToken kMain{"main"}, kStop{"Stop"}, kAddHook{"addShutdownNotificationHook"}, kStringInit{"<init>"};

using NotificationFunction = void(JNICALL*)(JNIEnv*, jclass, jlong);

struct Script {
  std::string recordPath;
  std::string fail;
  std::string notifyWhen;
  int notifyDelayMs = 0;
  bool notifyAddressGiven = false;
  jlong notifyAddress = 0;
  std::string mainClass = "com/tobrin/agentservice/Start";
};

std::mutex g_mutex;
Script g_script;
bool g_created = false;
bool g_exceptionPending = false;
std::deque<FakeObject> g_objects;  // stable addresses for every handed-out reference
FakeObject* g_mainClass = nullptr;
FakeObject* g_stringClass = nullptr;
std::atomic<NotificationFunction> g_notification{nullptr};
std::atomic<jlong> g_hookAddress{0};

JNINativeInterface_ g_envTable;
JNIInvokeInterface_ g_vmTable;
JNIEnv_ g_env;
JavaVM_ g_vm;

std::wstring fromAnsi(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf8Of(const std::wstring& value) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), length, nullptr, nullptr);
  return text;
}

// The process's PATH as the runtime and the processes it starts would see it.
std::string pathVariable() {
  std::wstring value(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  value.resize(GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
  return utf8Of(value);
}

// Where the library this DLL imports was loaded from.
std::string runtimeLibraryPath() {
  fakeRuntimeLibraryName();  // the import the system resolved when it loaded this DLL
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(GetModuleHandleW(L"fakecrt.dll"), path, MAX_PATH * 4);
  return utf8Of(std::wstring(path, length));
}

// This DLL's own name as a real VM asks for it: through the "A" call, in the ANSI code page.
std::string moduleNameAnsi() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&moduleNameAnsi), &self);
  char name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(self, name, sizeof name);
  return std::string(name, length < sizeof name ? length : 0);
}

void record(const std::string& line) {
  std::lock_guard lock(g_mutex);
  if (g_script.recordPath.empty()) {
    return;
  }
  if (std::FILE* file = _wfopen(fromAnsi(g_script.recordPath).c_str(), L"ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

void onUnexpectedCall(const char* slot) {
  record(std::string("unexpected ") + slot);
  std::fprintf(stderr, "fake jvm: unexpected JNI call: %s\n", slot);
  std::fflush(stderr);
  std::abort();
}

FakeObject* newObject(FakeObject::Kind kind, std::string text = {}) {
  std::lock_guard lock(g_mutex);
  g_objects.push_back(FakeObject{kind, std::move(text), {}});
  return &g_objects.back();
}

FakeObject* asObject(void* reference) { return static_cast<FakeObject*>(reference); }

void notifyFromOwnThread() {
  const int delay = g_script.notifyDelayMs;
  const jlong address = g_script.notifyAddressGiven ? g_script.notifyAddress : g_hookAddress.load();
  std::thread([delay, address] {
    if (delay > 0) {
      Sleep(delay);
    }
    NotificationFunction function = g_notification.load();
    record("notify " + std::to_string(address));
    if (function != nullptr) {
      function(&g_env, reinterpret_cast<jclass>(g_mainClass), address);
    }
  }).detach();
}

// --- JNIEnv functions the host may use -------------------------------------------------

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  record(std::string("findclass ") + name);
  if (std::string(name) == "java/lang/String") {
    return reinterpret_cast<jclass>(g_stringClass);
  }
  if (g_mainClass != nullptr && g_mainClass->text == name) {
    return reinterpret_cast<jclass>(g_mainClass);
  }
  g_exceptionPending = true;  // NoClassDefFoundError
  return nullptr;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* signature) {
  if (asObject(cls) == g_mainClass) {
    const std::string n = name, s = signature;
    if (n == "main" && s == "([Ljava/lang/String;)V") return reinterpret_cast<jmethodID>(&kMain);
    if (n == "Stop" && s == "()V") return reinterpret_cast<jmethodID>(&kStop);
    if (n == "addShutdownNotificationHook" && s == "(J)V" && g_script.fail != "nohook")
      return reinterpret_cast<jmethodID>(&kAddHook);
  }
  g_exceptionPending = true;  // NoSuchMethodError
  return nullptr;
}

jmethodID JNICALL GetMethodID(JNIEnv*, jclass cls, const char* name, const char* signature) {
  if (asObject(cls) == g_stringClass && std::string(name) == "<init>" && std::string(signature) == "([B)V") {
    return reinterpret_cast<jmethodID>(&kStringInit);
  }
  g_exceptionPending = true;
  return nullptr;
}

void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID method, std::va_list args) {
  if (asObject(cls) != g_mainClass) {
    onUnexpectedCall("CallStaticVoidMethod on another class");
  }
  auto* token = reinterpret_cast<MethodToken*>(method);
  if (token == &kMain) {
    FakeObject* array = asObject(va_arg(args, jobjectArray));
    for (FakeObject* element : array->elements) {
      record("main-arg " + (element != nullptr ? element->text : std::string("<null>")));
    }
    record("main");
    if (g_script.fail == "main") g_exceptionPending = true;
  } else if (token == &kStop) {
    record("stop");
    if (g_script.notifyWhen == "stop") notifyFromOwnThread();
    if (g_script.fail == "stop") g_exceptionPending = true;
  } else if (token == &kAddHook) {
    const jlong address = va_arg(args, jlong);
    g_hookAddress.store(address);
    record("hook " + std::to_string(address));
    if (g_script.notifyWhen == "hook") notifyFromOwnThread();
  } else {
    onUnexpectedCall("CallStaticVoidMethod with an unknown method");
  }
}

void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID method, ...) {
  std::va_list args;
  va_start(args, method);
  CallStaticVoidMethodV(env, cls, method, args);
  va_end(args);
}

jint JNICALL RegisterNatives(JNIEnv*, jclass cls, const JNINativeMethod* methods, jint count) {
  for (jint i = 0; i < count; ++i) {
    record(std::string("register ") + methods[i].name + " " + methods[i].signature);
    if (asObject(cls) == g_mainClass && std::string(methods[i].name) == "shutdownNotification" &&
        std::string(methods[i].signature) == "(J)V") {
      g_notification.store(reinterpret_cast<NotificationFunction>(methods[i].fnPtr));
    } else {
      return JNI_ERR;
    }
  }
  return JNI_OK;
}

jboolean JNICALL ExceptionCheck(JNIEnv*) { return g_exceptionPending ? JNI_TRUE : JNI_FALSE; }

void JNICALL ExceptionDescribe(JNIEnv*) {
  if (g_exceptionPending) {
    std::fprintf(stderr, "fake jvm: exception in thread \"main\"\n");
    g_exceptionPending = false;
  }
}

jbyteArray JNICALL NewByteArray(JNIEnv*, jsize length) {
  FakeObject* array = newObject(FakeObject::Kind::ByteArray);
  array->text.assign(static_cast<std::size_t>(length), '\0');
  return reinterpret_cast<jbyteArray>(array);
}

void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* bytes) {
  FakeObject* object = asObject(array);
  if (start < 0 || length < 0 || static_cast<std::size_t>(start) + length > object->text.size()) {
    g_exceptionPending = true;  // ArrayIndexOutOfBoundsException
    return;
  }
  object->text.replace(start, length, reinterpret_cast<const char*>(bytes), length);
}

jobject JNICALL NewObjectV(JNIEnv*, jclass cls, jmethodID method, std::va_list args) {
  if (asObject(cls) != g_stringClass || reinterpret_cast<MethodToken*>(method) != &kStringInit) {
    onUnexpectedCall("NewObject of another class");
  }
  FakeObject* bytes = asObject(va_arg(args, jbyteArray));
  return reinterpret_cast<jobject>(newObject(FakeObject::Kind::String, bytes->text));
}

jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID method, ...) {
  std::va_list args;
  va_start(args, method);
  jobject result = NewObjectV(env, cls, method, args);
  va_end(args);
  return result;
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass, jobject initial) {
  FakeObject* array = newObject(FakeObject::Kind::ObjectArray);
  array->elements.assign(static_cast<std::size_t>(length), asObject(initial));
  return reinterpret_cast<jobjectArray>(array);
}

void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray array, jsize index, jobject value) {
  FakeObject* object = asObject(array);
  if (index < 0 || static_cast<std::size_t>(index) >= object->elements.size()) {
    g_exceptionPending = true;
    return;
  }
  object->elements[index] = asObject(value);
}

void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}

// --- JavaVM functions -------------------------------------------------------------------

jint JNICALL GetEnv(JavaVM*, void** env, jint version) {
  if (version < JNI_VERSION_1_1 || version > JNI_VERSION_1_8) {
    *env = nullptr;
    return JNI_EVERSION;
  }
  *env = &g_env;
  return JNI_OK;
}

jint JNICALL DestroyJavaVM(JavaVM*) {
  record("destroy");
  std::lock_guard lock(g_mutex);
  g_created = false;
  return JNI_OK;
}

void setUpTables() {
  fakejni::setUnexpectedCallHandler(&onUnexpectedCall);
  fakejni::fillWithUnexpectedCalls(g_envTable);
  g_envTable.FindClass = &FindClass;
  g_envTable.GetStaticMethodID = &GetStaticMethodID;
  g_envTable.GetMethodID = &GetMethodID;
  g_envTable.CallStaticVoidMethod = &CallStaticVoidMethod;
  g_envTable.CallStaticVoidMethodV = &CallStaticVoidMethodV;
  g_envTable.RegisterNatives = &RegisterNatives;
  g_envTable.ExceptionCheck = &ExceptionCheck;
  g_envTable.ExceptionDescribe = &ExceptionDescribe;
  g_envTable.NewByteArray = &NewByteArray;
  g_envTable.SetByteArrayRegion = &SetByteArrayRegion;
  g_envTable.NewObject = &NewObject;
  g_envTable.NewObjectV = &NewObjectV;
  g_envTable.NewObjectArray = &NewObjectArray;
  g_envTable.SetObjectArrayElement = &SetObjectArrayElement;
  g_envTable.DeleteLocalRef = &DeleteLocalRef;
  g_env.functions = &g_envTable;

  fakejni::fillWithUnexpectedCalls(g_vmTable);
  g_vmTable.GetEnv = &GetEnv;
  g_vmTable.DestroyJavaVM = &DestroyJavaVM;
  g_vm.functions = &g_vmTable;
}

bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
  const std::string p = prefix;
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

Script scriptOf(const JavaVMInitArgs& args) {
  Script script;
  std::string value;
  for (jint i = 0; i < args.nOptions; ++i) {
    const std::string option = args.options[i].optionString;
    if (startsWith(option, "-Dfake.jvm.record=", value)) script.recordPath = value;
    else if (startsWith(option, "-Dfake.jvm.fail=", value)) script.fail = value;
    else if (startsWith(option, "-Dfake.jvm.class=", value)) script.mainClass = value;
    else if (startsWith(option, "-Dfake.jvm.notify=", value)) script.notifyWhen = value;
    else if (startsWith(option, "-Dfake.jvm.notify.delay=", value)) script.notifyDelayMs = std::atoi(value.c_str());
    else if (startsWith(option, "-Dfake.jvm.notify.address=", value)) {
      script.notifyAddressGiven = true;
      script.notifyAddress = std::strtoll(value.c_str(), nullptr, 10);
    }
  }
  return script;
}

}  // namespace

extern "C" {

__declspec(dllexport) jint JNICALL JNI_GetDefaultJavaVMInitArgs(void*) { return JNI_ERR; }

__declspec(dllexport) jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* initArgs) {
  const auto& args = *static_cast<JavaVMInitArgs*>(initArgs);
  {
    std::lock_guard lock(g_mutex);
    if (g_created) {
      return JNI_EEXIST;  // one VM per process, as with a real runtime
    }
    g_script = scriptOf(args);
  }
  setUpTables();
  record("create");
  record("path " + pathVariable());
  record("runtime-library " + runtimeLibraryPath());
  record("module-ansi " + moduleNameAnsi());
  char line[64];
  std::snprintf(line, sizeof line, "version 0x%08lx ignoreUnrecognized %d", static_cast<long>(args.version),
                static_cast<int>(args.ignoreUnrecognized));
  record(line);
  for (jint i = 0; i < args.nOptions; ++i) {
    record(std::string("option ") + args.options[i].optionString);
  }
  if (g_script.fail == "create") {
    return JNI_ERR;
  }
  g_exceptionPending = false;
  g_notification.store(nullptr);
  g_hookAddress.store(0);
  g_stringClass = newObject(FakeObject::Kind::Class, "java/lang/String");
  g_mainClass = newObject(FakeObject::Kind::Class, g_script.mainClass);
  {
    std::lock_guard lock(g_mutex);
    g_created = true;
  }
  *vm = &g_vm;
  *env = &g_env;
  return JNI_OK;
}

}  // extern "C"
