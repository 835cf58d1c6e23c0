// The About box of tray.exe: opened by WM_COMMAND 104 on the tray's window, never twice.
#include "support/TrayUnderTest.h"
#include "tray_ids.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

struct AboutSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK matchAboutBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<AboutSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (owner == search->processId && std::wstring(title) == L"About QorTray" && IsWindowVisible(window)) {
        search->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> aboutBoxes(DWORD processId) {
    AboutSearch search{processId};
    EnumWindows(matchAboutBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(TrayAboutBox, OpensOnCommand104OnceAndClosesWithOk) {
    TrayRunLock lock;
    InstallationTree tree;
    TrayRun run(tree, L"");
    const HWND window = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(window, nullptr);

    PostMessageW(window, WM_COMMAND, IDM_ABOUT, 0);
    std::vector<HWND> boxes;
    for (auto end = std::chrono::steady_clock::now() + 10s; boxes.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        boxes = aboutBoxes(run.processId());
    }
    ASSERT_EQ(1u, boxes.size());
    wchar_t text[128] = {};
    GetDlgItemTextW(boxes[0], IDOK, text, 128);
    EXPECT_EQ(std::wstring(L"OK"), text);

    // A second command while the box is open goes to that box instead of opening another.
    PostMessageW(window, WM_COMMAND, IDM_ABOUT, 0);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(1u, aboutBoxes(run.processId()).size());

    PostMessageW(boxes[0], WM_COMMAND, IDOK, 0);
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !aboutBoxes(run.processId()).empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(aboutBoxes(run.processId()).empty());

    // The tray's loop goes on after the box: "Exit" still ends it.
    PostMessageW(window, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(10s));
}

} // namespace
} // namespace tray::test
