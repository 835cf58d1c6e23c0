#pragma once

#include "balloon/TrayBalloon.h"
#include "config/ApplicationConfig.h"
#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tray {

class UiLaunchMessageSubject;

// Shows the agent's latest notification once, while it is fresh, and every message of the
// console launch at once, as balloons titled with the brand's long name.
class TrayBalloonController {
public:
    // Where balloons appear (the notification-area icon).
    class View {
    public:
        virtual void showBalloon(const TrayBalloon& balloon) = 0;
        virtual ~View() = default;
    };

    // Milliseconds since 1970-01-01 UTC, now.
    using Clock = std::function<long long()>;

    // A notification older than this when it arrives is not shown.
    static constexpr std::chrono::seconds kMaxNotificationAge{10};

    class Impl;

    // Subscribes to both subjects; what they publish reaches the controller on the executor.
    static std::shared_ptr<TrayBalloonController> create(functional::CmdExecutor& executor,
                                                         AgentNotificationMsgSubject& notifications,
                                                         UiLaunchMessageSubject& launchMessages,
                                                         std::shared_ptr<BrandConfig> brand,
                                                         std::shared_ptr<View> view, Clock clock = systemClock());

    static Clock systemClock();

    ~TrayBalloonController();

private:
    explicit TrayBalloonController(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace tray
