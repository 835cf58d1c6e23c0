#pragma once

#include "functional/CmdExecutor.h"
#include "icon/TrayIcon.h"
#include "monitor/AgentSubjects.h"
#include "tooltip/TrayIconToolTip.h"
#include "window/WindowMessageHandler.h"

#include <memory>

namespace tray {

class ToolTipFactory;
class TrayIconFactory;
class UiProcess;

// Decides what the notification-area icon shows: picture, animation and tool tip, from the
// agent's presence, its active task and its failed backups, and from the console's focus.
class TrayIconController {
public:
    // The icon itself.
    class View {
    public:
        virtual void setToolTip(const TrayIconToolTip& toolTip) = 0;
        virtual void setIcon(const TrayIcon& icon) = 0;
        virtual ~View() = default;
    };

    class Impl;

    // Builds both state machines (the icon machine shows the offline picture at once), then
    // subscribes to presence, the active task and the failed tasks, in this order, and
    // observes the console. Raises std::runtime_error "Error: Could not create tray icon
    // <resource name>" when the offline or the online picture could not be loaded.
    // The window carries the animation timer and the failure machine's focus-check timer.
    static std::shared_ptr<TrayIconController> create(functional::CmdExecutor& executor, WindowMessageHandler& window,
                                                      AgentPresenceSubject& presence, AgentTaskSubject& activeTask,
                                                      AgentTaskFailureSubject& failures,
                                                      std::shared_ptr<UiProcess> uiProcess,
                                                      std::shared_ptr<TrayIconFactory> iconFactory,
                                                      std::shared_ptr<ToolTipFactory> toolTipFactory,
                                                      std::shared_ptr<View> view);

    ~TrayIconController();

    explicit TrayIconController(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tray
