/*
 * Feeds a launch controller with launch, close and presence events and checks its state and the
 * calls it makes on a fake process. A launch asked for while the presence is unknown is kept until
 * the next report: present runs it once, absent drops it. When the agent is present a launch runs
 * at once, and when it is absent the launch is lost. Presence reports wait in a queueing executor
 * until runAll, and the tests after the table use that gap to check what happens between a report
 * and its handling.
 */
#include "FakeExecutor.h"

#include "dto/TrayDto.h"
#include "launch/UiLaunchControllerImpl.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tray {
namespace {

using Presence = UiLaunchControllerImpl::Presence;

// Both methods write to one list, so the tests can check the order of close and launch as well as
// their number. The answer of close is fixed at false, so no case here covers a true one.
struct FakeUiProcess final : UiLaunchController::UiProcess {
    void launchOrFocus() override { calls.push_back("launchOrFocus"); }
    bool close() override {
        calls.push_back("close");
        return false;
    }
    std::vector<std::string> calls;
};

AgentPresenceSubject::Data present() {
    // The text goes through the real TrayDto parser, so a new required field there would make
    // every test that uses present() fail.
    std::istringstream in(R"({"version": "7.1"})");
    return AgentPresenceSubject::Data::present(dto::agent::TrayDto::create(in));
}

// The order of the members matters: the controller is created from the executor and the process,
// and the observer from the controller, and members are initialised in the order they are
// declared.
struct LaunchFixture {
    test::QueueingExecutor executor;
    std::shared_ptr<FakeUiProcess> process = std::make_shared<FakeUiProcess>();
    std::shared_ptr<UiLaunchController> controller = UiLaunchController::create(executor, process);
    UiLaunchController::PresenceCmd observer = controller->presenceObserver();

    // The cast gives access to presence() and launchPending() of the implementation; it throws
    // std::bad_cast if create() ever returns another class.
    UiLaunchControllerImpl& impl() { return dynamic_cast<UiLaunchControllerImpl&>(*controller); }

    // 'L' launchUi, 'C' closeUi, 'P' a poll that found the agent, 'A' one that did not.
    void run(const std::string& events) {
        for (char event : events) {
            switch (event) {
            case 'L': controller->launchUi(); break;
            case 'C': controller->closeUi(); break;
            case 'P': (*observer)(present()); break;
            case 'A': (*observer)(AgentPresenceSubject::Data::absent()); break;
            // FAIL only returns from run, so the caller's checks still execute after an unknown
            // letter.
            default: FAIL() << "unknown event " << event;
            }
            // Presence reaches the controller as a queued command; it runs before the next event.
            executor.runAll();
        }
    }
};

struct StateCase {
    const char* what;
    const char* events;
    Presence state;
    bool pending;
    std::vector<std::string> calls;
};

// Lets a failed comparison print a word in place of a raw enum value. The switch has no default,
// so a compiler can warn when an enumerator is added.
std::string name(Presence presence) {
    switch (presence) {
    case Presence::unknown: return "unknown";
    case Presence::absent: return "absent";
    case Presence::present: return "present";
    }
    return "?";
}

TEST(UiLaunchController, StateTable) {
    // Traced for "LCP": L finds the presence unknown and sets the pending flag, C calls close and
    // leaves the flag alone, P makes the state present, launches and clears the flag. The calls
    // are therefore close, then launchOrFocus.
    const std::vector<StateCase> cases = {
        {"new controller", "", Presence::unknown, false, {}},
        {"unknown, launch: kept", "L", Presence::unknown, true, {}},
        {"unknown, launch twice: kept once", "LL", Presence::unknown, true, {}},
        {"unknown, present without request", "P", Presence::present, false, {}},
        {"unknown, launch, present: one launch", "LP", Presence::present, false, {"launchOrFocus"}},
        {"two launches before the first poll: one launch", "LLP", Presence::present, false, {"launchOrFocus"}},
        {"the pending launch runs once over many polls", "LPPP", Presence::present, false, {"launchOrFocus"}},
        {"unknown, launch, absent: request lost", "LA", Presence::absent, false, {}},
        {"lost request is not remembered when the agent returns", "LAP", Presence::present, false, {}},
        {"present, launch: at once", "PL", Presence::present, false, {"launchOrFocus"}},
        {"present, launch twice: twice", "PLL", Presence::present, false, {"launchOrFocus", "launchOrFocus"}},
        {"present, absent", "PA", Presence::absent, false, {}},
        {"absent, launch: dropped", "AL", Presence::absent, false, {}},
        {"absent, present: nothing", "AP", Presence::present, false, {}},
        {"absent, launch, present: nothing", "ALP", Presence::present, false, {}},
        {"present again after absent: launch at once", "PAPL", Presence::present, false, {"launchOrFocus"}},
        {"unknown, close", "C", Presence::unknown, false, {"close"}},
        {"close keeps the pending launch", "LC", Presence::unknown, true, {"close"}},
        {"close keeps the pending launch until present", "LCP", Presence::present, false, {"close", "launchOrFocus"}},
        {"absent, close", "AC", Presence::absent, false, {"close"}},
        {"present, close", "PC", Presence::present, false, {"close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture fixture;
        fixture.run(c.events);
        EXPECT_EQ(name(c.state), name(fixture.impl().presence()));
        EXPECT_EQ(c.pending, fixture.impl().launchPending());
        EXPECT_EQ(c.calls, fixture.process->calls);
    }
}

TEST(UiLaunchController, PresenceReachesTheControllerOnlyThroughTheExecutor) {
    LaunchFixture fixture;
    // The pending launch makes the report visible: a handler run directly by the observer would
    // already have called launchOrFocus before runAll.
    fixture.controller->launchUi();
    (*fixture.observer)(present());
    EXPECT_TRUE(fixture.process->calls.empty()) << "the presence handler ran off the UI thread's queue";
    EXPECT_EQ(1u, fixture.executor.pending());
    fixture.executor.runAll();
    EXPECT_EQ(std::vector<std::string>{"launchOrFocus"}, fixture.process->calls);
}

TEST(UiLaunchController, APresenceQueuedForAGoneControllerIsDropped) {
    LaunchFixture fixture;
    fixture.controller->launchUi();
    (*fixture.observer)(present());
    EXPECT_TRUE(fixture.observer->isValid());
    // The controller goes while its presence command is still queued. Running that command, and
    // calling the observer once more, must do nothing even though a launch was pending.
    fixture.controller.reset();
    EXPECT_FALSE(fixture.observer->isValid());
    fixture.executor.runAll();
    (*fixture.observer)(present());
    fixture.executor.runAll();
    EXPECT_TRUE(fixture.process->calls.empty());
}

TEST(UiLaunchController, DoesNotKeepTheConsoleObjectAlive) {
    LaunchFixture fixture;
    fixture.run("P");
    std::weak_ptr<FakeUiProcess> process = fixture.process;
    fixture.process.reset();
    // Expiry shows that the controller holds no owning reference to the process. The launch and
    // close that follow then have no process to call, and the presence must stay as it was.
    EXPECT_TRUE(process.expired());
    fixture.run("LC");
    EXPECT_EQ(name(Presence::present), name(fixture.impl().presence()));
}

TEST(UiLaunchController, PresenceObserverNeedsASharedOwner) {
    test::QueueingExecutor executor;
    // An object on the stack has no shared_ptr owner, so the weak reference the observer needs
    // cannot be made and std::bad_weak_ptr is thrown.
    UiLaunchControllerImpl standalone(executor, {});
    EXPECT_THROW(standalone.presenceObserver(), std::bad_weak_ptr);
}

} // namespace
} // namespace tray
