/*
 * Keeps the launch controller's state: the last known presence, at most one waiting launch, and a
 * console it does not own.
 */
#pragma once

#include "launch/UiLaunchController.h"

#include <memory>

namespace tray {

class UiLaunchControllerImpl final : public UiLaunchController,
                                     public std::enable_shared_from_this<UiLaunchControllerImpl> {
public:
    enum class Presence { unknown = 0, absent = 1, present = 2 };

    UiLaunchControllerImpl(functional::CmdExecutor& executor, std::weak_ptr<UiProcess> uiProcess);

    void launchUi() override;
    void closeUi() override;
    // Raises std::bad_weak_ptr unless a shared pointer owns this controller.
    PresenceCmd presenceObserver() override;

    // On the UI thread.
    void onPresenceChanged(const AgentPresenceSubject::Data& data);

    Presence presence() const { return presence_; }
    bool launchPending() const { return launchPending_; }

private:
    void launchOrFocus();

    // Leaves unknown with the first poll and never returns to it. No lock guards this field or
    // launchPending_, so both must be used from one thread.
    Presence presence_ = Presence::unknown;
    bool launchPending_ = false;
    functional::CmdExecutor& executor_;
    std::weak_ptr<UiProcess> uiProcess_;
};

} // namespace tray
