#pragma once

#include "functional/BoundCmd.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace tray::functional {

// A place where work runs.
class CmdExecutor {
public:
    // An executor that keeps the command moves it out of `command`; one that runs it at
    // once (or drops it) leaves it with the caller.
    virtual void execute(std::unique_ptr<ExecutableCmd>& command) = 0;
    virtual ~CmdExecutor() = default;

    // Runs target->member(args...) on this executor while the target lives; the
    // arguments are copied into the command.
    template <class T, class... Params, class... Args>
    void execute(const std::shared_ptr<T>& target, void (T::*member)(Params...), Args&&... args) {
        T* object = target.get();
        std::unique_ptr<ExecutableCmd> command = std::make_unique<BoundCmd<T>>(
            target, [object, member, ... values = std::decay_t<Args>(std::forward<Args>(args))] {
                (object->*member)(values...);
            });
        execute(command);
    }

    // The same for a target held only weakly by the caller: the command is queued without
    // the caller ever owning the target, so that the target's last release (and its
    // destructor) cannot happen on the calling thread. `object` is the target's address.
    template <class T, class... Params, class... Args>
    void execute(const std::weak_ptr<T>& target, T* object, void (T::*member)(Params...), Args&&... args) {
        std::unique_ptr<ExecutableCmd> command = std::make_unique<BoundCmd<T>>(
            target, [object, member, ... values = std::decay_t<Args>(std::forward<Args>(args))] {
                (object->*member)(values...);
            });
        execute(command);
    }
};

} // namespace tray::functional
