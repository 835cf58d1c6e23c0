#pragma once

// Fakes of the icon's collaborators: a recording shell, views, icons and the console.

#include "TrayTestSupport.h"
#include "config/ApplicationConfig.h"
#include "icon/ShellNotifyIcon.h"
#include "icon/TrayIcon.h"
#include "process/UiProcess.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tray::test {

// One call of the shell as the shell saw it.
struct ShellCall {
    DWORD message;
    NOTIFYICONDATAW record;
    std::chrono::steady_clock::time_point when;
    BOOL answer;

    std::wstring tip() const { return record.szTip; }
    std::wstring info() const { return record.szInfo; }
    std::wstring infoTitle() const { return record.szInfoTitle; }
    bool hasBalloon() const { return (record.uFlags & NIF_INFO) != 0; }
};

inline const char* shellMessageName(DWORD message) {
    switch (message) {
    case NIM_ADD:
        return "add";
    case NIM_MODIFY:
        return "modify";
    case NIM_DELETE:
        return "delete";
    case NIM_SETVERSION:
        return "version";
    default:
        return "?";
    }
}

// Records every call and answers from a script (TRUE once the script is used up).
class RecordingShell final : public ShellNotifyIcon {
public:
    BOOL notify(DWORD message, const NOTIFYICONDATAW& record) override {
        BOOL answer = TRUE;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        calls.push_back({message, record, std::chrono::steady_clock::now(), answer});
        return answer;
    }

    // "add version modify ..." from call `from` on; a refused call is marked with "!".
    std::string log(std::size_t from = 0) const {
        std::string text;
        for (std::size_t i = from; i < calls.size(); ++i) {
            text += (text.empty() ? "" : " ") + std::string(shellMessageName(calls[i].message)) +
                    (calls[i].answer ? "" : "!");
        }
        return text;
    }

    std::vector<ShellCall> calls;
    std::deque<BOOL> answers;
};

// A picture with a handle of its own (not a real icon: the recording shell draws nothing).
class FakeIcon final : public TrayIcon {
public:
    FakeIcon(std::string name, std::uintptr_t handle, bool loaded = true)
        : name_(std::move(name)), handle_(reinterpret_cast<HICON>(handle)), loaded_(loaded) {}
    bool isLoaded() const override { return loaded_; }
    const std::string& resourceName() const override { return name_; }
    HICON handle() const override { return loaded_ ? handle_ : nullptr; }

private:
    std::string name_;
    HICON handle_;
    bool loaded_;
};

// Brand data that can be there or not.
class FakeBrand final : public BrandConfig {
public:
    class Names final : public Data {
    public:
        explicit Names(std::string longName) : longName_(std::move(longName)) {}
        const std::string& brandName() const override { return longName_; }
        const std::string& brandLongName() const override { return longName_; }

    private:
        std::string longName_;
    };

    explicit FakeBrand(std::string longName = "") {
        if (!longName.empty()) {
            names_ = std::make_unique<Names>(longName);
        }
    }
    const Data* brand() override { return names_.get(); }
    std::string defaultBrandLongName() const override { return "Vantrel Pro Qor (Unbranded)"; }
    std::string defaultBrandName() const override { return "Vantrel Pro Qor"; }

private:
    std::unique_ptr<Names> names_;
};

// The console as the icon controller sees it: a focus that the test sets.
class FakeUiProcess final : public UiProcess {
public:
    void launchOrFocus() override {}
    bool close() override { return false; }
    bool hasFocus() override { return focused; }
    void subscribe(MessageCmd command) override { messages = std::move(command); }
    bool isRunning() override { return false; }
    void addObserver(std::weak_ptr<Observer> observer) override { observers.push_back(std::move(observer)); }
    void focus() override {}
    void launchConsole() override {}

    bool focused = false;
    MessageCmd messages;
    std::vector<std::weak_ptr<Observer>> observers;
};

// Lines written to std::cout, one string each.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Runs this thread's messages until the condition holds or the time is up.
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        pumpPending();
        if (condition()) {
            return true;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return condition();
}

inline void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// A 16 by 16 icon file of one opaque colour.
inline void writeIconFile(const std::filesystem::path& path, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue) {
    constexpr int size = 16;
    std::string image;
    const auto put = [&image](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            image += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    const std::uint32_t pixels = size * size * 4;
    const std::uint32_t mask = size * 4;
    put(40, 4), put(size, 4), put(size * 2, 4), put(1, 2), put(32, 2), put(0, 4), put(pixels + mask, 4);
    put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    for (int i = 0; i < size * size; ++i) {
        put(blue, 1), put(green, 1), put(red, 1), put(0xFF, 1);
    }
    image += std::string(mask, '\0');
    std::string file;
    image.swap(file);
    put(0, 2), put(1, 2), put(1, 2);                           // directory: one icon
    put(size, 1), put(size, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2);  // its entry
    put(static_cast<std::uint32_t>(file.size()), 4), put(6 + 16, 4);
    image += file;
    std::ofstream(path, std::ios::binary) << image;
}

// The colour (0xRRGGBB) in the middle of an icon's picture; -1 without a picture.
inline long centreColour(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) {
        return -1;
    }
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = 16;
    format.bmiHeader.biHeight = -16;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::uint32_t pixels[16 * 16] = {};
    HDC screen = CreateCompatibleDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, 16, pixels, &format, DIB_RGB_COLORS);
    DeleteDC(screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return rows == 16 ? static_cast<long>(pixels[8 * 16 + 8] & 0xFFFFFF) : -1;
}

} // namespace tray::test
