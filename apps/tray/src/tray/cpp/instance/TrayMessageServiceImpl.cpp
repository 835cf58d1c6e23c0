/*
 * Lets a second start find the running tray and pass it a command line. Both sides register a
 * window message named after the installation GUID; the sender probes top-level windows with it,
 * and the monitor's window answers with the message number. The sender then transfers the payload
 * by WM_COPYDATA, which the monitor checks before passing the command line to its receiver.
 * Monitor and sender are each built once per process.
 */
#include "instance/TrayMessageServiceImpl.h"

#include "config/InstallationGuid.h"
#include "config/Utf8.h"
#include "errors/Checks.h"
#include "errors/WinApiException.h"
#include "instance/InterTrayPayload.h"
#include "window/PointerText.h"

#include <iostream>
#include <limits>
#include <mutex>

namespace tray {

UINT registerInterTrayMessage(const boost::uuids::uuid& guid) {
    // Windows gives the same number to every process of the session that registers the same text,
    // so both trays agree on it without exchanging it.
    const UINT number = RegisterWindowMessageW(fromUtf8(guidText(guid)).c_str());
    if (number == 0) {
        throwLastError();
    }
    return number;
}

namespace {

class DefaultReceiver final : public TrayMessageService::Receiver {
public:
    void onMessage(const std::string& commandLineUtf8) override {
        std::cout << "WM_COPYDATA message [" << commandLineUtf8 << "] was received, but no handler specified"
                  << std::endl;
    }
};

} // namespace

std::shared_ptr<TrayMessageService::Receiver> TrayMessageServiceImpl::MonitorImpl::defaultReceiver() {
    // The static pointer keeps the object alive. The monitor holds its receiver weakly, so a
    // receiver owned by nobody else would be gone at once.
    static const auto receiver = std::make_shared<DefaultReceiver>();
    return receiver;
}

TrayMessageServiceImpl::MonitorImpl::MonitorImpl(std::weak_ptr<TrayApplicationLock> lock,
                                                 const boost::uuids::uuid& guid, WindowMessageHandler& window)
    : lock_(std::move(lock)), guid_(guid), messageNumber_(registerInterTrayMessage(guid)),
      receiver_(defaultReceiver()) {
    // The handlers capture this and use the members initialised above, so they are added last.
    probeRegistration_ = window.addHandler(
        messageNumber_, WindowMessageHandler::MessageHandler([this](WPARAM, LPARAM, LRESULT& result) {
            return onProbe(result);
        }));
    copyDataRegistration_ = window.addHandler(
        WM_COPYDATA, WindowMessageHandler::MessageHandler([this](WPARAM, LPARAM lParam, LRESULT& result) {
            return onCopyData(lParam, result);
        }));
}

void TrayMessageServiceImpl::MonitorImpl::setReceiver(std::weak_ptr<Receiver> receiver) {
    receiver_ = std::move(receiver);
}

bool TrayMessageServiceImpl::MonitorImpl::onProbe(LRESULT& result) const {
    std::cout << "Received intertray event" << std::endl;
    // Answering with the message's own number is how a second start recognises this window.
    result = static_cast<LRESULT>(messageNumber_);
    return true;
}

bool TrayMessageServiceImpl::MonitorImpl::onCopyData(LPARAM lParam, LRESULT& result) const {
    // Zero stands for a refusal and is replaced by 1 only after the payload was accepted.
    result = 0;
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The payload may come from any process: nothing but dwData, cbData and the cbData bytes
    // at lpData is looked at, and only within the payload's bounds.
    if (!data || data->dwData != 0) {
        return false;
    }
    // The result is a copy of the bytes, needed because the data behind lpData is valid only while
    // this message is being handled.
    const auto commandLine = acceptInterTrayPayload(data->lpData, data->cbData, guid_);
    if (!commandLine) {
        return false;
    }
    // Locking keeps the receiver alive during the call. The payload counts as accepted even when
    // the receiver is gone.
    if (const auto receiver = receiver_.lock()) {
        receiver->onMessage(*commandLine);
    }
    result = 1;
    return true;
}

TrayMessageServiceImpl::SenderImpl::SenderImpl(const boost::uuids::uuid& guid,
                                               std::chrono::milliseconds handOverLimit)
    : guid_(guid), messageNumber_(registerInterTrayMessage(guid)), handOverLimit_(handOverLimit) {}

namespace {

// Carries the search through the LPARAM of EnumWindows: the limits go in, the window found comes
// out.
struct Search {
    UINT messageNumber;
    std::chrono::steady_clock::time_point deadline;
    HWND target = nullptr;
};

BOOL CALLBACK probeWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    // Checked before each probe and not during one, so the search can overrun its deadline by
    // about one probe, at most some 200 ms.
    if (std::chrono::steady_clock::now() >= search.deadline) {
        return FALSE;
    }
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(window, search.messageNumber, 0, 0,
                                             SMTO_ABORTIFHUNG | SMTO_BLOCK, 200, &answer);
    std::cout << "Sending message to window handle " << pointerText(window) << " Result: " << answer
              << std::endl;
    // Both tests are needed: a return of 0 means the probe failed or timed out and leaves no
    // usable answer, while a window that does not know the message usually answers 0, which is no
    // registered message number.
    if (sent != 0 && answer == search.messageNumber) {
        search.target = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND TrayMessageServiceImpl::SenderImpl::findRunningInstance() const {
    Search search{messageNumber_, std::chrono::steady_clock::now() + kInterTraySearchLimit};
    // EnumWindows reports failure when the callback stops it early; the search result
    // says all that matters.
    EnumWindows(probeWindow, reinterpret_cast<LPARAM>(&search));
    return search.target;
}

// A missing or silent running tray is only logged, so the caller does not learn from this call
// whether the command line arrived.
void TrayMessageServiceImpl::SenderImpl::send(const std::string& commandLineUtf8) {
    const HWND target = findRunningInstance();
    if (!target) {
        std::cerr << "Other window was not found" << std::endl;
        return;
    }
    std::string payload = buildInterTrayPayload(guid_, commandLineUtf8);
    // cbData is a DWORD, and a larger size would be cut off by the cast in
    // handOverInterTrayPayload.
    if (payload.size() > std::numeric_limits<DWORD>::max()) {
        requireTrue("SenderImpl::send", "payload.size() <= MAXDWORD");
    }
    if (!handOverInterTrayPayload(target, dataWord_, payload, handOverLimit_)) {
        std::cerr << "The running tray did not answer within " << handOverLimit_.count() << " ms"
                  << std::endl;
    }
}

// Returns whether the target answered within the limit, not whether it accepted the payload. The
// string is not const because lpData is a plain void pointer; it must stay unchanged until the
// call returns.
bool handOverInterTrayPayload(HWND target, ULONG_PTR dataWord, std::string& payload, std::chrono::milliseconds limit) {
    COPYDATASTRUCT data{};
    data.dwData = dataWord;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = payload.data();
    DWORD_PTR answer = 0;
    // The running tray only queues the command line, so it answers at once unless its UI
    // thread is stuck; its answer itself (1 when accepted) changes nothing here.
    return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(limit.count()), &answer) != 0;
}

std::shared_ptr<TrayMessageService::Monitor>
TrayMessageServiceImpl::monitor(const std::shared_ptr<TrayApplicationLock>& lock,
                                const TrayMessageServiceConfig& config, WindowMessageHandler& window) {
    static std::mutex guard;
    static std::shared_ptr<MonitorImpl> instance;
    const std::lock_guard<std::mutex> hold(guard);
    if (!instance) {
        // The lock is passed on as a weak pointer, so this process-wide monitor does not keep the
        // mutex held. If the constructor throws, instance stays empty and the next call tries
        // again.
        instance = std::make_shared<MonitorImpl>(lock, config.installationGuid(), window);
    }
    return instance;
}

std::shared_ptr<TrayMessageService::Sender> TrayMessageServiceImpl::sender(const TrayMessageServiceConfig& config) {
    // A guard of its own, apart from the monitor's; it keeps two first calls from building two
    // senders.
    static std::mutex guard;
    static std::shared_ptr<SenderImpl> instance;
    const std::lock_guard<std::mutex> hold(guard);
    if (!instance) {
        instance = std::make_shared<SenderImpl>(config.installationGuid());
    }
    return instance;
}

} // namespace tray
