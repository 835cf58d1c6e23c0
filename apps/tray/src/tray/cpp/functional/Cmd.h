#pragma once

namespace tray::functional {

template <class Signature>
class Cmd;

// A callback handed to a subject or a session. Callers hold it through a shared pointer.
template <class... Args>
class Cmd<void(Args...)> {
public:
    virtual void operator()(Args... args) = 0;
    // True while the object the command targets still exists.
    virtual bool isValid() const = 0;
    virtual ~Cmd() = default;
};

// A unit of work without arguments, owned by exactly one unique pointer at any time.
class ExecutableCmd {
public:
    virtual void execute() = 0;
    virtual ~ExecutableCmd() = default;
};

} // namespace tray::functional
