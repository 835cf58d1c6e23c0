/*
 * Turns published agent notifications and launch messages into balloons on the view. create()
 * wires both subjects through the executor to one shared Impl, which holds the brand, the view,
 * the clock and the time of the last handled notification. Agent notifications are filtered by
 * order and age; launch messages bypass both checks.
 */
#include "balloon/TrayBalloonController.h"

#include "balloon/BrandedBalloon.h"
#include "errors/Checks.h"
#include "functional/UiCmd.h"
#include "process/UiProcess.h"

#include <Poco/Timestamp.h>

namespace tray {

class TrayBalloonController::Impl {
public:
    Impl(std::shared_ptr<BrandConfig> brand, std::shared_ptr<View> view, Clock clock)
        : brand_(std::move(brand)), view_(std::move(view)), clock_(std::move(clock)) {}

    // Shown once, and only while fresh: newer than every notification handled before and
    // at most ten seconds old by the local clock (one from ahead of the clock is fresh).
    void onNotifyMsgUpdated(const AgentNotificationMsgSubject::Data& data) {
        const dto::agent::NotificationDto& notification = data.notification();
        const long long timestamp = notification.timestamp();
        // An equal timestamp counts as already handled, so a republished notification is not shown
        // twice.
        if (timestamp <= lastHandled_) {
            return;
        }
        const long long age = clock_() - timestamp;
        // Both sides are in milliseconds, and the limit becomes 10000. With the clock at 100000, a
        // timestamp of 90000 is shown, 89999 is not, and 105000 gives an age of -5000 and is
        // shown.
        if (age <= std::chrono::milliseconds(kMaxNotificationAge).count()) {
            view_->showBalloon(BrandedBalloon(*brand_, notification));
        }
        // Stale notifications move the mark too. It moves only after showBalloon returns, so an
        // exception there leaves the notification unhandled.
        lastHandled_ = timestamp;
    }

    void onUiLaunchErrorNotification(types::NotificationLevel level, std::string text) {
        view_->showBalloon(BrandedBalloon(*brand_, level, std::move(text)));
    }

private:
    std::shared_ptr<BrandConfig> brand_;
    std::shared_ptr<View> view_;
    Clock clock_;
    // Starting at zero means that a notification needs a positive timestamp to be considered.
    long long lastHandled_ = 0;
};

TrayBalloonController::TrayBalloonController(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayBalloonController::~TrayBalloonController() = default;

std::shared_ptr<TrayBalloonController> TrayBalloonController::create(functional::CmdExecutor& executor,
                                                                     AgentNotificationMsgSubject& notifications,
                                                                     UiLaunchMessageSubject& launchMessages,
                                                                     std::shared_ptr<BrandConfig> brand,
                                                                     std::shared_ptr<View> view, Clock clock) {
    // Both arguments are checked before either subject receives a subscription.
    if (!brand) {
        requireArgument("brand");
    }
    if (!view) {
        requireArgument("view");
    }
    auto impl = std::make_shared<Impl>(std::move(brand), std::move(view), std::move(clock));
    notifications.subscribe(functional::makeUiCmd(executor, impl, &Impl::onNotifyMsgUpdated));
    launchMessages.subscribe(functional::makeUiCmd(executor, impl, &Impl::onUiLaunchErrorNotification));
    // The constructor is private, so std::make_shared cannot be used here.
    return std::shared_ptr<TrayBalloonController>(new TrayBalloonController(std::move(impl)));
}

TrayBalloonController::Clock TrayBalloonController::systemClock() {
    // Poco counts microseconds; the division drops the fraction, so 1500999 becomes 1500
    // milliseconds.
    return [] { return Poco::Timestamp().epochMicroseconds() / 1000; };
}

} // namespace tray
