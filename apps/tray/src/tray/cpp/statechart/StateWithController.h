#pragma once

namespace tray::state_chart {

// Base of a Boost.Statechart state that acts through its machine's controller. The machine's
// outermost context (the machine itself) implements ContextT, whose controller() gives the
// controller; Base is the statechart state type, e.g.
//   boost::statechart::state<Idle, ServicePresent>.
template <class Base, class ControllerT, class ContextT>
class StateWithController : public Base {
public:
    using my_context = typename Base::my_context;

    explicit StateWithController(my_context context) : Base(context) {}

protected:
    ControllerT& controller() {
        ContextT& context = this->outermost_context();
        return context.controller();
    }
};

} // namespace tray::state_chart
