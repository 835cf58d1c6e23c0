// The automatic upgrade: when the agent's version changes, the tray hands over to a new one.
#include "ConsoleTestSupport.h"
#include "TrayTestSupport.h"
#include "config/ApplicationFileModel.h"
#include "config/Utf8.h"
#include "dto/TrayDto.h"
#include "instance/TrayApplicationLock.h"
#include "upgrade/AutoUpgradeControllerImpl.h"
#include "upgrade/UpgradedTrayLauncherImpl.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

namespace tray {
namespace {

// Stores commands instead of running them, so a test decides when the controller's queued work
// happens and can let several reports pile up first.
struct QueueExecutor final : functional::CmdExecutor {
    using functional::CmdExecutor::execute;
    void execute(std::unique_ptr<functional::ExecutableCmd>& command) override { queue.push_back(std::move(command)); }
    void runAll() {
        // The queue is checked again after each command, so commands added by a running one are
        // run in the same pass. Each is taken off the queue before it executes.
        while (!queue.empty()) {
            auto command = std::move(queue.front());
            queue.pop_front();
            command->execute();
        }
    }
    std::deque<std::unique_ptr<functional::ExecutableCmd>> queue;
};

struct FakePresence final : AgentPresenceSubject {
    void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> s) override { subscribers.push_back(s); }
    // Calls the subscribers at once on the calling thread. No version gives the absent state; a
    // version goes through the DTO's JSON parsing, so 7.1 becomes {"version": "7.1"}. It is
    // inserted without escaping and must not contain quotes or backslashes.
    void publish(const std::optional<std::string>& version) {
        Data data = Data::absent();
        if (version) {
            std::istringstream json(R"({"version": ")" + *version + R"("})");
            data = Data::present(dto::agent::TrayDto::create(json));
        }
        for (auto& s : subscribers) (*s)(data);
    }
    std::vector<std::shared_ptr<functional::Cmd<void(const Data&)>>> subscribers;
};

struct FakeLock final : TrayApplicationLock {
    void acquire() override {
        ++acquired;
        if (refuseAcquire) throw InstanceAlreadyExistsException();
    }
    void release() override { ++released; }
    int acquired = 0;
    int released = 0;
    bool refuseAcquire = false;
};

struct FakeConfig final : AutoUpgradeController::Config {
    std::optional<std::string> trayApplicationFileName() const override { return fileName; }
    std::optional<std::string> fileName;
};

// Shared between test and launcher: the launcher is handed over to the controller as a unique_ptr,
// so a test reads the results here instead of from the launcher.
struct Launches {
    std::vector<std::string> paths;
    bool fail = false;
};

struct FakeLauncher final : AutoUpgradeController::TrayLauncher {
    explicit FakeLauncher(std::shared_ptr<Launches> launches) : launches(std::move(launches)) {}
    void launch(const Poco::Path& path) override {
        // Recorded before the simulated failure, so paths counts attempts, not successful starts.
        launches->paths.push_back(path.toString());
        if (launches->fail) throw Poco::SystemException("Error during launching of updated tray: not found");
    }
    std::shared_ptr<Launches> launches;
};

// The exit code of a WM_QUIT waiting in this thread's queue, if one does.
std::optional<WPARAM> takeQuit() {
    MSG message;
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return message.wParam;
    return std::nullopt;
}

class AutoUpgrade : public ::testing::Test {
protected:
    AutoUpgrade() {
        // A WM_QUIT left over from an earlier test on this thread would otherwise be taken for
        // this test's result.
        while (takeQuit()) {
        }
        controller = AutoUpgradeController::create(executor, presence, application, lock, config,
                                                   std::make_unique<FakeLauncher>(launches));
    }
    void poll(const std::optional<std::string>& version) {
        presence.publish(version);
        executor.runAll();
    }

    QueueExecutor executor;
    FakePresence presence;
    std::shared_ptr<ApplicationFileModel> application = applicationFileModelFor("C:\\Program Files\\Qor\\tray.exe");
    std::shared_ptr<FakeLock> lock = std::make_shared<FakeLock>();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    std::shared_ptr<Launches> launches = std::make_shared<Launches>();
    // Declared last, so this reference is dropped first, while the executor and the presence the
    // controller was created with still exist.
    std::shared_ptr<AutoUpgradeController> controller;
};

// The first 7.1 becomes the reference. Neither its repetition nor an absence in between counts as
// a change, so only 7.2 triggers the launch. The new path is the folder of the running program
// plus the configured file name.
TEST_F(AutoUpgrade, TheFirstVersionSeenIsKeptAndAChangeStartsTheNewTrayAndQuits) {
    config->fileName = "NewTray.exe";
    poll(std::nullopt);
    poll("7.1");
    poll("7.1");
    poll(std::nullopt);
    poll("7.1");
    EXPECT_TRUE(launches->paths.empty());
    EXPECT_EQ(0, lock->released);
    EXPECT_FALSE(takeQuit());

    test::StreamCapture out(std::cout);
    poll("7.2");
    EXPECT_EQ(std::vector<std::string>{"C:\\Program Files\\Qor\\NewTray.exe"}, launches->paths);
    EXPECT_EQ(1, lock->released);
    EXPECT_EQ("Installed application path at this instant: C:\\Program Files\\Qor\\NewTray.exe\n", out.text());
    EXPECT_EQ(std::optional<WPARAM>(0), takeQuit());
}

// 7.1 is the reference, and each of the three waiting reports differs from it. The first one
// drained launches and quits; the other two must have no effect, hence one path, one release and
// one WM_QUIT.
TEST_F(AutoUpgrade, ActsAtMostOnceWhenSeveralReportsAreDrainedInOnePass) {
    poll("7.1");
    presence.publish("7.2");
    presence.publish("7.2");
    presence.publish("7.3");
    executor.runAll();
    EXPECT_EQ(1u, launches->paths.size()) << "two successors must never start";
    EXPECT_EQ(1, lock->released);
    EXPECT_EQ(std::optional<WPARAM>(0), takeQuit());
    EXPECT_FALSE(takeQuit());
}

TEST_F(AutoUpgrade, WithoutAConfiguredNameTheRunningProgramsOwnNameIsUsed) {
    poll("7.1");
    poll("7.1 ");
    EXPECT_EQ(std::vector<std::string>{"C:\\Program Files\\Qor\\tray.exe"}, launches->paths)
        << "a trailing blank is a different version";
}

// The failed attempt on 7.2 gives up the lock and takes it back, and 7.2 becomes the new
// reference. A second 7.2 is therefore no change, while 7.3 is one and leads to the second launch.
TEST_F(AutoUpgrade, AFailedStartKeepsThisTrayRunningWithItsLockAndTriesAgainAtTheNextChange) {
    launches->fail = true;
    poll("7.1");
    {
        test::StreamCapture err(std::cerr);
        poll("7.2");
        EXPECT_NE(std::string::npos, err.text().find("this tray goes on with agent version 7.2")) << err.text();
    }
    EXPECT_EQ(1u, launches->paths.size());
    EXPECT_EQ(1, lock->released);
    EXPECT_EQ(1, lock->acquired) << "the lock is taken back";
    EXPECT_FALSE(takeQuit()) << "the tray goes on";
    poll("7.2");
    EXPECT_EQ(1u, launches->paths.size()) << "no retry on every poll";
    launches->fail = false;
    poll("7.3");
    EXPECT_EQ(2u, launches->paths.size());
    EXPECT_EQ(std::optional<WPARAM>(0), takeQuit());
}

// The lock is given up for the launch, the launch fails, and taking the lock back raises
// InstanceAlreadyExistsException. The tray then quits with 1 instead of the 0 of a successful
// handover.
TEST_F(AutoUpgrade, AFailedStartWhoseLockIsTakenMeanwhileQuitsWithCode1) {
    launches->fail = true;
    lock->refuseAcquire = true;
    poll("7.1");
    test::StreamCapture err(std::cerr);
    poll("7.2");
    EXPECT_EQ(std::optional<WPARAM>(1), takeQuit());
}

// The launcher itself, with the fake console program recording how the new tray was started.
TEST(UpgradedTrayLauncher, StartsTheNewTrayWithTheInstallationFolderAsOneIntactArgument) {
    test::TempFolder folder;
    const auto trayFolder = folder.path() / L"tray folder";
    std::filesystem::create_directories(trayFolder);
    const auto newTray = trayFolder / L"NewTray.exe";
    std::filesystem::copy_file(test::fakeConsoleExe(), newTray);
    const auto record = folder.path() / L"record.txt";
    // Must be set before the launch, because the child process receives its environment when it is
    // created.
    test::ScopedEnvironment recordTo(L"FAKE_CONSOLE_RECORD", record.wstring());

    struct InstallPath final : QorApplicationConfig::InstallPathSupplier {
        // Blanks and the trailing backslash are the hard case for quoting: in a plainly quoted
        // argument the final backslash would escape the closing quote, and -min and -nosplash
        // would become part of the folder.
        Poco::Path installPath() const override { return Poco::Path("C:\\Install With Blanks\\", Poco::Path::PATH_WINDOWS); }
    };
    const auto launcher = UpgradedTrayLauncherImpl::create(InstallPath());
    {
        test::StreamCapture out(std::cout);
        launcher->launch(Poco::Path(toUtf8(newTray.wstring())));
    }
    ASSERT_TRUE(test::waitUntil([&] { return test::readConsoleRecords(record).size() == 1; }, std::chrono::seconds(10)));
    const auto started = test::readConsoleRecords(record)[0];
    const std::vector<std::string> expected{toUtf8(newTray.wstring()), "-qor_dir", "C:\\Install With Blanks\\", "-min",
                                            "-nosplash"};
    EXPECT_EQ(expected, started.args);
    EXPECT_EQ(toUtf8(trayFolder.wstring()), started.workingFolder.substr(0, trayFolder.wstring().size()));
    std::cout << "new tray's command line: " << started.commandLine << std::endl;
    // The program file lies in the temporary folder, and Windows does not delete the file of a
    // running program.
    test::waitUntil([&] { return !test::processRuns(started.pid); }, std::chrono::seconds(5));
}

TEST(UpgradedTrayLauncher, AProgramThatCannotStartRaisesTheLaunchError) {
    test::TempFolder folder;
    UpgradedTrayLauncherImpl launcher("C:\\Install");
    test::StreamCapture out(std::cout);
    try {
        launcher.launch(Poco::Path(toUtf8((folder.path() / L"missing.exe").wstring())));
        FAIL() << "started";
    } catch (const Poco::SystemException& error) {
        // Position 0 means that the message starts with this prefix; the size check then demands a
        // reason after it.
        EXPECT_EQ(0u, error.message().find("Error during launching of updated tray: ")) << error.message();
        EXPECT_GT(error.message().size(), std::string("Error during launching of updated tray: ").size());
    }
}

} // namespace
} // namespace tray
