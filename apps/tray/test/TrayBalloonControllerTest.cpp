// Balloons of agent notifications (once, while fresh) and of console launch messages
// (always), through the UI executor, with a clock the test sets.
#include "IconTestFakes.h"
#include "balloon/BrandedBalloon.h"
#include "balloon/TrayBalloonController.h"
#include "dto/TrayDto.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tray::test {
namespace {

using types::NotificationLevel;

class FakeNotifications final : public AgentNotificationMsgSubject {
public:
    void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> c) override { subscriber = std::move(c); }
    std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber;
};

class RecordingBalloons final : public TrayBalloonController::View {
public:
    struct Shown {
        NotificationLevel level;
        std::string title, text;
    };
    void showBalloon(const TrayBalloon& balloon) override {
        // Copies the values out, as the balloon is only passed by reference for the call.
        shown.push_back({balloon.getType(), balloon.getTitle(), balloon.getText()});
    }
    std::vector<Shown> shown;
};

std::string notificationJson(long long timestamp, const std::string& level, const std::string& message) {
    // Level and message are inserted unescaped, so they must not contain quotes or backslashes.
    return R"({"version": "7.1", "notification": {"timestamp": )" + std::to_string(timestamp) + R"(, "level": ")" +
           level + R"(", "message": ")" + message + R"("}})";
}

class Balloons : public ::testing::Test {
protected:
    void create(const std::string& brand = "Brand Long") {
        // The clock callback reads the member at every call, so a test can move time after
        // creation. An empty brand name leads to the unbranded title.
        controller = TrayBalloonController::create(executor, notifications, console, std::make_shared<FakeBrand>(brand),
                                                   view, [this] { return now; });
    }

    // Needs create() first, since that is what sets the subscriber. The pumping at the end lets
    // the command posted through the window executor run before the test looks at the view.
    void notify(long long timestamp, const std::string& message, const std::string& level = "INFO") {
        std::istringstream in(notificationJson(timestamp, level, message));
        std::shared_ptr<const dto::agent::TrayDto> dto = dto::agent::TrayDto::create(in);
        (*notifications.subscriber)(AgentNotificationMsgSubject::Data(dto));
        pumpPending();
    }

    std::string texts() const {
        std::string result;
        for (const auto& balloon : view->shown) {
            result += (result.empty() ? "" : ",") + balloon.text;
        }
        return result;
    }

    // The executor is built on this window, so the window must be declared first.
    MessageOnlyWindow window{HWND_MESSAGE, "TrayBalloonControllerTest"};
    WindowCmdExecutor executor{window};
    FakeNotifications notifications;
    FakeUiProcess console;
    std::shared_ptr<RecordingBalloons> view = std::make_shared<RecordingBalloons>();
    std::shared_ptr<TrayBalloonController> controller;
    long long now = 1'700'000'000'000;
};

TEST_F(Balloons, NotificationIsShownOnceAndOnlyWhileFresh) {
    struct Step {
        const char* what;
        long long clockAdvance;  // milliseconds the local clock moves before the step
        bool repeat;             // the previous notification again, same time stamp
        long long age;           // otherwise: milliseconds before now; negative: ahead of the clock
        const char* message;
        const char* shownSoFar;
    };
    // A notification is shown if it is at most 10000 ms old and newer than the last one handled,
    // shown or not. The 20 s advances keep the stamps rising, so "c" and "d" are refused for age
    // alone. "e" is stamped 5 s ahead; 2 s later "f", 1 s old, lies 4 s before that stamp and is
    // refused although fresh.
    const Step steps[] = {
        {"first, 1 s old", 2000, false, 1000, "a", "a"},
        {"the same at the next poll", 2000, true, 0, "a", "a"},
        {"the same a poll later", 2000, true, 0, "a", "a"},
        {"new, exactly 10 s old", 20000, false, 10000, "b", "a,b"},
        {"new, 12 s old", 20000, false, 12000, "c", "a,b"},
        {"that one again, 14 s old", 2000, true, 0, "c", "a,b"},
        {"new, 10.001 s old", 20000, false, 10001, "d", "a,b"},
        {"new, 5 s ahead of the clock", 2000, false, -5000, "e", "a,b,e"},
        {"older than the last handled", 2000, false, 1000, "f", "a,b,e"},
    };
    create();
    long long stamp = 0;
    for (const Step& step : steps) {
        now += step.clockAdvance;
        if (!step.repeat) {
            // A repeated step skips this and sends the earlier stamp again, so its age field is
            // unused.
            stamp = now - step.age;
        }
        notify(stamp, step.message);
        EXPECT_EQ(step.shownSoFar, texts()) << step.what;
    }
}

TEST_F(Balloons, EqualTimeStampsShowOnlyTheFirst) {
    create();
    notify(now, "first");
    // As recent as the first but not newer, so it is dropped even though its text differs.
    notify(now, "second");
    EXPECT_EQ("first", texts());
}

TEST_F(Balloons, StaleNotificationIsNeverShownLater) {
    create();
    notify(now - 12000, "stale");
    now -= 5000;  // even a clock that goes back
    // This works out to the same stamp as before. With the clock set back 5 s its age is only 7 s,
    // which would count as fresh, so it is refused because it was already handled.
    notify(now - 12000 + 5000, "stale");
    EXPECT_EQ("", texts());
}

TEST_F(Balloons, LevelsTitleAndUnbrandedTitle) {
    create();
    // The stamps rise by 1 ms from call to call; equal or falling ones would be dropped.
    notify(now - 10, "info", "INFO");
    notify(now - 9, "warning", "WARNING");
    notify(now - 8, "error", "ERROR");
    ASSERT_EQ(3u, view->shown.size());
    EXPECT_EQ(NotificationLevel::Info, view->shown[0].level);
    EXPECT_EQ(NotificationLevel::Warning, view->shown[1].level);
    EXPECT_EQ(NotificationLevel::Error, view->shown[2].level);
    EXPECT_EQ("Brand Long", view->shown[2].title);

    FakeBrand none;
    BrandedBalloon unbranded(none, NotificationLevel::Warning, "text");
    EXPECT_EQ("Vantrel Pro Qor (Unbranded)", unbranded.getTitle());
    EXPECT_EQ(NotificationLevel::Warning, unbranded.getType());
    EXPECT_EQ("text", unbranded.getText());
}

TEST_F(Balloons, LaunchMessagesAreShownEveryTimeAndLeaveTheNotificationsAlone) {
    create("");
    // Creation must have subscribed to the console's messages, as the calls below go through this
    // pointer.
    ASSERT_TRUE(console.messages);
    notify(now, "agent");
    (*console.messages)(NotificationLevel::Warning, "memory limited");
    (*console.messages)(NotificationLevel::Warning, "memory limited");
    (*console.messages)(NotificationLevel::Error, "launch failed");
    pumpPending();
    // Still recognized as already shown, while the one stamped 1 ms later appears. The launch
    // messages in between have therefore not touched the stamp of the last notification.
    notify(now, "agent");
    notify(now + 1, "agent later");
    EXPECT_EQ("agent,memory limited,memory limited,launch failed,agent later", texts());
    EXPECT_EQ(NotificationLevel::Error, view->shown[3].level);
    EXPECT_EQ("Vantrel Pro Qor (Unbranded)", view->shown[1].title);
}

TEST_F(Balloons, NothingArrivesOnceTheControllerIsGone) {
    create();
    // Built by hand instead of with notify(), which would pump and show the balloon. Both messages
    // must still be waiting when the controller is released.
    std::istringstream in(notificationJson(now, "INFO", "late"));
    std::shared_ptr<const dto::agent::TrayDto> dto = dto::agent::TrayDto::create(in);
    (*notifications.subscriber)(AgentNotificationMsgSubject::Data(dto));
    (*console.messages)(NotificationLevel::Error, "late");
    controller.reset();
    pumpPending();
    EXPECT_TRUE(view->shown.empty());
}

} // namespace
} // namespace tray::test
