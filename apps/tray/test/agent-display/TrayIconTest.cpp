// tray.exe against a fake agent web server, with the X display: its icon in Wine's
// notification area (the stand-alone "Wine System Tray" window that explorer.exe shows
// under Xvfb), its tool tip, its context menu and its removal when the tray quits.
#include "support/TrayUnderTest.h"

#include <fake_agent_server.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <iostream>
#include <thread>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;
using agent::test::jsonResponse;

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::wstring classOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

// The icon windows of the notification area (children of Wine's stand-alone tray window).
std::vector<HWND> notificationIcons() {
    std::vector<HWND> icons;
    HWND area = FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (!area) {
        return icons;
    }
    struct Collect {
        static BOOL CALLBACK child(HWND child, LPARAM context) {
            if (classOf(child) == L"__winex11_tray_icon") {
                reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
            }
            return TRUE;
        }
    };
    EnumChildWindows(area, &Collect::child, reinterpret_cast<LPARAM>(&icons));
    return icons;
}

// The text of one tool of a tool-tip control in another process (the notification area's
// controls live in explorer.exe): the request and its answer go through memory there.
std::optional<std::wstring> toolText(HWND toolTip, HWND tool) {
    DWORD processId = 0;
    GetWindowThreadProcessId(toolTip, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) {
        return std::nullopt;
    }
    constexpr std::size_t kTextOffset = 512;
    constexpr std::size_t kTextPlaces = 128;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, kTextOffset + kTextPlaces * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::optional<std::wstring> text;
    if (remote) {
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.hwnd = tool;
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = reinterpret_cast<wchar_t*>(remote + kTextOffset);
        // A tool the control does not know leaves the buffer as it was.
        wchar_t buffer[kTextPlaces] = L"\x1";
        WriteProcessMemory(process, remote, &info, sizeof(info), nullptr);
        WriteProcessMemory(process, remote + kTextOffset, buffer, sizeof(buffer), nullptr);
        DWORD_PTR ignored = 0;
        if (SendMessageTimeoutW(toolTip, TTM_GETTEXTW, kTextPlaces, reinterpret_cast<LPARAM>(remote),
                                SMTO_ABORTIFHUNG, 2000, &ignored) &&
            ReadProcessMemory(process, remote + kTextOffset, buffer, sizeof(buffer) - sizeof(wchar_t), nullptr) &&
            buffer[0] != L'\x1') {
            text = buffer;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

// The text that the notification area shows for an icon window, in its tool tip or (with
// balloon true) in its balloon: the text of the tool for that window in whichever control
// of that kind holds it.
std::wstring toolTipOf(HWND icon, bool balloon = false) {
    struct Search {
        HWND icon;
        bool balloon;
        std::optional<std::wstring> text;

        static BOOL CALLBACK window(HWND window, LPARAM context) {
            auto* s = reinterpret_cast<Search*>(context);
            const bool isBalloon = (GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON) != 0;
            if (classOf(window) != TOOLTIPS_CLASSW || isBalloon != s->balloon) {
                return TRUE;
            }
            s->text = toolText(window, s->icon);
            return s->text ? FALSE : TRUE;
        }
    } search{icon, balloon, std::nullopt};
    EnumWindows(&Search::window, reinterpret_cast<LPARAM>(&search));
    return search.text ? *search.text : L"<none>";
}

// A visible pop-up menu of the process, or null.
HWND openMenuOf(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND menu = nullptr;

        static BOOL CALLBACK window(HWND window, LPARAM context) {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->processId && IsWindowVisible(window) && classOf(window) == L"#32768") {
                s->menu = window;
                return FALSE;
            }
            return TRUE;
        }
    } search{processId};
    EnumWindows(&Search::window, reinterpret_cast<LPARAM>(&search));
    return search.menu;
}

std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) {
        result += c == L'\n' ? '|' : (c < 128 ? static_cast<char>(c) : '?');
    }
    return result;
}

bool tipEndsWith(HWND icon, const std::wstring& text) {
    const std::wstring tip = toolTipOf(icon);
    return tip.size() >= text.size() && tip.compare(tip.size() - text.size(), text.size(), text) == 0;
}

TEST(TrayIcon, OneIconWhoseTipFollowsTheAgentAndWhoseMenuOpensAndWhichGoesWithTheTray) {
    TrayRunLock lock;
    InstallationTree tree;
    // Other trays may show icons at the same time, and trays that earlier tests ended by
    // force may have left theirs: this tray's icon is the one titled with its own brand.
    const std::wstring brand = L"Icon test " + std::to_wstring(GetCurrentProcessId());
    std::filesystem::create_directories(tree.root() / L"brand");
    std::ofstream(tree.root() / L"brand" / L"brand.properties")
        << "brandName=Icon test\nbrandLongName=" << narrow(brand) << "\n";
    const std::wstring ownTitle = brand + L"\n";
    const auto ownIcons = [&ownTitle] {
        std::vector<HWND> own;
        for (HWND icon : notificationIcons()) {
            if (toolTipOf(icon).compare(0, ownTitle.size(), ownTitle) == 0) {
                own.push_back(icon);
            }
        }
        return own;
    };
    FakeAgentServer server;
    server.route("GET", "/api/v1/tray", {jsonResponse(200, {{"version", "7.1"}})});
    std::ofstream(tree.root() / L"webserver.json")
        << R"({"address": "127.0.0.1", "port": )" << server.port() << R"(, "protocol": "http"})";

    TrayRun run(tree, L"-log");
    ASSERT_TRUE(waitFor([&] { return !ownIcons().empty(); }, 20s)) << "icons: " << notificationIcons().size();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(1u, ownIcons().size()) << "one icon";
    const HWND icon = ownIcons().front();
    std::cout << "first tool tip: " << narrow(toolTipOf(icon)) << std::endl;
    // A start without options also asks for the console, which this installation cannot
    // start: the launch message comes as a balloon of the icon.
    EXPECT_TRUE(waitFor([&] { return toolTipOf(icon, true) != L"<none>"; }, 15s));
    std::cout << "balloon: " << narrow(toolTipOf(icon, true)) << std::endl;

    // Presence and the active task, as the polls report them.
    EXPECT_TRUE(waitFor([&] { return tipEndsWith(icon, L"\nService online"); }, 10s)) << narrow(toolTipOf(icon));
    std::cout << "agent present: " << narrow(toolTipOf(icon)) << std::endl;
    server.route("GET", "/api/v1/tray",
                 {jsonResponse(200, {{"version", "7.1"}, {"activeTask", {{"id", "t-1"}, {"taskType", "BACKUP"}}}})});
    EXPECT_TRUE(waitFor([&] { return tipEndsWith(icon, L"\nBackup in progress"); }, 10s)) << narrow(toolTipOf(icon));
    std::cout << "backup running: " << narrow(toolTipOf(icon)) << std::endl;
    server.refuse();
    EXPECT_TRUE(waitFor([&] { return tipEndsWith(icon, L"\nService offline"); }, 10s)) << narrow(toolTipOf(icon));
    std::cout << "agent gone: " << narrow(toolTipOf(icon)) << std::endl;
    EXPECT_EQ(std::vector<HWND>{icon}, ownIcons()) << "still the same one icon";

    // A right click on the icon opens the tray's context menu.
    PostMessageW(icon, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(8, 8));
    PostMessageW(icon, WM_RBUTTONUP, 0, MAKELPARAM(8, 8));
    HWND menu = nullptr;
    EXPECT_TRUE(waitFor([&] { return (menu = openMenuOf(run.processId())) != nullptr; }, 10s))
        << "no menu of the tray opened";
    if (menu) {
        PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(menu, WM_KEYUP, VK_ESCAPE, 0);
        EXPECT_TRUE(waitFor([&] { return openMenuOf(run.processId()) == nullptr; }, 10s)) << "the menu stays open";
    }

    // Asked to close, the tray quits and takes its icon with it.
    HWND trayWindow = waitForTrayWindow(run.processId(), 5s);
    ASSERT_NE(nullptr, trayWindow);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(trayWindow, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(15s));
    const auto present = [icon] {
        const std::vector<HWND> icons = notificationIcons();
        return std::find(icons.begin(), icons.end(), icon) != icons.end();
    };
    EXPECT_TRUE(waitFor([&] { return !present(); }, 10s)) << "the icon stays after the tray quit";
}

}  // namespace
}  // namespace tray::test
