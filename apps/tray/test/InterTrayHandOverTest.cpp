/*
 * Hands a command line to a running tray, with both sides in one process on separate threads.
 * RunningTray owns the window and its message loop, while the test thread sends a payload built
 * with the same guid. A blocked loop must make the sender give up at its limit; a working loop
 * must bring the text to the receiver.
 */
#include "TrayTestSupport.h"

#include "config/InstallationGuid.h"
#include "instance/InterTrayPayload.h"
#include "instance/TrayMessageServiceImpl.h"
#include "window/MessageOnlyWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tray {
namespace {

using namespace std::chrono_literals;

struct RecordingReceiver final : TrayMessageService::Receiver {
    void onMessage(const std::string& commandLineUtf8) override {
        // The tray's thread fills the list while the test thread may read it.
        const std::lock_guard<std::mutex> hold(mutex);
        received.push_back(commandLineUtf8);
    }
    std::mutex mutex;
    std::vector<std::string> received;
};

// A running tray's window on a thread of its own, which first stays away from its
// message loop for `stuck` (a hung tray), then serves messages until told to stop.
class RunningTray {
public:
    // The window is created and pumped on the same thread, because Windows delivers a window's
    // messages to the thread that created it. hwnd_ needs no lock: it is written before ready_ is
    // set, and the constructor waits for ready_.
    explicit RunningTray(std::chrono::milliseconds stuck) {
        thread_ = std::thread([this, stuck] {
            MessageOnlyWindow window(HWND_MESSAGE, "InterTrayHandOverTest");
            TrayMessageServiceImpl::MonitorImpl monitor({}, guid, window);
            monitor.setReceiver(receiver);
            hwnd_ = window.hwnd();
            ready_ = true;
            std::this_thread::sleep_for(stuck);
            while (!stop_) {
                test::pumpPending();
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            }
            test::pumpPending();
        });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    // The join also waits out what is left of `stuck`.
    ~RunningTray() {
        stop_ = true;
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

    // Process id and tick count keep runs from sharing a guid.
    const boost::uuids::uuid guid = computeInstallationGuid(
        "InterTrayHandOverTest", std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
    const std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();

private:
    std::atomic<bool> ready_{false}, stop_{false};
    HWND hwnd_ = nullptr;
    std::thread thread_;
};

std::chrono::milliseconds timeOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(InterTrayHandOver, AHungRunningTrayIsGivenUpAfterTheLimit) {
    RunningTray hung(2s);
    std::string payload = buildInterTrayPayload(hung.guid, "tray.exe -close");
    bool taken = true;
    const auto took = timeOf([&] { taken = handOverInterTrayPayload(hung.hwnd(), 0, payload, 500ms); });
    EXPECT_FALSE(taken);
    // The lower bound allows 50 ms of timer slack; the upper one stays below the 2 s block.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 1500ms) << "the second start waited for the hung tray";
}

TEST(InterTrayHandOver, AnAnsweringRunningTrayTakesTheCommandLine) {
    RunningTray running(0ms);
    std::string payload = buildInterTrayPayload(running.guid, "tray.exe -min");
    EXPECT_TRUE(handOverInterTrayPayload(running.hwnd(), 0, payload, 5000ms));
    const std::lock_guard<std::mutex> hold(running.receiver->mutex);
    EXPECT_EQ(std::vector<std::string>{"tray.exe -min"}, running.receiver->received);
}

} // namespace
} // namespace tray
