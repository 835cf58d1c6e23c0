/*
 * Drives JavaInvoker against a fake Java VM placed in an installation tree made for each test. The
 * VM options carry the tree's record option, the fake VM notes what it is given, and the tests
 * read those lines back and compare them in order. What the invoker itself says arrives through
 * its error and message callbacks. Destroying the invoker ends the VM, so tests that need the
 * closing lines or the finished record reset it first. Some tests change PATH, the working folder
 * or System32 for the whole process and put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "install_tree.h"
#include "win32/java_invoker.h"

namespace agentsvc {
namespace {

// Filled by the invoker's callbacks, which hold a reference to it, so it has to outlive the
// invoker; the tests declare it first for that reason.
struct Texts {
  std::vector<std::string> errors;
  std::vector<std::string> messages;
};

// Gives an invoker ready for Invoke, with the runtime jre1 of the tree. The record option is added
// before the script options that tell the fake VM how to behave, and a test may add more options
// afterwards. The tree need not hold a runtime yet, since the home is only set here as a path.
std::unique_ptr<JavaInvoker> invokerFor(const fakejvm::InstallTree& tree, Texts& texts,
                                        const std::vector<std::string>& script = {}) {
  auto invoker = std::make_unique<JavaInvoker>("com.tobrin.agentservice.Start");
  invoker->SetErrorCallback([&texts](const std::string& t) { texts.errors.push_back(t); });
  invoker->SetMessageCallback([&texts](const std::string& t) { texts.messages.push_back(t); });
  invoker->SetJREHome(tree.widePath("zvjre\\jre1"));
  invoker->SetClassPath("C:\\A\\lib\\a.jar");
  invoker->SetLibraryPath("C:\\A\\lib");
  invoker->AddVmOption(tree.recordOption());
  for (const auto& option : script) invoker->AddVmOption(option);
  return invoker;
}

// Returns what follows the prefix in each matching line, in the order of the record. rfind with
// position 0 matches only at the start of a line, so "main-arg " is not found in the middle of
// another entry.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

TEST(JavaInvoker, CreatesTheVmWithOptionsInTheFixedOrderAndRunsMainOnce) {
  fakejvm::InstallTree tree("invoker-run");
  tree.addRuntime("jre1");
  Texts texts;
  auto invoker = invokerFor(tree, texts);
  // Set after the record option was added, yet "-Xmx1024m" is expected before it: the order comes
  // from the invoker (class path, library path, heap, then the added options) and not from the
  // order of these calls.
  invoker->SetMaxHeapMb(1024);
  invoker->AddVmOption("-Da=1");
  char arg0[] = "C:\\A\\agentsvc.exe", arg1[] = "-debug", arg2[] = "extra";
  char* argv[] = {arg0, arg1, arg2};
  ASSERT_TRUE(invoker->Invoke(3, argv));
  // Ends the VM, which writes the closing "destroy" line; the record is read only after that.
  invoker.reset();
  const auto lines = tree.recordLines();
  // 0x00010004 is JNI version 1.4, with the major number in the high half and the minor in the low
  // half.
  EXPECT_EQ(linesStartingWith(lines, "version "), std::vector<std::string>{"0x00010004 ignoreUnrecognized 1"});
  EXPECT_EQ(linesStartingWith(lines, "option "),
            (std::vector<std::string>{"-Djava.class.path=C:\\A\\lib\\a.jar", "-Djava.library.path=C:\\A\\lib",
                                      "-Xmx1024m", tree.recordOption(), "-Da=1"}));
  // JNI looks classes up with "/" between the package parts, so the dotted name given to the
  // constructor has to be converted.
  EXPECT_EQ(linesStartingWith(lines, "findclass ").front(), "com/tobrin/agentservice/Start");
  EXPECT_EQ(linesStartingWith(lines, "main-arg "), (std::vector<std::string>{arg0, arg1, arg2}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "main"), 1);
  EXPECT_EQ(lines.back(), "destroy");
  EXPECT_TRUE(texts.errors.empty());
}

// main's arguments are made with String(byte[]), which reads the bytes in the ANSI code
// page: each argument comes in that code page, any character it cannot hold as "?" (never a
// look-alike), and reported. Only the program's path (the first argument in the debug mode)
// is a path: where the code page cannot hold it, it goes by its short name; any other
// argument goes as its text, whatever file it may happen to name.
TEST(JavaInvoker, MainReceivesItsArgumentsInTheAnsiCodePage) {
  fakejvm::InstallTree tree("invoker-args");
  tree.addRuntime("jre1");
  // Either letter may come back empty when the code page offers no suitable one; the cases built
  // on it are then left out.
  const std::wstring inside = fakejvm::letterInsideTheCodePage();
  const std::wstring outside = fakejvm::letterOutsideTheCodePage();
  const std::wstring folder = tree.widePath("dir-" + fakejvm::utf8(outside));
  tree.makeFolder("dir-" + fakejvm::utf8(outside));
  struct Case {
    std::wstring argument;
    std::string asPath, asText;  // the bytes Java is given for the program's path, for another argument
    std::string pathMessage, pathError, textError;
  };
  std::vector<Case> cases = {{L"-trace", "-trace", "-trace", "", "", ""}};
  if (!inside.empty()) {
    const std::string text = "caf" + fakejvm::ansi(inside);
    cases.push_back({L"caf" + inside, text, text, "", "", ""});
  }
  if (!outside.empty()) {
    const std::string text = fakejvm::utf8(L"x" + outside);
    const std::string notHeld = " cannot be given to Java as it is: it holds characters outside the ANSI code page";
    // No file has this name, so there is no short name to fall back on. Both positions receive
    // "x?" and each reports its own error.
    cases.push_back({L"x" + outside, "x?", "x?", "", text + notHeld + " and has no short name", text + notHeld});
    const std::string shortName = fakejvm::ansi(fakejvm::shortPathOf(folder));
    // The folder exists, so as the program's path it goes by its short name and a message says so.
    // The same text as an ordinary argument gets "?" for the letter and an error, although it
    // names a real folder.
    cases.push_back({folder, shortName, fakejvm::ansi(folder),
                     fakejvm::utf8(folder) + " is given to Java by its short name " + shortName, "",
                     fakejvm::utf8(folder) + notHeld});
  }
  // Builds the expected list in the order path first, then other argument; an empty string means
  // that nothing is reported.
  const auto listOf = [](const std::string& a, const std::string& b) {
    std::vector<std::string> list;
    for (const std::string& text : {a, b})
      if (!text.empty()) list.push_back(text);
    return list;
  };
  for (const Case& c : cases) {
    Texts texts;
    auto invoker = invokerFor(tree, texts);
    // The same text is passed twice, in two buffers, so that one run shows both treatments: first
    // as the program's path, then as a plain argument.
    std::string programPath = fakejvm::utf8(c.argument), argument = programPath;
    char* argv[] = {programPath.data(), argument.data()};
    ASSERT_TRUE(invoker->Invoke(2, argv, JavaInvoker::FirstArgument::ProgramPath)) << argument;
    invoker.reset();
    // One tree serves all the cases, so the last two entries are compared, whatever earlier runs
    // have left in the record.
    const auto received = linesStartingWith(tree.recordLines(), "main-arg ");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2], c.asPath) << argument;
    EXPECT_EQ(received.back(), c.asText) << argument;
    EXPECT_EQ(texts.messages, listOf(c.pathMessage, "")) << argument;
    EXPECT_EQ(texts.errors, listOf(c.pathError, c.textError)) << argument;
  }
}

// A Java VM works out its home, and from it where it loads its own libraries and boot
// modules, from GetModuleFileNameA of jvm.dll: that name must be one the ANSI code page holds
// exactly (never a look-alike such as "Omega" for "\u03A9mega", which anyone may create
// beside it) and must hold no ";" (the home goes into the VM's lists of paths).
TEST(JavaInvoker, TheVmFindsItsOwnDllByANameThatNamesIt) {
  std::vector<std::string> folders = {"invoker-home", "invoker;home"};
  if (const std::wstring inside = fakejvm::letterInsideTheCodePage(); !inside.empty())
    folders.push_back("invoker-home-" + fakejvm::utf8(inside));
  if (const std::wstring outside = fakejvm::letterOutsideTheCodePage(); !outside.empty())
    folders.push_back(fakejvm::utf8(outside) + "mega-invoker-home");
  for (const std::string& folder : folders) {
    fakejvm::InstallTree tree(folder);
    tree.addRuntime("jre1");
    Texts texts;
    auto invoker = invokerFor(tree, texts);
    char arg0[] = "svc";
    char* argv[] = {arg0};
    ASSERT_TRUE(invoker->Invoke(1, argv)) << folder;
    invoker.reset();
    const auto names = linesStartingWith(tree.recordLines(), "module-ansi ");
    ASSERT_EQ(names.size(), 1u) << folder;
    const std::string& name = names[0];
    std::printf("%s: GetModuleFileNameA of jvm.dll gives %s\n", folder.c_str(),
                fakejvm::utf8(fakejvm::fromAnsi(name)).c_str());
    EXPECT_EQ(fakejvm::pathNamedBy(name), tree.path("zvjre\\jre1\\bin\\server\\jvm.dll")) << folder;
    // Converting the name to wide characters and back must give the same bytes, which shows that
    // the code page holds it exactly. The check above shows that it leads to the right file.
    EXPECT_EQ(fakejvm::ansi(fakejvm::fromAnsi(name)), name) << folder << ": not exact in the ANSI code page";
    EXPECT_EQ(name.find(';'), std::string::npos) << folder;
  }
}

TEST(JavaInvoker, KeepsAUnicodePathEntryAndAddsTheRuntimeOnce) {
  // With no buffer the call returns the length with the closing null, and with a buffer the length
  // without it. For "C:\a" that is 5 and then 4, so the resize drops the null from the string.
  std::wstring saved(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  saved.resize(GetEnvironmentVariableW(L"PATH", saved.data(), static_cast<DWORD>(saved.size())));
  // One Greek and one Cyrillic letter: no single-byte Windows ANSI code page holds both, so a PATH
  // that passed through one would come back changed.
  const std::wstring path = saved + L";C:\\\u03A9-tools;D:\\\u0416\\bin";
  SetEnvironmentVariableW(L"PATH", path.c_str());
  fakejvm::InstallTree tree("invoker-path");
  tree.addRuntime("jre1");
  Texts texts;
  auto invoker = invokerFor(tree, texts);
  char arg0[] = "svc";
  char* argv[] = {arg0};
  // EXPECT and not ASSERT, since a return here would leave the altered PATH to the tests that
  // follow in this process.
  EXPECT_TRUE(invoker->Invoke(1, argv));
  invoker.reset();
  SetEnvironmentVariableW(L"PATH", saved.c_str());
  EXPECT_EQ(linesStartingWith(tree.recordLines(), "path "),
            std::vector<std::string>{fakejvm::utf8(path) + ";" + tree.path("zvjre\\jre1\\bin")});
}

// Windows 7 without KB2533623 has no AddDllDirectory and refuses the LOAD_LIBRARY_SEARCH_*
// flags: there jvm.dll is loaded with its altered search path and the runtime's bin folder as
// the DLL directory, which still takes the runtime's own libraries before copies of the same
// name in the working folder, on PATH or in System32. (One process, one load: a library of
// that name loaded once is taken again without a search.)
TEST(JavaInvoker, WithoutTheSearchFlagsTheRuntimesOwnLibrariesStillComeFirst) {
  ASSERT_EQ(GetModuleHandleW(fakejvm::wide(fakejvm::kRuntimeLibraryName).c_str()), nullptr)
      << "this test needs a process of its own: the runtime's library is already loaded";
  fakejvm::InstallTree tree("invoker-altered");
  tree.addRuntime("jre1");
  // Copies of the runtime's library go into the working folder, a folder on PATH and System32. A
  // search that reached any of these before the runtime's bin folder would load the wrong file,
  // and the path check below would show it.
  tree.copyFile(fakejvm::fakeRuntimeLibraryDll(), std::string("work\\") + fakejvm::kRuntimeLibraryName);
  tree.copyFile(fakejvm::fakeRuntimeLibraryDll(), std::string("tools\\") + fakejvm::kRuntimeLibraryName);
  wchar_t system32[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system32, MAX_PATH), 0u);
  const std::wstring planted = std::wstring(system32) + L"\\" + fakejvm::wide(fakejvm::kRuntimeLibraryName);
  ASSERT_TRUE(CopyFileW(fakejvm::wide(fakejvm::fakeRuntimeLibraryDll()).c_str(), planted.c_str(), FALSE));
  // Removes the copy from System32 on each way out, including the return of a failed ASSERT. It
  // runs after FreeLibrary at the end of the test, which matters because Windows does not delete a
  // DLL file that is still loaded.
  struct Unplant {
    const std::wstring& path;
    ~Unplant() { DeleteFileW(path.c_str()); }
  } unplant{planted};
  wchar_t savedFolder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, savedFolder);
  SetCurrentDirectoryW(tree.widePath("work").c_str());
  std::wstring savedPath(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  savedPath.resize(GetEnvironmentVariableW(L"PATH", savedPath.data(), static_cast<DWORD>(savedPath.size())));
  SetEnvironmentVariableW(L"PATH", (tree.widePath("tools") + L";" + savedPath).c_str());

  const std::wstring bin = tree.widePath("zvjre\\jre1\\bin");
  HMODULE vm = loadFromRuntime(bin + L"\\server\\jvm.dll", bin, DllSearch::AlteredSearchPath);
  // Read at once, because the calls that restore the environment may overwrite the last error.
  const DWORD error = GetLastError();
  // PATH and the working folder are put back before the ASSERT, which would return from the test.
  SetEnvironmentVariableW(L"PATH", savedPath.c_str());
  SetCurrentDirectoryW(savedFolder);
  ASSERT_NE(vm, nullptr) << "error " << error;
  wchar_t loaded[MAX_PATH * 2];
  const DWORD length =
      GetModuleFileNameW(GetModuleHandleW(fakejvm::wide(fakejvm::kRuntimeLibraryName).c_str()), loaded, MAX_PATH * 2);
  EXPECT_EQ(fakejvm::utf8(std::wstring(loaded, length)),
            tree.path("zvjre\\jre1\\bin\\") + fakejvm::kRuntimeLibraryName);
  // Asked without a buffer, the call returns the length needed with the closing null, so 1 means
  // an empty string: no DLL directory is set any more.
  EXPECT_EQ(GetDllDirectoryW(0, nullptr), 1u) << "the DLL directory is left set";
  FreeLibrary(vm);
  std::printf("this system loads jvm.dll with %s\n",
              dllSearchOfThisSystem() == DllSearch::SearchFlags ? "the search flags" : "the altered search path");
}

TEST(JavaInvoker, PrefersTheServerVmAndFallsBackToTheClientVm) {
  struct Case {
    std::vector<std::string> vmTypes;
    bool invoked;
  };
  // Both VMs, only the client VM, and none. With none the type is still "client", which is why the
  // load error below names client\jvm.dll.
  const Case cases[] = {{{"server", "client"}, true}, {{"client"}, true}, {{}, false}};
  for (const Case& c : cases) {
    fakejvm::InstallTree tree("invoker-type");
    // Made even for the case without a VM, so that the runtime's folder exists and only jvm.dll is
    // lacking.
    tree.makeFolder("zvjre\\jre1\\bin");
    for (const auto& type : c.vmTypes) tree.addRuntime("jre1", type);
    EXPECT_EQ(JavaInvoker::DetermineVmType(tree.widePath("zvjre\\jre1")),
              c.vmTypes.empty() ? "client" : c.vmTypes.front());
    Texts texts;
    auto invoker = invokerFor(tree, texts);
    char arg0[] = "svc";
    char* argv[] = {arg0};
    EXPECT_EQ(invoker->Invoke(1, argv), c.invoked);
    if (!c.invoked) {
      // The system's error with its code and text, for a service has no console to print it to.
      ASSERT_EQ(texts.errors.size(), 1u);
      // 126 is ERROR_MOD_NOT_FOUND, or 0x7e in hexadecimal. Only the start is compared, as the
      // system's text after it depends on the language of Windows.
      EXPECT_EQ(texts.errors[0].rfind("Could not load JVM dll functions: " +
                                          tree.path("zvjre\\jre1\\bin\\client\\jvm.dll") + ": error 126 (0x7e): ",
                                      0),
                0u)
          << texts.errors[0];
      // "(0x7e): " is 8 characters long, so a size beyond its position plus 8 means that some text
      // follows.
      EXPECT_GT(texts.errors[0].size(), texts.errors[0].find("(0x7e): ") + 8) << "without the system's text";
    }
  }
}

TEST(JavaInvoker, ReportsEachFailureOfTheStart) {
  struct Case {
    std::string script;
    std::string error;
  };
  // The cases follow the steps of a start: creating the VM, finding the main class, running main.
  // Each must end Invoke with false and exactly one error, so a failed step may not lead on to
  // errors from the later ones.
  const Case cases[] = {
      {"-Dfake.jvm.fail=create", "Could not create java VM"},
      {"-Dfake.jvm.class=some/Other", "Exception occurred while searching for main class"},
      {"-Dfake.jvm.fail=main", "Exception occurred while invokin main method"},
  };
  for (const Case& c : cases) {
    fakejvm::InstallTree tree("invoker-fail");
    tree.addRuntime("jre1");
    Texts texts;
    auto invoker = invokerFor(tree, texts, {c.script});
    char arg0[] = "svc";
    char* argv[] = {arg0};
    EXPECT_FALSE(invoker->Invoke(1, argv)) << c.script;
    EXPECT_EQ(texts.errors, std::vector<std::string>{c.error}) << c.script;
  }
}

// Without SetJREHome the start ends before the arguments matter, which is why a null argv is
// enough here. Invoke reports the lack through the callback, while MakeVmDllString throws for the
// same state.
TEST(JavaInvoker, NeedsARuntimeFolder) {
  Texts texts;
  JavaInvoker invoker("com.tobrin.agentservice.Start");
  invoker.SetErrorCallback([&texts](const std::string& t) { texts.errors.push_back(t); });
  EXPECT_FALSE(invoker.Invoke(0, nullptr));
  EXPECT_EQ(texts.errors, std::vector<std::string>{"Could not find JRE home"});
  EXPECT_THROW(invoker.MakeVmDllString(), std::invalid_argument);
}

// The counter is atomic, so a notice that arrives on another thread is counted without a data
// race.
struct CountingListener final : ShutdownNotificationListener {
  std::atomic<int> calls{0};
  void shutdownNotification() override { ++calls; }
};

TEST(JavaInvoker, HandsTheCoreTheListenerAndAcceptsOnlyThatAddressBack) {
  fakejvm::InstallTree tree("invoker-hook");
  tree.addRuntime("jre1");
  Texts texts;
  auto invoker = invokerFor(tree, texts);
  char arg0[] = "svc";
  char* argv[] = {arg0};
  ASSERT_TRUE(invoker->Invoke(1, argv));
  CountingListener listener, stranger;
  invoker->RegisterShutdownHook(&listener);
  EXPECT_EQ(texts.messages, std::vector<std::string>{"Registered shutdown notification callback"});
  const auto lines = tree.recordLines();
  // "(J)V" is the JNI signature of a method that takes one long and returns nothing; the long
  // carries the listener's address.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "register shutdownNotification (J)V"), lines.end());
  EXPECT_EQ(linesStartingWith(lines, "hook "),
            std::vector<std::string>{std::to_string(reinterpret_cast<std::intptr_t>(&listener))});

  // Null, the address of a listener that was not registered and a plain number must all be
  // ignored. The native function gets a bare integer from Java, and using a wrong one as a pointer
  // would crash the service.
  Java_com_tobrin_agentservice_Start_shutdownNotification(nullptr, nullptr, 0);
  Java_com_tobrin_agentservice_Start_shutdownNotification(nullptr, nullptr,
                                                          reinterpret_cast<std::intptr_t>(&stranger));
  Java_com_tobrin_agentservice_Start_shutdownNotification(nullptr, nullptr, 12345);
  EXPECT_EQ(listener.calls, 0);
  EXPECT_EQ(stranger.calls, 0);
  Java_com_tobrin_agentservice_Start_shutdownNotification(nullptr, nullptr,
                                                          reinterpret_cast<std::intptr_t>(&listener));
  EXPECT_EQ(listener.calls, 1);

  invoker->StopJava();
  EXPECT_EQ(tree.recordLines().back(), "stop");
  invoker.reset();  // the VM is gone: the address is no longer accepted
  Java_com_tobrin_agentservice_Start_shutdownNotification(nullptr, nullptr,
                                                          reinterpret_cast<std::intptr_t>(&listener));
  EXPECT_EQ(listener.calls, 1);
}

// A main class that lacks the hook does not fail the start: Invoke still succeeds, and only the
// registration reports an error, without the message that confirms it.
TEST(JavaInvoker, ReportsAMainClassWithoutTheHook) {
  fakejvm::InstallTree tree("invoker-nohook");
  tree.addRuntime("jre1");
  Texts texts;
  auto invoker = invokerFor(tree, texts, {"-Dfake.jvm.fail=nohook"});
  char arg0[] = "svc";
  char* argv[] = {arg0};
  ASSERT_TRUE(invoker->Invoke(1, argv));
  CountingListener listener;
  invoker->RegisterShutdownHook(&listener);
  EXPECT_EQ(texts.errors, std::vector<std::string>{"Error adding shutdown notification hook"});
  EXPECT_TRUE(texts.messages.empty());
}

}  // namespace
}  // namespace agentsvc
