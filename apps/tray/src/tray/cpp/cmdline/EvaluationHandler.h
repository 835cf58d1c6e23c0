#pragma once

namespace tray {

// What the tray's command line asks for; exactly one of these (or none) per evaluation.
class EvaluationHandler {
public:
    virtual void onNoOption() = 0;
    virtual void onBackupSilent() = 0;
    virtual void onMin() = 0;
    virtual void onMinNoSplash() = 0;
    virtual void onClose() = 0;
    virtual void onUpgrade() = 0;
    virtual ~EvaluationHandler() = default;
};

} // namespace tray
