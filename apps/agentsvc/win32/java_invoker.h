// Hosts the agent's Java core in this process through the JNI invocation interface of a
// Java runtime's jvm.dll.
#pragma once

#include <windows.h>

#include <jni.h>

#include <functional>
#include <string>
#include <vector>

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
  // encoding in which the VM reads them (see textForJava).
  void SetMaxHeapMb(int megabytes) { maxHeapMb_ = megabytes; }
  void SetClassPath(const std::string& classPath) { classPath_ = classPath; }
  void SetLibraryPath(const std::string& libraryPath) { libraryPath_ = libraryPath; }
  void AddVmOption(const std::string& option) { extraOptions_.push_back(option); }
  void SetJREHome(const std::wstring& jreHome) { JREHome_ = jreHome; }
  const std::wstring& JREHome() const { return JREHome_; }

  // An empty function restores the default (the text on standard output).
  void SetErrorCallback(Callback callback);
  void SetMessageCallback(Callback callback);

  // Creates the VM and runs the main class's main(String[]) on this thread; true only
  // when main returned without a pending Java exception. The texts of argv are UTF-8; main
  // receives them in the ANSI code page, each as textForJava gives it.
  bool Invoke(int argc, char** argv);

  // Calls the main class's static Stop() on this thread.
  void StopJava();

  // Lets the Java core tell `listener` that it has stopped: registers the native
  // shutdownNotification(long) and hands the core the listener's address.
  void RegisterShutdownHook(ShutdownNotificationListener* listener);

  static std::string DetermineVmType(const std::wstring& jreHome);
  std::wstring MakeVmDllString() const;

private:
  using CreateJavaVmFunction = jint(JNICALL*)(JavaVM**, void**, void*);

  void AdjustPath() const;
  HMODULE LoadVmDll(const std::wstring& vmDllPath) const;
  bool LoadJniFunctions(const std::wstring& path);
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

// `text` in the ANSI code page, for the Java VM (a path by its short name where the code
// page cannot hold its long one, see ansiPathOf). A short name given is reported through
// `onMessage`, a text that cannot be given exactly through `onError`, each with the
// text as it is.
std::string textForJava(const std::wstring& text, const JavaInvoker::Callback& onMessage,
                        const JavaInvoker::Callback& onError);

// The address that the Java core hands back to shutdownNotification must be the one this
// process handed out; any other value is ignored.
void acceptShutdownListener(ShutdownNotificationListener* listener);
void forgetShutdownListener(ShutdownNotificationListener* listener);

}  // namespace agentsvc

extern "C" JNIEXPORT void JNICALL Java_com_tobrin_agentservice_Start_shutdownNotification(JNIEnv* env, jclass cls,
                                                                                        jlong listener);
