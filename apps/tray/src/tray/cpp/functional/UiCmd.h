#pragma once

#include "functional/Cmd.h"
#include "functional/CmdExecutor.h"

#include <memory>
#include <utility>

namespace tray::functional {

// A callback that runs a member of a controller on an executor (in practice the UI
// thread). It holds the controller weakly: a call made once the controller is gone is
// dropped, and so is a queued call whose controller goes before it runs. The call itself
// never owns the controller, not even for a moment: the thread that calls it (the session's
// worker) can therefore never be the one that releases the controller's last owner and runs
// its destructor; only the executor's thread, which runs the member, ever does.
template <class Impl, class... Args>
class UiCmd final : public Cmd<void(Args...)> {
public:
    using Member = void (Impl::*)(Args...);

    UiCmd(CmdExecutor& executor, const std::shared_ptr<Impl>& target, Member member)
        : target_(target), object_(target.get()), executor_(executor), member_(member) {}

    static std::shared_ptr<Cmd<void(Args...)>> create(CmdExecutor& executor,
                                                      const std::shared_ptr<Impl>& target,
                                                      Member member) {
        return std::make_shared<UiCmd>(executor, target, member);
    }

    void operator()(Args... args) override {
        if (target_.expired()) {
            return;
        }
        executor_.execute(target_, object_, member_, std::forward<Args>(args)...);
    }

    bool isValid() const override { return !target_.expired(); }

private:
    std::weak_ptr<Impl> target_;
    // The controller's address, used only by the queued command once it holds the target.
    Impl* object_;
    CmdExecutor& executor_;
    Member member_;
};

// makeUiCmd(executor, controller, &Controller::onSomething)
template <class Impl, class... Args>
std::shared_ptr<Cmd<void(Args...)>> makeUiCmd(CmdExecutor& executor,
                                              const std::shared_ptr<Impl>& target,
                                              void (Impl::*member)(Args...)) {
    return UiCmd<Impl, Args...>::create(executor, target, member);
}

} // namespace tray::functional
