/*
 * Loads a Java runtime into this process, runs a main class in it, and lets the process ask Java
 * to stop or hear of its shutdown. Invoke builds the VM options, finds and loads jvm.dll, creates
 * the VM and calls main; StopJava and RegisterShutdownHook work only once that has found the main
 * class. Paths stay in UTF-16 until they must go to Java as ANSI text, where anything that cannot
 * be passed exactly is reported. The shutdown notice comes back through a native function that
 * compares Java's number with one process-wide listener slot.
 */
#include <windows.h>

#include "java_invoker.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/invoker_settings.h"
#include "text.h"

namespace agentsvc {

namespace {

// One slot for the whole process: a later registration replaces the earlier listener. It is atomic
// because the notification may arrive on a different thread from the one that registers or
// forgets.
std::atomic<ShutdownNotificationListener*> g_acceptedListener{nullptr};

void writeToStdout(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The path with its last component removed; a path without a separator stays as it is.
std::wstring parentOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(0, separator);
}

// Two levels up from the DLL: C:\jre\bin\server\jvm.dll gives C:\jre\bin.
std::wstring binFolderOf(const std::wstring& vmDllPath) { return parentOf(parentOf(vmDllPath)); }

// "<code> (0x<code>): <the system's text>", without the text's closing line break.
std::string codeAndTextOf(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to the pointer. On failure `text` stays null, the reason is empty, and
  // LocalFree accepts the null.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = text != nullptr ? utf8Of(text) : std::string();
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  // The longest result, "4294967295 (0xffffffff): ", takes 25 characters and a terminator, so 32
  // is enough. Code 126 gives "126 (0x7e): ".
  char number[32];
  std::snprintf(number, sizeof number, "%lu (0x%lx): ", code, code);
  return number + reason;
}

// The thread's last error after `path` could not be loaded: printed for the console, and
// returned for the log ("<path>: error <code> (0x<code>): <text>"), since a service has no
// console.
std::string loadFailure(const std::string& path) {
  // Read before anything is printed here, since later calls may overwrite the thread's last error.
  const std::string error = codeAndTextOf(GetLastError());
  std::printf("Error %s\n", error.c_str());
  return path + ": error " + error;
}

// The Java side makes the string with String(byte[]), which decodes the bytes in the
// platform's default charset: the ANSI code page.
jstring newJavaString(JNIEnv* env, const std::string& text) {
  const jsize length = static_cast<jsize>(text.size());
  jbyteArray bytes = env->NewByteArray(length);
  if (bytes == nullptr) {
    return nullptr;
  }
  env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(text.data()));
  jstring result = nullptr;
  // JNI does not allow lookups or object creation while an exception is pending, so each step runs
  // only if the one before succeeded. A null result means the string was not made, usually with a
  // Java exception left pending.
  if (!env->ExceptionCheck()) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass != nullptr) {
      jmethodID constructor = env->GetMethodID(stringClass, "<init>", "([B)V");
      if (constructor != nullptr) {
        result = static_cast<jstring>(env->NewObject(stringClass, constructor, bytes));
      }
      env->DeleteLocalRef(stringClass);
    }
  }
  env->DeleteLocalRef(bytes);
  return result;
}

jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::string>& texts) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) {
    return nullptr;
  }
  const auto count = static_cast<jsize>(texts.size());
  jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (array == nullptr) {
    return nullptr;
  }
  for (jsize i = 0; i < count; ++i) {
    jstring element = newJavaString(env, texts[static_cast<std::size_t>(i)]);
    env->SetObjectArrayElement(array, i, element);
    if (element != nullptr) {
      // Freed on each turn so that a long argument list does not pile up local references; the
      // array keeps its elements alive.
      env->DeleteLocalRef(element);
    }
  }
  return array;
}

// jvm.dll's searches need a full path; a relative working folder gives a relative one.
std::wstring fullPathOf(const std::wstring& path) {
  // With no buffer the call returns the size including the terminator; on success the second call
  // returns the length without it: 5, then 4, for C:\a. A second result of `needed` or more means
  // the path grew in between, for instance through a changed working folder, and the input is
  // returned as it was.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return path;
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return path;
  }
  full.resize(length);
  return full;
}

}  // namespace

// Reports what happened to the path but does not stop: the result is returned even when it is not
// exact, and the caller decides by exact() whether to go on. An exact path that needed no short
// name passes without a message.
AnsiPath pathForJava(const std::wstring& path, PathUse use, const JavaInvoker::Callback& onMessage,
                     const JavaInvoker::Callback& onError) {
  AnsiPath ansi = ansiPathOf(path, use);
  if (ansi.form == AnsiPath::Form::ShortName) {
    onMessage(utf8Of(path) + " is given to Java by its short name " + ansi.text);
  } else if (!ansi.exact()) {
    onError(utf8Of(path) + " cannot be given to Java as it is: " + whyNotExact(ansi.form));
  }
  return ansi;
}

std::string textForJava(const std::wstring& text, const JavaInvoker::Callback& onError) {
  AnsiText ansi = ansiOf(text);
  if (!ansi.exact) {
    onError(utf8Of(text) + " cannot be given to Java as it is: it holds characters outside the ANSI code page");
  }
  return std::move(ansi.text);
}

DllSearch dllSearchOfThisSystem() {
  // AddDllDirectory came to Windows together with the search flags, so its presence in kernel32
  // shows that LoadLibraryExW accepts them. The answer is found once and kept.
  static const DllSearch search = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr
                                      ? DllSearch::SearchFlags
                                      : DllSearch::AlteredSearchPath;
  return search;
}

// Never in the current folder or along PATH (with the search flags), where a library of the
// same name placed by anyone who may write there would be loaded into this process, and
// never an older copy in System32 before the runtime's own. A system without the flags
// refuses them (error 87); its altered search path, with the DLL directory set, takes the
// DLL's folder, the DLL directory and System32 before the rest and leaves out the current
// folder, but keeps PATH at its end.
HMODULE loadFromRuntime(const std::wstring& path, const std::wstring& binFolder, DllSearch search) {
  // The DLL directory is a setting of the whole process, so it is set just for this load and put
  // back to the default right after. LOAD_LIBRARY_SEARCH_USER_DIRS is the flag that takes it into
  // account.
  SetDllDirectoryW(binFolder.c_str());
  const DWORD flags = search == DllSearch::SearchFlags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                                             LOAD_LIBRARY_SEARCH_USER_DIRS |
                                                             LOAD_LIBRARY_SEARCH_SYSTEM32
                                                       : LOAD_WITH_ALTERED_SEARCH_PATH;
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, flags);
  // Saved across the reset, which may change it: LoadVmDll chooses its workaround by this code.
  const DWORD error = GetLastError();
  SetDllDirectoryW(nullptr);
  SetLastError(error);
  return library;
}

void acceptShutdownListener(ShutdownNotificationListener* listener) { g_acceptedListener.store(listener); }

void forgetShutdownListener(ShutdownNotificationListener* listener) {
  // Clears the slot only if it still holds this listener, so an invoker being destroyed does not
  // remove one that another has registered since.
  g_acceptedListener.compare_exchange_strong(listener, nullptr);
}

// FindClass wants slashes, so com.example.Main becomes com/example/Main. Setting both callbacks to
// null installs the stdout writers, which leaves neither empty.
JavaInvoker::JavaInvoker(const std::string& mainClassWithDots) : mainClass_(mainClassWithDots) {
  for (char& c : mainClass_) {
    if (c == '.') {
      c = '/';
    }
  }
  SetErrorCallback(nullptr);
  SetMessageCallback(nullptr);
}

JavaInvoker::~JavaInvoker() {
  if (registeredListener_ != nullptr) {
    // Forgotten before the VM is destroyed: DestroyJavaVM runs Java's shutdown hooks, and a notice
    // for this listener arriving then no longer matches the slot.
    forgetShutdownListener(registeredListener_);
  }
  if (javaVm_ != nullptr) {
    javaVm_->DestroyJavaVM();
  }
}

void JavaInvoker::SetErrorCallback(Callback callback) {
  errorCallback_ = callback ? std::move(callback) : Callback(&writeToStdout);
}

void JavaInvoker::SetMessageCallback(Callback callback) {
  messageCallback_ = callback ? std::move(callback) : Callback(&writeToStdout);
}

std::string JavaInvoker::DetermineVmType(const std::wstring& jreHome) {
  const std::wstring serverDll = jreHome + L"\\bin\\" + L"server" + L"\\jvm.dll";
  // Only the server DLL is looked for. "client" is the answer whenever it is absent, without a
  // check that a client DLL exists.
  return GetFileAttributesW(serverDll.c_str()) != INVALID_FILE_ATTRIBUTES ? "server" : "client";
}

// Both failures go to the error callback before the throw, so the text is reported even if the
// exception is handled elsewhere. VmDllPath fills in the VM type first, which leaves an empty JRE
// home as the case that can throw through it.
std::wstring JavaInvoker::MakeVmDllString() const {
  if (JREHome_.empty()) {
    const std::string text = "JavaInvoker::MakeVmDllString(): JREHome may not be empty";
    errorCallback_(text);
    throw std::invalid_argument(text);
  }
  if (VmType_.empty()) {
    const std::string text = "JavaInvoker::MakeVmDllString(): VmType may not be empty";
    errorCallback_(text);
    throw std::invalid_argument(text);
  }
  return JREHome_ + L"\\bin\\" + fromUtf8(VmType_) + L"\\jvm.dll";
}

// Works out only what is still empty, so a type or path already present is kept. The type has to
// come first because the path contains it.
const std::wstring& JavaInvoker::VmDllPath() {
  if (VmType_.empty()) {
    VmType_ = DetermineVmType(JREHome_);
  }
  if (vmDllPath_.empty()) {
    vmDllPath_ = MakeVmDllString();
  }
  return vmDllPath_;
}

// Made absolute before conversion, so the form that is tested is the form that is loaded. InAList
// is asked for because the bin folder derived from it goes into PATH.
AnsiPath JavaInvoker::VmDllForm() { return ansiPathOf(fullPathOf(VmDllPath()), PathUse::InAList); }

bool JavaInvoker::Invoke(int argc, char** argv, FirstArgument first) {
  std::vector<std::string> optionTexts;
  std::vector<JavaVMOption> options;
  try {
    optionTexts = vmOptionList(classPath_, libraryPath_, maxHeapMb_, extraOptions_);
    options.resize(optionTexts.size());
  } catch (const std::bad_alloc&) {
    errorCallback_("Failed to allocate option memory");
    return false;
  }
  for (std::size_t i = 0; i < optionTexts.size(); ++i) {
    // The options point straight into the strings of `optionTexts`, so that vector must stay
    // unchanged until the VM has been created. The cast is needed because JNI declares the field
    // as a non-const char*.
    options[i].optionString = const_cast<char*>(optionTexts[i].c_str());
    options[i].extraInfo = nullptr;
  }

  // Checked ahead of VmDllPath, which could otherwise throw where Invoke is meant to return false.
  if (JREHome_.empty()) {
    errorCallback_("Could not find JRE home");
    return false;
  }
  VmDllPath();
  std::printf("VM DLL = %s\n", utf8Of(vmDllPath_).c_str());
  std::wstring home = vmDllPath_;
  // Used for the printed line only: D:\jre\bin\server\jvm.dll is shown as D:\jre. A DLL path
  // without this tail is printed whole.
  const std::wstring tail = L"\\bin\\" + fromUtf8(VmType_) + L"\\jvm.dll";
  if (const std::size_t at = home.find(tail); at != std::wstring::npos) {
    home.erase(at, tail.size());
  }
  std::printf("JRE HOME = %s\n", utf8Of(home).c_str());

  JavaVMInitArgs initArgs;
  initArgs.version = JNI_VERSION_1_4;
  initArgs.nOptions = static_cast<jint>(options.size());
  initArgs.options = options.data();
  // Lets the VM skip -X options it does not know instead of refusing to start.
  initArgs.ignoreUnrecognized = JNI_TRUE;
  std::printf("VM arguments:\n");
  for (const std::string& option : optionTexts) {
    std::printf("%s\n", utf8Of(fromAnsi(option)).c_str());
  }
  std::fflush(stdout);

  const AnsiPath vmDll = VmDllForm();
  std::string failure;
  bool loaded = false;
  if (!vmDll.exact()) {
    failure = utf8Of(vmDllPath_) + " cannot be given to Java as it is: " + whyNotExact(vmDll.form);
  } else {
    loaded = LoadJniFunctions(fromAnsi(vmDll.text), failure);
  }
  if (!loaded) {
    errorCallback_("Could not load JVM dll functions: " + failure);
    std::printf("Could not load JVM dll functions\n");
    return false;
  }
  JNIEnv* env = nullptr;
  if (createJavaVm_(&javaVm_, reinterpret_cast<void**>(&env), &initArgs) != 0) {
    // Reset so that neither the destructor nor currentEnv uses a VM that was never created.
    javaVm_ = nullptr;
    errorCallback_("Could not create java VM");
    std::printf("Could not create java VM\n");
    return false;
  }

  mainClassRef_ = env->FindClass(mainClass_.c_str());
  if (mainClassRef_ == nullptr) {
    errorCallback_("Exception occurred while searching for main class");
    env->ExceptionDescribe();
    return false;
  }
  jmethodID mainMethod = env->GetStaticMethodID(mainClassRef_, "main", "([Ljava/lang/String;)V");
  if (mainMethod != nullptr) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) {
      const std::wstring argument = fromUtf8(argv[i]);
      // Only the first argument can be a path, and only if the caller says so; it may then fall
      // back to its short name. The others are plain text, for which no such substitute exists.
      texts.push_back(i == 0 && first == FirstArgument::ProgramPath
                          ? pathForJava(argument, PathUse::Alone, messageCallback_, errorCallback_).text
                          : textForJava(argument, errorCallback_));
    }
    jobjectArray arguments = newJavaStringArray(env, texts);
    // Returns only when main does, so Invoke occupies its thread for that long.
    env->CallStaticVoidMethod(mainClassRef_, mainMethod, arguments);
  }
  // A missing main leaves a Java exception pending as well, so one branch describes both cases.
  if (mainMethod == nullptr || env->ExceptionCheck()) {
    errorCallback_("Exception occurred while invokin main method");
    env->ExceptionDescribe();
    return false;
  }
  return true;
}

// Yields null before Invoke has found the main class and on a thread not attached to the VM, since
// GetEnv does not attach it. StopJava and RegisterShutdownHook then do nothing.
JNIEnv* JavaInvoker::currentEnv() const {
  if (mainClassRef_ == nullptr || javaVm_ == nullptr) {
    return nullptr;
  }
  JNIEnv* env = nullptr;
  if (javaVm_->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) {
    return nullptr;
  }
  return env;
}

void JavaInvoker::StopJava() {
  JNIEnv* env = currentEnv();
  if (env == nullptr) {
    return;
  }
  jmethodID stop = env->GetStaticMethodID(mainClassRef_, "Stop", "()V");
  if (stop != nullptr) {
    env->CallStaticVoidMethod(mainClassRef_, stop);
  }
}

void JavaInvoker::RegisterShutdownHook(ShutdownNotificationListener* listener) {
  JNIEnv* env = currentEnv();
  if (env == nullptr) {
    return;
  }
  JNINativeMethod native;
  native.name = const_cast<char*>("shutdownNotification");
  native.signature = const_cast<char*>("(J)V");
  native.fnPtr = reinterpret_cast<void*>(&Java_com_tobrin_agentservice_Start_shutdownNotification);
  // The order matters: the native function is bound, then the listener accepted, and the hook
  // added last, so a notice cannot arrive before there is something to receive it. If binding
  // fails, the slot is left as it was.
  if (env->RegisterNatives(mainClassRef_, &native, 1) != 0) {
    errorCallback_("Error registering shutdown notification callback");
    return;
  }
  acceptShutdownListener(listener);
  // Remembered so that the destructor can give up the slot.
  registeredListener_ = listener;
  jmethodID addHook = env->GetStaticMethodID(mainClassRef_, "addShutdownNotificationHook", "(J)V");
  if (addHook != nullptr) {
    // Java gets the address as a plain number and hands it back in the notice, where it is
    // compared with the slot.
    env->CallStaticVoidMethod(mainClassRef_, addHook, static_cast<jlong>(reinterpret_cast<std::intptr_t>(listener)));
    messageCallback_("Registered shutdown notification callback");
  }
  if (env->ExceptionCheck()) {
    errorCallback_("Error adding shutdown notification hook");
  }
}

// PATH is read and written in UTF-16: through the ANSI calls an entry named outside the
// code page would reach the Java core and its children as a look-alike. The runtime's bin
// folder goes in by the form jvm.dll was loaded by, which holds no ";" that would cut it.
void JavaInvoker::AdjustPath(const std::wstring& vmDllLoadPath) const {
  const std::wstring binFolder = binFolderOf(vmDllLoadPath);
  const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      std::printf("PATH environment variable does not exist.\n");
      return;
    }
  }
  std::wstring path(needed, L'\0');
  if (needed != 0) {
    const DWORD length = GetEnvironmentVariableW(L"PATH", path.data(), needed);
    // Cuts off the terminator counted in `needed`. Left in, it would end the string before the
    // folder appended below.
    path.resize(length < needed ? length : 0);
  }
  // Added at the end, so entries already in PATH are still found first.
  const std::wstring adjusted = path + L";" + binFolder;
  if (!SetEnvironmentVariableW(L"PATH", adjusted.c_str())) {
    std::printf("Error adjusting the path.\n");
  }
}

HMODULE JavaInvoker::LoadVmDll(const std::wstring& vmDllPath, std::string& failure) const {
  const std::string shown = utf8Of(vmDllPath);
  const std::wstring path = fullPathOf(vmDllPath);
  const std::wstring binFolder = binFolderOf(path);
  const DllSearch search = dllSearchOfThisSystem();
  HMODULE library = loadFromRuntime(path, binFolder, search);
  if (library != nullptr) {
    std::printf("Loaded %s\n", shown.c_str());
    return library;
  }
  // This code means that some DLL in the chain lacks a function another one imports. Loading the
  // runtime's own ucrtbase.dll first lets the retry bind to the copy already in the process. There
  // is one retry, and `failure` names whichever of the two DLLs did not load.
  if (GetLastError() == ERROR_PROC_NOT_FOUND) {
    const std::wstring runtimeLibrary = binFolder + L"\\ucrtbase.dll";
    std::printf("ERROR_PROC_NOT_FOUND loading %s, trying to work around this by preloading %s\n", shown.c_str(),
                utf8Of(runtimeLibrary).c_str());
    if (loadFromRuntime(runtimeLibrary, binFolder, search) != nullptr) {
      library = loadFromRuntime(path, binFolder, search);
      if (library != nullptr) {
        std::printf("Loaded %s\n", shown.c_str());
        return library;
      }
      std::printf("Error loading %s\n", shown.c_str());
      failure = loadFailure(shown);
    } else {
      const std::string shownRuntimeLibrary = utf8Of(runtimeLibrary);
      std::printf("Error loading %s\n", shownRuntimeLibrary.c_str());
      failure = loadFailure(shownRuntimeLibrary);
    }
    return nullptr;
  }
  std::printf("Error loading %s\n", shown.c_str());
  failure = loadFailure(shown);
  return nullptr;
}

bool JavaInvoker::LoadJniFunctions(const std::wstring& path, std::string& failure) {
  // PATH is extended before the load, so it already holds the bin folder when jvm.dll starts up in
  // this process.
  AdjustPath(path);
  HMODULE library = LoadVmDll(path, failure);
  if (library == nullptr) {
    return false;
  }
  createJavaVm_ = reinterpret_cast<CreateJavaVmFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "JNI_CreateJavaVM")));
  FARPROC defaultArgs = GetProcAddress(library, "JNI_GetDefaultJavaVMInitArgs");
  // JNI_GetDefaultJavaVMInitArgs is never called here; its absence just marks the DLL as unusable.
  // createJavaVm_ is cleared then, so it is not left set after a failed load.
  if (createJavaVm_ == nullptr || defaultArgs == nullptr) {
    createJavaVm_ = nullptr;
    std::printf("Error: can't find JNI interfaces in %s\n", utf8Of(path).c_str());
    failure = "can't find JNI interfaces in " + utf8Of(path);
    return false;
  }
  return true;
}

}  // namespace agentsvc

extern "C" JNIEXPORT void JNICALL Java_com_tobrin_agentservice_Start_shutdownNotification(JNIEnv*, jclass,
                                                                                        jlong listener) {
  if (listener == 0) {
    return;
  }
  agentsvc::ShutdownNotificationListener* accepted = agentsvc::g_acceptedListener.load();
  // Java's number is never turned into a pointer: it is compared with the accepted address, and
  // the call goes through the slot's own pointer. A number from a forgotten or replaced listener
  // is ignored.
  if (accepted != nullptr && reinterpret_cast<std::intptr_t>(accepted) == listener) {
    accepted->shutdownNotification();
  }
}
