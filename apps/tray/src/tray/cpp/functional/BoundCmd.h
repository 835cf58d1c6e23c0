#pragma once

#include "functional/Cmd.h"

#include <functional>
#include <memory>
#include <utility>

namespace tray::functional {

// Calls into a T only while that T still exists; the target is kept alive for the call.
template <class T>
class BoundCmd final : public ExecutableCmd {
public:
    BoundCmd(std::weak_ptr<T> target, std::function<void()> call)
        : target_(std::move(target)), call_(std::move(call)) {}

    void execute() override {
        if (auto alive = target_.lock()) {
            call_();
        }
    }

private:
    std::weak_ptr<T> target_;
    std::function<void()> call_;
};

} // namespace tray::functional
