#pragma once

namespace tray {

// What the backup failure machine asks of its controller (the icon controller).
class BackupFailureStateMachineController {
public:
    virtual void notifyUnattendedBackupFailure() = 0;
    virtual void notifyNoUnattendedBackupFailure() = 0;
    virtual void showBackupFailedToolTip() = 0;
    virtual void hideBackupFailedToolTip() = 0;
    virtual ~BackupFailureStateMachineController() = default;
};

} // namespace tray
