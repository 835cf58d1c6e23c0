#pragma once

#include <iostream>
#include <string>

namespace tray::state_chart {

// A state's member that writes "<prefix>Enter: <name>" when the state is entered and
// "<prefix>Exit: <name>" when it is left. As a member it is built before the state's
// entry actions run and destroyed after its exit actions have run.
class EnterExitLine {
public:
    EnterExitLine(const char* prefix, const char* name) : prefix_(prefix), name_(name) {
        std::cout << prefix_ << "Enter: " << name_ << std::endl;
    }
    ~EnterExitLine() { std::cout << prefix_ << "Exit: " << name_ << std::endl; }

    EnterExitLine(const EnterExitLine&) = delete;
    EnterExitLine& operator=(const EnterExitLine&) = delete;

private:
    const char* prefix_;
    const char* name_;
};

} // namespace tray::state_chart
