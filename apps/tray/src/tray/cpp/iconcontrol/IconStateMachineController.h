#pragma once

namespace tray {

// What the icon machine asks of its controller (the icon controller).
class IconStateMachineController {
public:
    virtual void startAnimation(int animationType) = 0;
    virtual void stopAnimation() = 0;
    virtual void showOffline() = 0;
    virtual void showOnline() = 0;
    virtual void hideTaskToolTip() = 0;
    // An AgentTask value.
    virtual void showTaskToolTip(int taskType) = 0;
    virtual ~IconStateMachineController() = default;
};

} // namespace tray
