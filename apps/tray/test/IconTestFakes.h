#pragma once

// Fakes of the icon's collaborators: a recording shell, views, icons and the console.

#include "TrayTestSupport.h"
#include "config/ApplicationConfig.h"
#include "icon/ShellNotifyIcon.h"
#include "icon/TrayIcon.h"
#include "process/UiProcess.h"

#include <chrono>
#include <deque>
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

} // namespace tray::test
