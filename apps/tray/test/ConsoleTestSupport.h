#pragma once

// The fake console program (testing/fake-console) as the tray's tests use it: its path, an
// installation whose Java runtime is the fake, and the records the fake writes.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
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
    // The grandchild's creation time (FILETIME ticks): with the id, it names that process alone.
    unsigned long long grandchildCreated = 0;
    // The bytes written to standard error, once the fake has written them all.
    std::optional<long long> stderrWritten;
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
        } else if (line.rfind("grandchild-created=", 0) == 0) {
            records.back().grandchildCreated = std::stoull(value("grandchild-created="));
        } else if (line.rfind("grandchild-write pid=", 0) == 0) {
            const DWORD pid = static_cast<DWORD>(std::stoul(value("grandchild-write pid=")));
            const auto field = [&](const std::string& key) { return line.substr(line.find(" " + key + "=") + key.size() + 2); };
            for (auto& record : records) {
                if (record.grandchild == pid) {
                    record.grandchildWrite = GrandchildWrite{std::stoll(field("written")), std::stoul(field("error")),
                                                             std::stoll(field("ms"))};
                }
            }
        } else if (line.rfind("stderr-written pid=", 0) == 0) {
            const DWORD pid = static_cast<DWORD>(std::stoul(value("stderr-written pid=")));
            for (auto& record : records) {
                if (record.pid == pid) {
                    record.stderrWritten = std::stoll(line.substr(line.find(" bytes=") + 7));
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

// The creation time of the process a handle stands for (FILETIME ticks); 0 when unknown.
inline unsigned long long processCreated(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Ends, when it goes, every grandchild of the fakes that record into one file and that
// still runs. A grandchild inherits the test program's standard output: one left running
// after a failed check keeps ctest waiting for that output's end until the grandchild's
// time is up. Declare it after the folder of the record, so that it goes first.
class GrandchildGuard {
public:
    explicit GrandchildGuard(std::filesystem::path record) : record_(std::move(record)) {}
    ~GrandchildGuard() {
        // Also those the test never came to hold: a check failed first.
        for (const ConsoleRecord& record : readConsoleRecords(record_)) {
            hold(record);
        }
        for (const auto& held : held_) {
            TerminateProcess(held.second, 1);
            WaitForSingleObject(held.second, 5000);
            CloseHandle(held.second);
        }
    }
    GrandchildGuard(const GrandchildGuard&) = delete;
    GrandchildGuard& operator=(const GrandchildGuard&) = delete;

    // The record's grandchild, held from now on by a handle, so that its id names it alone
    // until the guard goes. An id that another process has taken since (the grandchild
    // ended, and a process of the same id was created at another time) is not held: the
    // guard never ends a process it did not start. The grandchild's id (0 without one).
    DWORD hold(const ConsoleRecord& record) {
        const DWORD pid = record.grandchild;
        if (pid == 0 || held_.count(pid) != 0) {
            return pid;
        }
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) {
            return pid;
        }
        if (record.grandchildCreated == 0 || processCreated(process) != record.grandchildCreated) {
            CloseHandle(process);
            return pid;
        }
        held_[pid] = process;
        return pid;
    }
    // Ends a held grandchild now.
    void end(DWORD pid) {
        const auto held = held_.find(pid);
        if (held != held_.end()) {
            TerminateProcess(held->second, 1);
            WaitForSingleObject(held->second, 5000);
        }
    }

private:
    std::filesystem::path record_;
    std::map<DWORD, HANDLE> held_;
};

// A named manual-reset event that a fake opens by its name (--grandchild-write-on).
class NamedEvent {
public:
    NamedEvent()
        : name_(L"Local\\fake-console-event-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter())),
          event_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {}
    ~NamedEvent() {
        if (event_) CloseHandle(event_);
    }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool made() const { return event_ != nullptr; }
    std::string name() const { return std::string(name_.begin(), name_.end()); }
    void set() const { SetEvent(event_); }

private:
    static unsigned& counter() {
        static unsigned value = 0;
        return value;
    }
    std::wstring name_;
    HANDLE event_;
};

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
