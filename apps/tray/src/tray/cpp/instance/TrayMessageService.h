#pragma once

#include "config/ApplicationConfig.h"
#include "instance/TrayApplicationLock.h"
#include "window/WindowMessageHandler.h"

#include <memory>
#include <string>

namespace tray {

// Messages between two trays of one user and installation: a second start hands its
// command line to the running one.
class TrayMessageService {
public:
    // Whoever acts on a command line that another tray handed over.
    class Receiver {
    public:
        virtual void onMessage(const std::string& commandLineUtf8) = 0;
        virtual ~Receiver() = default;
    };

    // The running tray's side: answers the probe and accepts payloads on its window.
    class Monitor {
    public:
        // Held weakly: once the receiver is gone, accepted payloads go nowhere.
        virtual void setReceiver(std::weak_ptr<Receiver> receiver) = 0;
        virtual ~Monitor() = default;
    };

    // The second start's side.
    class Sender {
    public:
        virtual void send(const std::string& commandLineUtf8) = 0;
        virtual ~Sender() = default;
    };

    // One monitor per process: the first call builds it, later calls return it and ignore
    // their arguments.
    virtual std::shared_ptr<Monitor> monitor(const std::shared_ptr<TrayApplicationLock>& lock,
                                             const TrayMessageServiceConfig& config,
                                             WindowMessageHandler& window) = 0;
    // One sender per process, built by the first call.
    virtual std::shared_ptr<Sender> sender(const TrayMessageServiceConfig& config) = 0;
    virtual ~TrayMessageService() = default;
};

} // namespace tray
