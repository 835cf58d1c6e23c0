// tray.exe against a fake agent web server: the status poll as the agent sees it.
#include "support/TrayUnderTest.h"

#include <fake_agent_server.h>

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <thread>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;
using agent::test::jsonResponse;

// Wine's notification area on a display without a window manager hides its own window when
// its last icon goes, and waits 2 s for a window manager that never answers; the tray's icon
// removal waits with it. An icon of the test's own keeps that window, so what is timed is the
// tray's own ending.
class OtherIcon {
public:
    OtherIcon() {
        window_ = CreateWindowExW(0, L"STATIC", L"other icon", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        record_.cbSize = sizeof(record_);
        record_.hWnd = window_;
        record_.uID = 7;
        record_.uFlags = NIF_ICON;
        record_.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        added_ = window_ != nullptr && Shell_NotifyIconW(NIM_ADD, &record_);
    }
    ~OtherIcon() {
        if (added_) {
            Shell_NotifyIconW(NIM_DELETE, &record_);
        }
        if (window_) {
            DestroyWindow(window_);
        }
    }
    bool added() const { return added_; }

private:
    HWND window_ = nullptr;
    NOTIFYICONDATAW record_{};
    bool added_ = false;
};

std::vector<long long> pollTimes(const FakeAgentServer& server) {
    std::vector<long long> times;
    for (const auto& request : server.requests()) {
        if (request["path"] == "/api/v1/tray") {
            times.push_back(request["time_ms"].get<long long>());
        }
    }
    return times;
}

bool waitForPolls(const FakeAgentServer& server, std::size_t count, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (pollTimes(server).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(TrayPoll, PollsEveryTwoSecondsAndReportsTheAgentAbsentOnlyWhileItRefuses) {
    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    server.route("GET", "/api/v1/tray", {jsonResponse(200, {{"version", "7.1"}})});
    std::ofstream(tree.root() / L"webserver.json")
        << R"({"address": "127.0.0.1", "port": )" << server.port() << R"(, "protocol": "http"})";
    const auto errors = [&] {
        return readWholeFile(tree.workFolder() / ("tray." + localDateText() + ".0.cerr"));
    };
    const std::string refused = "Connection refused";

    TrayRun run(tree, L"-log");
    ASSERT_TRUE(waitForPolls(server, 4, 20s)) << errors();
    auto times = pollTimes(server);
    std::string intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const long long interval = times[i] - times[i - 1];
        intervals += " " + std::to_string(interval);
        EXPECT_GE(interval, 1800) << "poll " << i;
        EXPECT_LE(interval, 2600) << "poll " << i;
    }
    RecordProperty("poll_intervals_ms", intervals);
    std::cout << "poll intervals (ms):" << intervals << std::endl;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(1, request["connection"].get<int>()) << "one kept-alive connection";
    }
    EXPECT_EQ(0u, occurrences(errors(), refused)) << errors();

    // Refused: every tick fails and reports the agent absent on standard error.
    server.refuse();
    std::this_thread::sleep_for(6500ms);
    const std::size_t whileRefused = occurrences(errors(), refused);
    EXPECT_GE(whileRefused, 2u) << errors();
    EXPECT_LE(whileRefused, 4u) << errors();

    // Accepting again: the polls come back and the reports stop.
    const std::size_t before = pollTimes(server).size();
    server.accept();
    ASSERT_TRUE(waitForPolls(server, before + 2, 8s)) << errors();
    const std::size_t afterReturn = occurrences(errors(), refused);
    ASSERT_TRUE(waitForPolls(server, before + 3, 4s));
    EXPECT_EQ(afterReturn, occurrences(errors(), refused)) << errors();
    EXPECT_FALSE(run.waitForExit(0ms).has_value()) << "the tray keeps running";
}

TEST(TrayPoll, SkipsTicksWhileAPollHangsInsteadOfQueuingThem) {
    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    server.route("GET", "/api/v1/tray", {agent::test::FakeResponse{200, "", {}, 0, "hang"}});
    std::ofstream(tree.root() / L"webserver.json") << R"({"address": "127.0.0.1", "port": )" << server.port() << "}";

    TrayRun run(tree, L"-log");
    ASSERT_TRUE(waitForPolls(server, 1, 20s));
    // Three more ticks pass while the first poll hangs: none of them sends a request.
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(1u, pollTimes(server).size());
}

// Quitting while the tray's poll waits for a connection that the agent never accepts: the
// tray ends (and gives up its single-instance lock) at once, not after the connect time-out.
TEST(TrayPoll, QuitsPromptlyWhileItsPollIsConnecting) {
    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    server.stallAccepts();
    std::ofstream(tree.root() / L"webserver.json") << R"({"address": "127.0.0.1", "port": )" << server.port() << "}";
    const OtherIcon otherIcon;
    ASSERT_TRUE(otherIcon.added());

    TrayRun run(tree, L"-log");
    const HWND window = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(nullptr, window);
    // The first poll goes out one interval after the start and stays in its connect.
    std::this_thread::sleep_for(3500ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(0u, run.waitForExit(20s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, 2s);
    RecordProperty("quit_while_connecting_ms", std::to_string(took.count()));
    std::cout << "tray.exe quit while connecting: " << took.count() << " ms" << std::endl;
}

}  // namespace
}  // namespace tray::test
