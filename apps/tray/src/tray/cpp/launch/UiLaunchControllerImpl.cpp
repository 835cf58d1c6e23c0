/*
 * Carries out, holds back or drops requests to open the console according to what the last
 * presence poll said. Requests come through launchUi() and polls through the command from
 * presenceObserver(); the two meet in presence_ and launchPending_. Several requests made before
 * the first poll merge into one launch.
 */
#include "launch/UiLaunchControllerImpl.h"

#include "functional/UiCmd.h"

namespace tray {

std::shared_ptr<UiLaunchController> UiLaunchController::create(functional::CmdExecutor& executor,
                                                               std::weak_ptr<UiProcess> uiProcess) {
    return std::make_shared<UiLaunchControllerImpl>(executor, std::move(uiProcess));
}

UiLaunchControllerImpl::UiLaunchControllerImpl(functional::CmdExecutor& executor, std::weak_ptr<UiProcess> uiProcess)
    : executor_(executor), uiProcess_(std::move(uiProcess)) {}

void UiLaunchControllerImpl::launchUi() {
    launchPending_ = false;
    switch (presence_) {
    case Presence::present:
        launchOrFocus();
        break;
    case Presence::unknown:
        // Nobody knows yet whether the agent answers: the first poll decides.
        launchPending_ = true;
        break;
    case Presence::absent:
        break;
    }
}

void UiLaunchControllerImpl::closeUi() {
    if (const auto process = uiProcess_.lock()) {
        process->close();
    }
}

UiLaunchController::PresenceCmd UiLaunchControllerImpl::presenceObserver() {
    return functional::makeUiCmd(executor_, shared_from_this(), &UiLaunchControllerImpl::onPresenceChanged);
}

void UiLaunchControllerImpl::onPresenceChanged(const AgentPresenceSubject::Data& data) {
    // Taken and cleared before anything is launched, so a waiting request opens the console once:
    // the first poll that finds the agent launches, and the next one reads false and only records
    // the presence.
    const bool launch = launchPending_;
    launchPending_ = false;
    if (data.isPresent()) {
        presence_ = Presence::present;
        if (launch) {
            launchOrFocus();
        }
    } else {
        // A request made before the first poll is dropped when that poll finds no agent.
        presence_ = Presence::absent;
    }
}

void UiLaunchControllerImpl::launchOrFocus() {
    if (const auto process = uiProcess_.lock()) {
        process->launchOrFocus();
    }
}

} // namespace tray
