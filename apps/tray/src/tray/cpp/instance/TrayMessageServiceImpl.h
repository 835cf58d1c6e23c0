#pragma once

#include "instance/TrayMessageService.h"

#include <boost/uuid/uuid.hpp>

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

namespace tray {

class TrayMessageServiceImpl final : public TrayMessageService {
public:
    class MonitorImpl;
    class SenderImpl;

    std::shared_ptr<Monitor> monitor(const std::shared_ptr<TrayApplicationLock>& lock,
                                     const TrayMessageServiceConfig& config,
                                     WindowMessageHandler& window) override;
    std::shared_ptr<Sender> sender(const TrayMessageServiceConfig& config) override;
};

// The message both sides register under the installation GUID's text.
UINT registerInterTrayMessage(const boost::uuids::uuid& guid);

// A second start gives up on the running tray after these times, so that a hung tray
// cannot hang every later start: looking for its window (200 ms per window at most),
// then waiting for it to take the command line.
inline constexpr std::chrono::milliseconds kInterTraySearchLimit{3000};
inline constexpr std::chrono::milliseconds kInterTrayHandOverLimit{5000};

// Sends the payload to the running tray's window with WM_COPYDATA; false when that window
// did not take it within the time (or was hung).
bool handOverInterTrayPayload(HWND target, ULONG_PTR dataWord, std::string& payload, std::chrono::milliseconds limit);

class TrayMessageServiceImpl::MonitorImpl final : public TrayMessageService::Monitor {
public:
    MonitorImpl(std::weak_ptr<TrayApplicationLock> lock, const boost::uuids::uuid& guid,
                WindowMessageHandler& window);

    void setReceiver(std::weak_ptr<Receiver> receiver) override;
    UINT messageNumber() const { return messageNumber_; }

    // Used until a receiver is set: names the command line on standard output.
    static std::shared_ptr<Receiver> defaultReceiver();

private:
    bool onProbe(LRESULT& result) const;
    bool onCopyData(LPARAM lParam, LRESULT& result) const;

    std::weak_ptr<TrayApplicationLock> lock_;
    const boost::uuids::uuid guid_;
    const UINT messageNumber_;
    HandlerRegistration probeRegistration_;
    HandlerRegistration copyDataRegistration_;
    std::weak_ptr<Receiver> receiver_;
};

class TrayMessageServiceImpl::SenderImpl final : public TrayMessageService::Sender {
public:
    explicit SenderImpl(const boost::uuids::uuid& guid,
                        std::chrono::milliseconds handOverLimit = kInterTrayHandOverLimit);

    void send(const std::string& commandLineUtf8) override;
    UINT messageNumber() const { return messageNumber_; }

private:
    HWND findRunningInstance() const;

    const ULONG_PTR dataWord_ = 0;
    const boost::uuids::uuid guid_;
    const UINT messageNumber_;
    const std::chrono::milliseconds handOverLimit_;
};

} // namespace tray
