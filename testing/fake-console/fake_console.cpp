// A stand-in for the agent's Java console (javaw.exe) and for a tray program started by an
// upgrade: a 64-bit windowed program whose behaviour the test chooses. The tray starts it
// with its own fixed arguments, so every setting can also come from the environment, which
// the child inherits from the tray (and the tray from the test). An argument wins over the
// environment variable of the same setting.
//
//   --record FILE          FAKE_CONSOLE_RECORD        append a record of this start to FILE:
//                                                     "start pid=<id>", "commandline=<text>",
//                                                     "cwd=<working folder>", "arg[<i>]=<argument>"
//                                                     (each as the program received it, UTF-8),
//                                                     "grandchild=<id>" and "grandchild-created=
//                                                     <its creation time, FILETIME ticks>" when
//                                                     one was started (the two name it even once
//                                                     its id is another process's),
//                                                     "end code=<exit code>" when it ends itself
//   --stderr-bytes N       FAKE_CONSOLE_STDERR_BYTES  after the record, write N bytes to standard
//                                                     error (byte i is 'a' + (i % 23)), then
//                                                     record "stderr-written pid=<id>
//                                                     bytes=<written>" (a test that must see the
//                                                     bytes waits for this line, not the start)
//   --exit-code C          FAKE_CONSOLE_EXIT_CODE     exit code (default 0)
//   --window               FAKE_CONSOLE_WINDOW=1      show a visible top-level window titled
//                                                     "Fake console <pid>" while running; records
//                                                     "activated pid=<id>" each time it becomes the
//                                                     active window (the desktop's foreground is
//                                                     shared by every program on it, so a test
//                                                     reads here that the console came to the
//                                                     front, however briefly)
//   --lifetime-ms T        FAKE_CONSOLE_LIFETIME_MS   keep running T ms before exiting (default 0;
//                                                     -1 until ended from outside)
//   --grandchild-ms T      FAKE_CONSOLE_GRANDCHILD_MS start a copy of this program that inherits
//                                                     standard error (so the pipe stays open) and
//                                                     lives T ms after this one started it
//   --grandchild-write-bytes N                        the grandchild, when its T ms are up,
//                          FAKE_CONSOLE_GRANDCHILD_WRITE_BYTES  writes N bytes to the inherited
//                                                     standard error, records "grandchild-write
//                                                     pid=<id> written=<bytes> error=<last error,
//                                                     0 when all went> ms=<time the writes took>"
//                                                     and ends
//   --grandchild-write-on NAME                        the grandchild writes as soon as the named
//                          FAKE_CONSOLE_GRANDCHILD_WRITE_ON     event NAME (made by the test) is
//                                                     set, instead of when its T ms are up; it
//                                                     ends without writing when they are up first
//   --ignore-close         FAKE_CONSOLE_IGNORE_CLOSE=1 the window ignores WM_CLOSE
//
// Arguments the program does not know (the tray's own, such as -Xmx1024m or -qor_dir) are
// only recorded.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

long long number(const wchar_t* text) {
    return std::wcstoll(text, nullptr, 10);
}

std::optional<std::wstring> environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length == 0 || length >= 32768) return std::nullopt;
    return std::wstring(buffer, length);
}

struct Settings {
    std::wstring record;
    long long stderrBytes = 0;
    int exitCode = 0;
    bool window = false;
    long long lifetimeMs = 0;
    long long grandchildMs = -1;
    long long grandchildWriteBytes = 0;
    std::wstring grandchildWriteOn;
    bool ignoreClose = false;
};

Settings readSettings(const std::vector<std::wstring>& args) {
    Settings settings;
    if (auto value = environment(L"FAKE_CONSOLE_RECORD")) settings.record = *value;
    if (auto value = environment(L"FAKE_CONSOLE_STDERR_BYTES")) settings.stderrBytes = number(value->c_str());
    if (auto value = environment(L"FAKE_CONSOLE_EXIT_CODE")) settings.exitCode = static_cast<int>(number(value->c_str()));
    if (auto value = environment(L"FAKE_CONSOLE_WINDOW")) settings.window = *value == L"1";
    if (auto value = environment(L"FAKE_CONSOLE_LIFETIME_MS")) settings.lifetimeMs = number(value->c_str());
    if (auto value = environment(L"FAKE_CONSOLE_GRANDCHILD_MS")) settings.grandchildMs = number(value->c_str());
    if (auto value = environment(L"FAKE_CONSOLE_GRANDCHILD_WRITE_BYTES")) settings.grandchildWriteBytes = number(value->c_str());
    if (auto value = environment(L"FAKE_CONSOLE_GRANDCHILD_WRITE_ON")) settings.grandchildWriteOn = *value;
    if (auto value = environment(L"FAKE_CONSOLE_IGNORE_CLOSE")) settings.ignoreClose = *value == L"1";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == L"--record" && hasValue) settings.record = args[++i];
        else if (arg == L"--stderr-bytes" && hasValue) settings.stderrBytes = number(args[++i].c_str());
        else if (arg == L"--exit-code" && hasValue) settings.exitCode = static_cast<int>(number(args[++i].c_str()));
        else if (arg == L"--window") settings.window = true;
        else if (arg == L"--lifetime-ms" && hasValue) settings.lifetimeMs = number(args[++i].c_str());
        else if (arg == L"--grandchild-ms" && hasValue) settings.grandchildMs = number(args[++i].c_str());
        else if (arg == L"--grandchild-write-bytes" && hasValue) settings.grandchildWriteBytes = number(args[++i].c_str());
        else if (arg == L"--grandchild-write-on" && hasValue) settings.grandchildWriteOn = args[++i];
        else if (arg == L"--ignore-close") settings.ignoreClose = true;
    }
    return settings;
}

void appendRecord(const Settings& settings, const std::string& text) {
    if (settings.record.empty()) return;
    // Several starts may record into one file: each appends whole lines under a named mutex.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\fake-console-record");
    WaitForSingleObject(mutex, 10000);
    if (FILE* file = _wfopen(settings.record.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Writes `count` bytes to standard error: the last error of the first failed write, 0 when
// all went (or there is no standard error).
DWORD writeStandardError(long long count, long long* written = nullptr) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE || count <= 0) return 0;
    std::string chunk;
    long long done = 0;
    while (done < count) {
        chunk.clear();
        for (long long i = done; i < count && chunk.size() < 4096; ++i) chunk.push_back(static_cast<char>('a' + i % 23));
        DWORD put = 0;
        const BOOL ok = WriteFile(error, chunk.data(), static_cast<DWORD>(chunk.size()), &put, nullptr);
        done += put;
        if (written) *written = done;
        if (!ok) return GetLastError();
    }
    return 0;
}

struct Grandchild {
    DWORD pid = 0;
    unsigned long long created = 0;
};

// A copy of this program that waits, holding the inherited standard handles, and then
// may write to standard error.
Grandchild startGrandchild(const Settings& settings) {
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --as-grandchild " +
                               std::to_wstring(settings.grandchildMs) + L" " +
                               std::to_wstring(settings.grandchildWriteBytes) + L" \"" + settings.record + L"\" \"" +
                               settings.grandchildWriteOn + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The inherited standard handles must be inheritable for the grandchild to get them.
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError}) {
        if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {info.dwProcessId, (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

const Settings* windowSettings = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (windowSettings && windowSettings->ignoreClose) return 0;
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && windowSettings) {
            appendRecord(*windowSettings, "activated pid=" + std::to_string(GetCurrentProcessId()) + "\n");
        }
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void runWindow(long long lifetimeMs) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FakeConsoleWindow";
    RegisterClassW(&windowClass);
    const std::wstring title = L"Fake console " + std::to_wstring(GetCurrentProcessId());
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                  320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) return;
    if (lifetimeMs >= 0) SetTimer(window, 1, static_cast<UINT>(lifetimeMs > 0 ? lifetimeMs : 1), nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == window) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    if (args.size() == 6 && args[1] == L"--as-grandchild") {
        const DWORD lifetime = static_cast<DWORD>(number(args[2].c_str()));
        const std::wstring& writeOn = args[5];
        bool writeNow = true;
        if (writeOn.empty()) {
            Sleep(lifetime);
        } else {
            const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, writeOn.c_str());
            writeNow = event != nullptr && WaitForSingleObject(event, lifetime) == WAIT_OBJECT_0;
            if (event) CloseHandle(event);
        }
        const long long bytes = number(args[3].c_str());
        if (writeNow && bytes > 0) {
            Settings grandchild;
            grandchild.record = args[4];
            long long written = 0;
            const ULONGLONG began = GetTickCount64();
            const DWORD error = writeStandardError(bytes, &written);
            appendRecord(grandchild, "grandchild-write pid=" + std::to_string(GetCurrentProcessId()) +
                                         " written=" + std::to_string(written) + " error=" + std::to_string(error) +
                                         " ms=" + std::to_string(GetTickCount64() - began) + "\n");
        }
        return 0;
    }
    const Settings settings = readSettings(args);
    windowSettings = &settings;

    wchar_t folder[32768];
    const DWORD folderLength = GetCurrentDirectoryW(32768, folder);
    std::string record = "start pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    record += "commandline=" + utf8(GetCommandLineW()) + "\n";
    record += "cwd=" + utf8(std::wstring(folder, folderLength)) + "\n";
    for (std::size_t i = 0; i < args.size(); ++i) record += "arg[" + std::to_string(i) + "]=" + utf8(args[i]) + "\n";
    if (settings.grandchildMs >= 0) {
        const Grandchild grandchild = startGrandchild(settings);
        record += "grandchild=" + std::to_string(grandchild.pid) + "\n";
        record += "grandchild-created=" + std::to_string(grandchild.created) + "\n";
    }
    appendRecord(settings, record);

    if (settings.stderrBytes > 0) {
        long long written = 0;
        writeStandardError(settings.stderrBytes, &written);
        appendRecord(settings, "stderr-written pid=" + std::to_string(GetCurrentProcessId()) +
                                   " bytes=" + std::to_string(written) + "\n");
    }
    if (settings.window) {
        runWindow(settings.lifetimeMs);
    } else if (settings.lifetimeMs < 0) {
        Sleep(INFINITE);
    } else if (settings.lifetimeMs > 0) {
        Sleep(static_cast<DWORD>(settings.lifetimeMs));
    }
    appendRecord(settings, "end code=" + std::to_string(settings.exitCode) + "\n");
    return settings.exitCode;
}
