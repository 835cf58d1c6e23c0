// Hosts the agent's Java core in this process through the JNI invocation interface of a
// Java runtime's jvm.dll.
#pragma once

#include <windows.h>

#include <jni.h>

#include <functional>
#include <string>
#include <vector>

#include "text.h"

namespace agentsvc {

class ShutdownNotificationListener {
public:
  virtual void shutdownNotification() = 0;

protected:
  ~ShutdownNotificationListener() = default;
};

class JavaInvoker {
public:
  using Callback = std::function<void(const std::string&)>;

  explicit JavaInvoker(const std::string& mainClassWithDots);
  virtual ~JavaInvoker();
  JavaInvoker(const JavaInvoker&) = delete;
  JavaInvoker& operator=(const JavaInvoker&) = delete;

  // The class path, the library path and the options are text in the ANSI code page, the
  // encoding in which the VM reads them (see pathForJava).
  void SetMaxHeapMb(int megabytes) { maxHeapMb_ = megabytes; }
  void SetClassPath(const std::string& classPath) { classPath_ = classPath; }
  void SetLibraryPath(const std::string& libraryPath) { libraryPath_ = libraryPath; }
  void AddVmOption(const std::string& option) { extraOptions_.push_back(option); }
  void SetJREHome(const std::wstring& jreHome) { JREHome_ = jreHome; }
  const std::wstring& JREHome() const { return JREHome_; }

  // An empty function restores the default (the text on standard output).
  void SetErrorCallback(Callback callback);
  void SetMessageCallback(Callback callback);

  // What main's first argument is: the program's path (the debug mode), given to Java as
  // pathForJava gives a path, or text like the others (the service's name).
  enum class FirstArgument { Text, ProgramPath };

  // Creates the VM and runs the main class's main(String[]) on this thread; true only
  // when main returned without a pending Java exception. The texts of argv are UTF-8; main
  // receives them in the ANSI code page as textForJava gives them, the program's path as
  // pathForJava gives it.
  bool Invoke(int argc, char** argv, FirstArgument first = FirstArgument::Text);

  // Calls the main class's static Stop() on this thread.
  void StopJava();

  // Lets the Java core tell `listener` that it has stopped: registers the native
  // shutdownNotification(long) and hands the core the listener's address.
  void RegisterShutdownHook(ShutdownNotificationListener* listener);

  static std::string DetermineVmType(const std::wstring& jreHome);
  std::wstring MakeVmDllString() const;

  // jvm.dll's path, made from JREHome (which must be set) and the VM type on first use.
  const std::wstring& VmDllPath();
  // That path in full, in the form by which jvm.dll is loaded. The VM works out its home, and
  // from it its boot class and library paths and where it loads its own libraries and
  // modules from, from jvm.dll's GetModuleFileNameA, which gives back the name it was loaded
  // by in the ANSI code page. So it is loaded by a name that code page holds exactly and that
  // has no ";" (its short name where the long one does not serve); a form that is not exact
  // would have the VM take another folder's files for its own, and no VM is created from it.
  AnsiPath VmDllForm();

private:
  using CreateJavaVmFunction = jint(JNICALL*)(JavaVM**, void**, void*);

  // Adds the bin folder of `vmDllLoadPath`, the form jvm.dll is loaded by, to PATH.
  void AdjustPath(const std::wstring& vmDllLoadPath) const;
  // On failure, `failure` says which library could not be loaded, with the system's error.
  HMODULE LoadVmDll(const std::wstring& vmDllPath, std::string& failure) const;
  bool LoadJniFunctions(const std::wstring& path, std::string& failure);
  JNIEnv* currentEnv() const;

  std::vector<std::string> extraOptions_;
  std::string classPath_;
  std::string mainClass_;
  std::string VmType_;
  std::wstring vmDllPath_;
  std::string libraryPath_;
  std::wstring JREHome_;
  jclass mainClassRef_ = nullptr;
  int maxHeapMb_ = 256;
  JavaVM* javaVm_ = nullptr;
  Callback errorCallback_;
  Callback messageCallback_;
  CreateJavaVmFunction createJavaVm_ = nullptr;
  ShutdownNotificationListener* registeredListener_ = nullptr;
};

// `path` for the Java VM, as ansiPathOf gives it for `use`. A short name given is reported
// through `onMessage`, a path without an exact form through `onError`, each with the path
// as it is.
AnsiPath pathForJava(const std::wstring& path, PathUse use, const JavaInvoker::Callback& onMessage,
                     const JavaInvoker::Callback& onError);

// `text` (no path) for the Java VM, in the ANSI code page; a text the code page cannot hold
// exactly is reported through `onError`.
std::string textForJava(const std::wstring& text, const JavaInvoker::Callback& onError);

// How the libraries that jvm.dll imports are searched for: by the LOAD_LIBRARY_SEARCH_*
// flags where the system has them (AddDllDirectory: Windows 8 on, Windows 7 with
// KB2533623), else by LOAD_WITH_ALTERED_SEARCH_PATH.
enum class DllSearch { SearchFlags, AlteredSearchPath };
DllSearch dllSearchOfThisSystem();

// The library at `path` (a full path), the libraries it imports searched for in its own
// folder, then in `binFolder`, then in System32 (with AlteredSearchPath: then also the
// Windows folder and PATH), never in the current folder. The DLL directory is reset
// afterwards; the thread's last error is the load's.
HMODULE loadFromRuntime(const std::wstring& path, const std::wstring& binFolder, DllSearch search);

// The address that the Java core hands back to shutdownNotification must be the one this
// process handed out; any other value is ignored.
void acceptShutdownListener(ShutdownNotificationListener* listener);
void forgetShutdownListener(ShutdownNotificationListener* listener);

}  // namespace agentsvc

extern "C" JNIEXPORT void JNICALL Java_com_tobrin_agentservice_Start_shutdownNotification(JNIEnv* env, jclass cls,
                                                                                        jlong listener);
