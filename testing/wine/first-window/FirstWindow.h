// Wine 8 ends a prefix's desktop process shortly after the last process attached to it has
// gone, and a process that creates its first window while the next desktop starts gets
// none (error 0). A Windows test program therefore makes its first window itself, before
// any test, and tries again while the desktop comes up; once attached, the program keeps
// the desktop until it ends, so the tests' own windows and those of the programs they start
// never meet a desktop that is starting. (Under scripts/test the session holds each desktop
// from before the first test, see desktop-holder/desktop_holder.cpp; this wait serves a
// program run on its own.)
#pragma once

#include <windows.h>

namespace agent::test {

class FirstWindow {
public:
    FirstWindow() {
        for (int attempt = 0; attempt < 50 && !window_; ++attempt) {
            window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            if (!window_) Sleep(100);
        }
    }
    ~FirstWindow() {
        if (window_) DestroyWindow(window_);
    }
    bool attached() const { return window_ != nullptr; }
    FirstWindow(const FirstWindow&) = delete;
    FirstWindow& operator=(const FirstWindow&) = delete;

private:
    HWND window_ = nullptr;
};

} // namespace agent::test
