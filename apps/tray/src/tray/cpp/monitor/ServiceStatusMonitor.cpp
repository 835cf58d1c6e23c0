/*
 * Asks the agent for its state on a window timer and fans each answer out to lists of subscribers,
 * one list per kind of data. A tick or a refresh hands the session a success and a failure command
 * bound to Impl and its executor, and the answer comes back through one of the two. The
 * outstanding flag ties a tick to its answer, while the memory and password fields carry console
 * settings from one answer to the next. The outer class forwards to a shared Impl, which also
 * serves as the UiConfig handed to others.
 */
#include "monitor/ServiceStatusMonitor.h"

#include "dto/GuiSettingsDto.h"
#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "functional/UiCmd.h"
#include "session/HttpResponseException.h"
#include "window/WmTimer.h"

#include <vector>

namespace tray {

using dto::agent::AgentTaskDto;
using dto::agent::GuiSettingsDto;
using dto::agent::TrayDto;
using functional::Cmd;
using functional::makeUiCmd;

namespace {
template <typename Value>
void publish(const std::vector<std::shared_ptr<Cmd<void(const Value&)>>>& subscribers, const Value& value) {
    // The list is walked in place, in order of subscription, so a subscriber must not add to the
    // same list from inside its call.
    for (const auto& subscriber : subscribers) {
        (*subscriber)(value);
    }
}
}  // namespace

class ServiceStatusMonitor::Impl final : public UiConfig {
public:
    Impl(functional::CmdExecutor& executor, WindowMessageHandler& window, std::shared_ptr<Session> session,
         std::chrono::milliseconds pollInterval)
        : executor_(executor),
          pollTimer_(window, pollInterval, [this] { onPollTimer(); }, true),
          session_(std::move(session)) {
        // The member is tested, not the parameter, which is empty once it has been moved from.
        if (!session_) {
            requireArgument("session");
        }
    }

    void start(const std::shared_ptr<Impl>& self) {
        // Set before the timer starts, because a tick locks this pointer to bind its commands. It
        // cannot be done in the constructor, where no shared_ptr to the object exists yet.
        self_ = self;
        pollTimer_.startTimer();
    }

    int memory() const override { return memory_; }
    int defaultMemory() const override { return defaultMemory_; }

    void subscribe(std::shared_ptr<Cmd<void(const UiControlConfig::Data&)>> subscriber) override {
        uiControlSubscribers_.push_back(std::move(subscriber));
    }

    void subscribePresence(std::shared_ptr<Cmd<void(const AgentPresenceSubject::Data&)>> subscriber) {
        presenceSubscribers_.push_back(std::move(subscriber));
    }
    void subscribeTask(std::shared_ptr<Cmd<void(const AgentTaskSubject::Data&)>> subscriber) {
        taskSubscribers_.push_back(std::move(subscriber));
    }
    void subscribeFailure(std::shared_ptr<Cmd<void(const AgentTaskFailureSubject::Data&)>> subscriber) {
        failureSubscribers_.push_back(std::move(subscriber));
    }
    void subscribeNotification(std::shared_ptr<Cmd<void(const AgentNotificationMsgSubject::Data&)>> subscriber) {
        notificationSubscribers_.push_back(std::move(subscriber));
    }

    // Asks for the active task alone, outside the poll's rhythm. It neither reads nor sets
    // pollOutstanding_, so it may overlap a poll or another refresh.
    void refresh() {
        const auto self = self_.lock();
        session_->getActiveTask(makeUiCmd(executor_, self, &Impl::onActiveTaskReceived),
                                makeUiCmd(executor_, self, &Impl::onActiveTaskFailed));
    }

private:
    // An agent that accepts a request and never answers would otherwise collect one queued
    // poll per tick and replay them all, stale, once it answers: a tick while a poll is
    // still out is skipped.
    void onPollTimer() {
        if (pollOutstanding_) {
            return;
        }
        const auto self = self_.lock();
        session_->getTray(makeUiCmd(executor_, self, &Impl::onTrayReceived),
                          makeUiCmd(executor_, self, &Impl::onTrayFailed));
        // Set only after the request went out: if getTray throws, the flag stays false and the
        // next tick tries again. The answer is queued to this same thread, so it cannot clear the
        // flag before this line has set it.
        pollOutstanding_ = true;
    }

    void onTrayReceived(std::shared_ptr<const TrayDto> trayDto) {
        // Cleared before anything is published, so that an exception from a subscriber cannot
        // leave the flag set and stop the polling for good.
        pollOutstanding_ = false;
        publish(presenceSubscribers_, AgentPresenceSubject::Data::present(trayDto));
        publish(taskSubscribers_, AgentTaskSubject::Data::fromTrayDto(trayDto));
        publish(failureSubscribers_, AgentTaskFailureSubject::Data(trayDto));
        // Unlike the three subjects above, which hear of every answer, this one is told only when
        // the answer carries a notification.
        if (trayDto->notification()) {
            publish(notificationSubscribers_, AgentNotificationMsgSubject::Data(trayDto));
        }
        // An answer without settings leaves the last known values in place.
        if (const auto settings = trayDto->guiSettings()) {
            memory_ = settings->memory();
            defaultMemory_ = settings->defaultMemory();
            // Published on a change only, starting from unlocked: the answers false, true, true,
            // false publish true once and then false once. The memory values are not published;
            // readers fetch them through memory() and defaultMemory().
            if (settings->passwordLocked() != passwordLocked_) {
                passwordLocked_ = settings->passwordLocked();
                publish(uiControlSubscribers_, UiControlConfig::Data(passwordLocked_));
            }
        }
    }

    // A failed poll also frees the next tick, so polling goes on while the agent is away. Only the
    // presence subscribers are told; the settings fields keep what the last good answer gave.
    void onTrayFailed(std::exception_ptr error) {
        pollOutstanding_ = false;
        ErrUtils::onGetTaskDataFailed(error);
        publish(presenceSubscribers_, AgentPresenceSubject::Data::absent());
    }

    void onActiveTaskReceived(std::shared_ptr<const AgentTaskDto> taskDto) {
        publish(taskSubscribers_, AgentTaskSubject::Data::fromTaskDto(std::move(taskDto)));
    }

    void onActiveTaskFailed(std::exception_ptr error) {
        // Tested first because rethrowing a null exception_ptr is undefined behaviour.
        if (!error) {
            requireArgument("onGetTaskDataFailed: eptr");
        }
        try {
            // Rethrowing is the way to learn the type behind an exception_ptr; the original
            // pointer is still at hand for the error report.
            std::rethrow_exception(error);
        } catch (const exception::HttpResponseException& response) {
            // The agent answers 204 when no task runs.
            if (response.status() == 204) {
                // "No task" arrives on the error path but is an ordinary state, so it is published
                // as an inactive task and not reported.
                publish(taskSubscribers_, AgentTaskSubject::Data::inactive());
            } else {
                ErrUtils::onGetTaskDataFailed(error);
            }
        } catch (const std::exception&) {
            ErrUtils::onGetTaskDataFailed(error);
        }
    }

    // Weak, since a shared_ptr to itself would keep the object alive for ever.
    std::weak_ptr<Impl> self_;
    functional::CmdExecutor& executor_;
    WmTimer pollTimer_;
    std::shared_ptr<Session> session_;
    std::vector<std::shared_ptr<Cmd<void(const AgentPresenceSubject::Data&)>>> presenceSubscribers_;
    std::vector<std::shared_ptr<Cmd<void(const AgentTaskSubject::Data&)>>> taskSubscribers_;
    std::vector<std::shared_ptr<Cmd<void(const AgentTaskFailureSubject::Data&)>>> failureSubscribers_;
    std::vector<std::shared_ptr<Cmd<void(const AgentNotificationMsgSubject::Data&)>>> notificationSubscribers_;
    std::vector<std::shared_ptr<Cmd<void(const UiControlConfig::Data&)>>> uiControlSubscribers_;
    // Both sizes start at the same default, so memory() gives a usable value before the first
    // answer.
    int defaultMemory_ = GuiSettingsDto::kDefaultMemory;
    int memory_ = GuiSettingsDto::kDefaultMemory;
    bool passwordLocked_ = false;
    bool pollOutstanding_ = false;
};

// Construction takes two steps: Impl must already be owned by a shared_ptr before start() can
// store its weak self and set the timer going.
ServiceStatusMonitor::ServiceStatusMonitor(functional::CmdExecutor& executor, WindowMessageHandler& window,
                                           std::shared_ptr<Session> session, std::chrono::milliseconds pollInterval)
    : impl_(std::make_shared<Impl>(executor, window, std::move(session), pollInterval)) {
    impl_->start(impl_);
}

ServiceStatusMonitor::~ServiceStatusMonitor() = default;

// The Data type of the command selects the overload, and with it the list that the command joins.
void ServiceStatusMonitor::subscribe(std::shared_ptr<Cmd<void(const AgentPresenceSubject::Data&)>> subscriber) {
    impl_->subscribePresence(std::move(subscriber));
}
void ServiceStatusMonitor::subscribe(std::shared_ptr<Cmd<void(const AgentTaskSubject::Data&)>> subscriber) {
    impl_->subscribeTask(std::move(subscriber));
}
void ServiceStatusMonitor::subscribe(std::shared_ptr<Cmd<void(const AgentTaskFailureSubject::Data&)>> subscriber) {
    impl_->subscribeFailure(std::move(subscriber));
}
void ServiceStatusMonitor::subscribe(
    std::shared_ptr<Cmd<void(const AgentNotificationMsgSubject::Data&)>> subscriber) {
    impl_->subscribeNotification(std::move(subscriber));
}
void ServiceStatusMonitor::refresh() { impl_->refresh(); }

// Shares ownership of Impl, so the settings stay readable for as long as the caller holds the
// pointer. Subscriptions to the password lock are made through this object too, as the monitor has
// no overload for them.
std::shared_ptr<UiConfig> ServiceStatusMonitor::uiConfig() const { return impl_; }

}  // namespace tray
