#pragma once

#include "dto/AgentTypes.h"
#include "functional/Cmd.h"
#include "launch/UiLaunchController.h"

#include <memory>
#include <optional>
#include <string>

namespace tray {

// Whether the agent's console has the keyboard focus.
class UiFocusSupplier {
public:
    virtual bool hasFocus() = 0;
    virtual ~UiFocusSupplier() = default;
};

// Where the console object reports what went wrong while starting the console.
class UiLaunchMessageSubject {
public:
    using MessageCmd = std::shared_ptr<functional::Cmd<void(types::NotificationLevel, std::string)>>;

    // Replaces the one subscriber.
    virtual void subscribe(MessageCmd command) = 0;
    virtual ~UiLaunchMessageSubject() = default;
};

// The tray's one agent console: started, focused and closed on the UI thread.
class UiProcess : public UiLaunchController::UiProcess, public UiFocusSupplier, public UiLaunchMessageSubject {
public:
    struct ExitResult {
        // The console's exit code; -1 when its end could not be awaited.
        int exitCode = -1;
        // The last at most 16384 bytes the console wrote to standard error, when it wrote any.
        std::optional<std::string> errorOutput;
    };

    // Hears a console's life on the UI thread: started, focused, ended.
    class Observer {
    public:
        virtual void onFocused() {}
        virtual void onStarted() {}
        virtual void onExited(const ExitResult& result) { static_cast<void>(result); }
        virtual ~Observer() = default;
    };

    virtual bool isRunning() = 0;
    // Observers are held weakly and hear in order of registration.
    virtual void addObserver(std::weak_ptr<Observer> observer) = 0;
    virtual void focus() = 0;
    virtual void launchConsole() = 0;
};

} // namespace tray
