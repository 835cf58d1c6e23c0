#pragma once

// A tray.exe run against a fake agent web server, driven through its window as the menu
// would drive it: waits on its output and on the requests the agent received.
#include "support/TrayUnderTest.h"

#include <fake_agent_server.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tray::test {

inline void writeWebServerJson(const std::filesystem::path& folder, const agent::test::FakeAgentServer& server) {
    std::ofstream(folder / L"webserver.json")
        << R"({"address": "127.0.0.1", "port": )" << server.port() << R"(, "protocol": "http"})";
}

// The agent's answer to GET "tray": its version and, when given, its active task.
inline agent::test::FakeResponse trayAnswer(const std::string& version, const std::string& taskId = "",
                                            const std::string& taskType = "BACKUP") {
    nlohmann::json body{{"version", version}};
    if (!taskId.empty()) {
        body["activeTask"] = {{"id", taskId}, {"taskType", taskType}};
    }
    return agent::test::jsonResponse(200, body);
}

inline std::size_t requestCount(const agent::test::FakeAgentServer& server, const std::string& method,
                                const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        if (request["method"] == method && request["path"] == path) ++count;
    }
    return count;
}

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

inline bool waitForOutput(const TrayRun& run, const std::string& text, std::chrono::milliseconds limit) {
    return waitFor([&] { return run.standardOutput().find(text) != std::string::npos; }, limit);
}

inline bool waitForError(const TrayRun& run, const std::string& text, std::chrono::milliseconds limit) {
    return waitFor([&] { return run.standardError().find(text) != std::string::npos; }, limit);
}

// A menu command as the menu sends it to the tray's window.
inline void sendMenuCommand(HWND trayWindow, WPARAM command) {
    PostMessageW(trayWindow, WM_COMMAND, command, 0);
}

} // namespace tray::test
