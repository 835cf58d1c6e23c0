#include <gtest/gtest.h>

#include <algorithm>

#include "install_tree.h"
#include "win32/java_invoker.h"

namespace agentsvc {
namespace {

struct Texts {
  std::vector<std::string> errors;
  std::vector<std::string> messages;
};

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
  invoker->SetMaxHeapMb(1024);
  invoker->AddVmOption("-Da=1");
  char arg0[] = "C:\\A\\agentsvc.exe", arg1[] = "-debug", arg2[] = "extra";
  char* argv[] = {arg0, arg1, arg2};
  ASSERT_TRUE(invoker->Invoke(3, argv));
  invoker.reset();
  const auto lines = tree.recordLines();
  EXPECT_EQ(linesStartingWith(lines, "version "), std::vector<std::string>{"0x00010004 ignoreUnrecognized 1"});
  EXPECT_EQ(linesStartingWith(lines, "option "),
            (std::vector<std::string>{"-Djava.class.path=C:\\A\\lib\\a.jar", "-Djava.library.path=C:\\A\\lib",
                                      "-Xmx1024m", tree.recordOption(), "-Da=1"}));
  EXPECT_EQ(linesStartingWith(lines, "findclass ").front(), "com/tobrin/agentservice/Start");
  EXPECT_EQ(linesStartingWith(lines, "main-arg "), (std::vector<std::string>{arg0, arg1, arg2}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "main"), 1);
  EXPECT_EQ(lines.back(), "destroy");
  EXPECT_TRUE(texts.errors.empty());
}

// main's arguments are made with String(byte[]), which reads the bytes in the ANSI code
// page: each argument comes in that code page; an existing path the code page cannot hold
// by its short name, any other character it cannot hold as "?" (never a look-alike),
// and either is reported.
TEST(JavaInvoker, MainReceivesItsArgumentsInTheAnsiCodePage) {
  fakejvm::InstallTree tree("invoker-args");
  tree.addRuntime("jre1");
  const std::wstring inside = fakejvm::letterInsideTheCodePage();
  const std::wstring outside = fakejvm::letterOutsideTheCodePage();
  const std::wstring folder = tree.widePath("dir-" + fakejvm::utf8(outside));
  tree.makeFolder("dir-" + fakejvm::utf8(outside));
  struct Case {
    std::wstring argument;
    std::string received;  // the bytes Java is given
    std::string message, error;
  };
  std::vector<Case> cases = {{L"-trace", "-trace", "", ""}};
  if (!inside.empty()) cases.push_back({L"caf" + inside, "caf" + fakejvm::ansi(inside), "", ""});
  if (!outside.empty()) {
    const std::string text = fakejvm::utf8(L"x" + outside);
    cases.push_back({L"x" + outside, "x?", "",
                     text + " cannot be given to Java as it is: it holds characters outside the ANSI code page"
                            " and has no short name"});
    const std::string shortName = fakejvm::ansi(fakejvm::shortPathOf(folder));
    cases.push_back({folder, shortName, fakejvm::utf8(folder) + " is given to Java by its short name " + shortName, ""});
  }
  for (const Case& c : cases) {
    Texts texts;
    auto invoker = invokerFor(tree, texts);
    std::string argument = fakejvm::utf8(c.argument);
    char* argv[] = {argument.data()};
    ASSERT_TRUE(invoker->Invoke(1, argv)) << argument;
    invoker.reset();
    const auto lines = tree.recordLines();
    EXPECT_EQ(linesStartingWith(lines, "main-arg ").back(), c.received) << argument;
    EXPECT_EQ(texts.messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << argument;
    EXPECT_EQ(texts.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << argument;
  }
}

TEST(JavaInvoker, KeepsAUnicodePathEntryAndAddsTheRuntimeOnce) {
  std::wstring saved(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  saved.resize(GetEnvironmentVariableW(L"PATH", saved.data(), static_cast<DWORD>(saved.size())));
  const std::wstring path = saved + L";C:\\\u03A9-tools;D:\\\u0416\\bin";
  SetEnvironmentVariableW(L"PATH", path.c_str());
  fakejvm::InstallTree tree("invoker-path");
  tree.addRuntime("jre1");
  Texts texts;
  auto invoker = invokerFor(tree, texts);
  char arg0[] = "svc";
  char* argv[] = {arg0};
  EXPECT_TRUE(invoker->Invoke(1, argv));
  invoker.reset();
  SetEnvironmentVariableW(L"PATH", saved.c_str());
  EXPECT_EQ(linesStartingWith(tree.recordLines(), "path "),
            std::vector<std::string>{fakejvm::utf8(path) + ";" + tree.path("zvjre\\jre1\\bin")});
}

TEST(JavaInvoker, PrefersTheServerVmAndFallsBackToTheClientVm) {
  struct Case {
    std::vector<std::string> vmTypes;
    bool invoked;
  };
  const Case cases[] = {{{"server", "client"}, true}, {{"client"}, true}, {{}, false}};
  for (const Case& c : cases) {
    fakejvm::InstallTree tree("invoker-type");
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
      EXPECT_EQ(texts.errors, std::vector<std::string>{"Could not load JVM dll functions"});
    }
  }
}

TEST(JavaInvoker, ReportsEachFailureOfTheStart) {
  struct Case {
    std::string script;
    std::string error;
  };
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

TEST(JavaInvoker, NeedsARuntimeFolder) {
  Texts texts;
  JavaInvoker invoker("com.tobrin.agentservice.Start");
  invoker.SetErrorCallback([&texts](const std::string& t) { texts.errors.push_back(t); });
  EXPECT_FALSE(invoker.Invoke(0, nullptr));
  EXPECT_EQ(texts.errors, std::vector<std::string>{"Could not find JRE home"});
  EXPECT_THROW(invoker.MakeVmDllString(), std::invalid_argument);
}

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
  EXPECT_NE(std::find(lines.begin(), lines.end(), "register shutdownNotification (J)V"), lines.end());
  EXPECT_EQ(linesStartingWith(lines, "hook "),
            std::vector<std::string>{std::to_string(reinterpret_cast<std::intptr_t>(&listener))});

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
