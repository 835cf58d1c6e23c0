#pragma once

// The fake console program (testing/fake-console) as the tray's tests use it: its path, an
// installation whose Java runtime is the fake, and the records the fake writes.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tray::test {

inline std::filesystem::path fakeConsoleExe() {
    std::string path = std::string("Z:") + FAKE_CONSOLE_EXE;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Puts the fake console where the tray looks for the console: zvjre\jre...\bin\javaw.exe.
inline std::filesystem::path installFakeConsole(const std::filesystem::path& installFolder) {
    const auto bin = installFolder / L"zvjre" / L"jre1.8.0_202" / L"bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(fakeConsoleExe(), bin / L"javaw.exe", std::filesystem::copy_options::overwrite_existing);
    return bin / L"javaw.exe";
}

// A late write of the fake's grandchild to the standard error it inherited.
struct GrandchildWrite {
    long long written = 0;
    unsigned long error = 0; // the failed write's last error; 0 when every byte went
    long long milliseconds = 0;
};

// One start of the fake as it recorded itself.
struct ConsoleRecord {
    DWORD pid = 0;
    std::string commandLine;
    std::string workingFolder;
    std::vector<std::string> args;
    DWORD grandchild = 0;
    std::optional<int> endCode;
    std::optional<GrandchildWrite> grandchildWrite;
};

inline std::vector<ConsoleRecord> readConsoleRecords(const std::filesystem::path& file) {
    std::vector<ConsoleRecord> records;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto value = [&](const std::string& key) { return line.substr(key.size()); };
        if (line.rfind("start pid=", 0) == 0) {
            records.emplace_back();
            records.back().pid = static_cast<DWORD>(std::stoul(value("start pid=")));
        } else if (records.empty()) {
            continue;
        } else if (line.rfind("commandline=", 0) == 0) {
            records.back().commandLine = value("commandline=");
        } else if (line.rfind("cwd=", 0) == 0) {
            records.back().workingFolder = value("cwd=");
        } else if (line.rfind("arg[", 0) == 0) {
            records.back().args.push_back(line.substr(line.find("]=") + 2));
        } else if (line.rfind("grandchild=", 0) == 0) {
            records.back().grandchild = static_cast<DWORD>(std::stoul(value("grandchild=")));
        } else if (line.rfind("grandchild-write pid=", 0) == 0) {
            const DWORD pid = static_cast<DWORD>(std::stoul(value("grandchild-write pid=")));
            const auto field = [&](const std::string& key) { return line.substr(line.find(" " + key + "=") + key.size() + 2); };
            for (auto& record : records) {
                if (record.grandchild == pid) {
                    record.grandchildWrite = GrandchildWrite{std::stoll(field("written")), std::stoul(field("error")),
                                                             std::stoll(field("ms"))};
                }
            }
        } else if (line.rfind("end code=", 0) == 0) {
            // An end line may follow other starts' lines: it belongs to its own pid's record,
            // which is the last one that has not ended when starts do not overlap.
            for (auto it = records.rbegin(); it != records.rend(); ++it) {
                if (!it->endCode) {
                    it->endCode = std::stoi(value("end code="));
                    break;
                }
            }
        }
    }
    return records;
}

// Whether a process of that id still runs.
inline bool processRuns(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        return false;
    }
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// Ends a process the test started indirectly (a grandchild), when it still runs.
inline void endProcess(DWORD pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Sets an environment variable of this process (and so of the processes it starts) while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
};

} // namespace tray::test
