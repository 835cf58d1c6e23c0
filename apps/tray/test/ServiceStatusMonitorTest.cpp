/*
 * Drives the status monitor through a fake session that keeps each request's success and error
 * commands, so a test chooses when and how a poll ends. The fixture subscribes one recorder to
 * each subject, waits for a poll by pumping the thread's window messages, answers it, pumps again
 * and reads what was recorded. Polls are answered in the order they were made, tracked by one
 * counter shared by good and failed answers. Further tests cover the explicit refresh, answers
 * that arrive after the monitor is destroyed, the task kind numbers and the data objects' refusal
 * of missing records.
 */
#include "TrayTestSupport.h"
#include "agent/Recorder.h"
#include "dto/AgentTaskDto.h"
#include "dto/TrayDto.h"
#include "monitor/ServiceStatusMonitor.h"
#include "session/HttpResponseException.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using tray::ActiveTask;
using tray::AgentNotificationMsgSubject;
using tray::AgentPresenceSubject;
using tray::AgentTaskFailureSubject;
using tray::AgentTaskSubject;
using tray::ServiceStatusMonitor;
using tray::UiControlConfig;
using tray::dto::agent::AgentTaskDto;
using tray::dto::agent::TrayDto;
using tray::test::Recorder;
using tray::types::AgentTask;

// A session whose requests stay open until the test answers them.
class FakeSession final : public ServiceStatusMonitor::Session {
public:
    // Returns at once without calling either command, so the poll counts as open until a test
    // invokes one of the stored pair.
    void getTray(TrayCmd onSuccess, ErrorCmd onError) override { trays.emplace_back(onSuccess, onError); }
    void getActiveTask(TaskCmd onSuccess, ErrorCmd onError) override { tasks.emplace_back(onSuccess, onError); }

    // Entries are appended and never removed: the size is the number of polls so far, and index n
    // is the poll made n-th, counted from zero.
    std::vector<std::pair<TrayCmd, ErrorCmd>> trays;
    std::vector<std::pair<TaskCmd, ErrorCmd>> tasks;
};

std::shared_ptr<const TrayDto> trayDto(const std::string& json) {
    std::istringstream in(json);
    return TrayDto::create(in);
}

std::shared_ptr<const AgentTaskDto> taskDto(const std::string& json) {
    std::istringstream in(json);
    return AgentTaskDto::create(in);
}

class StatusMonitor : public ::testing::Test {
protected:
    // Short enough that waiting out several intervals costs little: ten of them are 200 ms.
    static constexpr auto kInterval = 20ms;

    // No answer can come before these subscriptions, because the fake session holds every request
    // until a test answers it.
    StatusMonitor() {
        monitor_->subscribe(presence_);
        monitor_->subscribe(task_);
        monitor_->subscribe(failure_);
        monitor_->subscribe(notification_);
        monitor_->uiConfig()->subscribe(uiControl_);
    }

    // Runs the UI thread's messages until the condition holds or the time is up.
    template <class Condition>
    bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 2s) {
        // Messages are pumped before the condition is checked, so a condition that a pending
        // message fulfils is seen in the same pass.
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            tray::test::pumpPending();
            if (condition()) {
                return true;
            }
            // Sleeps until a message arrives, but 5 ms at most, so the loop neither spins nor
            // misses a condition that becomes true without a message.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
        return false;
    }
    // The condition is never true, so the pump runs for the whole time; the false result is
    // expected and dropped.
    void pumpFor(std::chrono::milliseconds time) {
        pumpUntil([] { return false; }, time);
    }

    // Waits for the next poll and answers it.
    void answer(const std::string& json) {
        // Takes the next unanswered poll. The first call gets index 0 and waits until one poll
        // exists, the second gets index 1 and waits for two.
        const std::size_t index = answered_++;
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(pumpUntil([&] { return session_->trays.size() > index; }));
        (*session_->trays[index].first)(trayDto(json));
        // Handles messages left by the answer, so callers can read the recorders with a zero wait.
        tray::test::pumpPending();
    }
    // Uses the same counter as answer(), so a test can mix both and each call still settles the
    // next poll in order.
    void fail(std::exception_ptr error) {
        const std::size_t index = answered_++;
        ASSERT_TRUE(pumpUntil([&] { return session_->trays.size() > index; }));
        (*session_->trays[index].second)(error);
        tray::test::pumpPending();
    }

    // Declaration order matters: the monitor is built from the window, the executor and the
    // session, so they come before it and, as members are destroyed in reverse, outlive it.
    tray::MessageOnlyWindow window_{HWND_MESSAGE, "TrayStatusMonitorTest"};
    tray::WindowCmdExecutor executor_{window_};
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
    // Held by pointer so that a test can destroy the monitor while the rest of the fixture lives
    // on.
    std::unique_ptr<ServiceStatusMonitor> monitor_ =
        std::make_unique<ServiceStatusMonitor>(executor_, window_, session_, kInterval);
    std::size_t answered_ = 0;
    std::shared_ptr<Recorder<const AgentPresenceSubject::Data&>> presence_ =
        std::make_shared<Recorder<const AgentPresenceSubject::Data&>>();
    std::shared_ptr<Recorder<const AgentTaskSubject::Data&>> task_ =
        std::make_shared<Recorder<const AgentTaskSubject::Data&>>();
    std::shared_ptr<Recorder<const AgentTaskFailureSubject::Data&>> failure_ =
        std::make_shared<Recorder<const AgentTaskFailureSubject::Data&>>();
    std::shared_ptr<Recorder<const AgentNotificationMsgSubject::Data&>> notification_ =
        std::make_shared<Recorder<const AgentNotificationMsgSubject::Data&>>();
    std::shared_ptr<Recorder<const UiControlConfig::Data&>> uiControl_ =
        std::make_shared<Recorder<const UiControlConfig::Data&>>();
};

// All steps run against one monitor, so each expectation also depends on what earlier answers left
// behind.
TEST_F(StatusMonitor, PublishesEachAnswerToEverySubject) {
    // What one answer publishes: version, task id and kind, failed BACKUP and RESTORE ids,
    // notification text, published password lock, and memory afterwards.
    struct Step {
        const char* answer;
        std::string version;
        std::string taskId;
        ActiveTask activeTask;
        std::string failedBackup;
        std::string failedRestore;
        std::string notification;  // empty: none published
        std::string passwordLocked;  // empty: none published
        int memory;
    };
    // The lock is published only when it changes: step two turns it on, step three repeats true
    // and publishes nothing, step five turns it off. Memory lasts until a new value comes: step
    // four has null settings and keeps the 512 of step three. The active task is not kept: without
    // one in the answer, the id is empty and the kind 0.
    const Step steps[] = {
        {R"({"version": "7.0"})", "7.0", "", 0, "", "", "", "", 1024},
        {R"({"version": "7.1", "activeTask": {"id": "t-1", "taskType": "BACKUP"},
             "failedTasks": [{"id": "f-2", "taskType": "RESTORE"}],
             "notification": {"timestamp": 1, "level": "ERROR", "message": "Backup failed"},
             "guiSettings": {"memory": 2048, "passwordLocked": true}})",
         "7.1", "t-1", 1, "", "f-2", "Backup failed", "true", 2048},
        {R"({"version": "7.1", "activeTask": {"id": "t-3", "taskType": "ARCHIVE"},
             "failedTasks": [{"id": "f-4", "taskType": "BACKUP"}],
             "notification": {"timestamp": 1, "level": "ERROR", "message": "Backup failed"},
             "guiSettings": {"memory": 512, "passwordLocked": true}})",
         "7.1", "t-3", 4, "f-4", "", "Backup failed", "", 512},
        {R"({"version": "7.1", "notification": null, "guiSettings": null})", "7.1", "", 0, "", "", "", "", 512},
        {R"({"version": "7.2", "guiSettings": {"memory": 4096, "passwordLocked": false}})", "7.2", "", 0, "", "",
         "", "false", 4096},
    };
    auto config = monitor_->uiConfig();
    // Before the first answer the configuration already holds the default of 1024.
    EXPECT_EQ(1024, config->memory());
    EXPECT_EQ(1024, config->defaultMemory());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.answer);
        answer(step.answer);
        // A zero wait is enough because answer() has already pumped; a missing publication fails
        // here instead of hanging.
        const auto presence = presence_->next(0ms);
        ASSERT_TRUE(presence);
        EXPECT_TRUE(std::get<0>(*presence).isPresent());
        EXPECT_EQ(step.version, std::get<0>(*presence).version());
        const auto task = task_->next(0ms);
        ASSERT_TRUE(task);
        EXPECT_EQ(step.taskId, std::get<0>(*task).taskId());
        EXPECT_EQ(step.activeTask, std::get<0>(*task).activeTask());
        const auto failure = failure_->next(0ms);
        ASSERT_TRUE(failure);
        EXPECT_EQ(step.failedBackup, std::get<0>(*failure).failedTaskId(AgentTask::Backup).value_or(""));
        EXPECT_EQ(step.failedRestore, std::get<0>(*failure).failedTaskId(AgentTask::Restore).value_or(""));
        const auto notification = notification_->next(0ms);
        EXPECT_EQ(step.notification, notification ? std::get<0>(*notification).notification().message() : "");
        const auto locked = uiControl_->next(0ms);
        // Folds three outcomes into one string: empty when nothing was published, otherwise the
        // published value as text.
        EXPECT_EQ(step.passwordLocked,
                  locked ? (std::get<0>(*locked).passwordLocked() ? "true" : "false") : std::string());
        EXPECT_EQ(step.memory, config->memory());
        // The memory an answer sets must not move the default, even after 2048, 512 or 4096.
        EXPECT_EQ(1024, config->defaultMemory());
    }
}

TEST_F(StatusMonitor, AFailedPollPublishesOnlyTheAbsentAgent) {
    answer(R"({"version": "7.1", "activeTask": {"id": "t-1", "taskType": "BACKUP"},
               "guiSettings": {"memory": 2048, "passwordLocked": true}})");
    // Drops the record of the good answer, so the first read in the loop gets the one published by
    // the failure.
    presence_->next(0ms);
    // Baselines taken after the good answer; equal counts at the end show that neither failure
    // published a task, a failed task or a lock.
    const int tasks = task_->count(), failures = failure_->count(), locks = uiControl_->count();
    const std::pair<std::exception_ptr, std::string> errors[] = {
        {std::make_exception_ptr(Poco::Net::ConnectionRefusedException("refused")), "Connection refused"},
        {std::make_exception_ptr(tray::exception::HttpResponseException(503)), "HTTP Response Error"},
    };
    for (const auto& [error, report] : errors) {
        // A fresh capture for each error, so the report of the first cannot satisfy the check for
        // the second.
        tray::test::StreamCapture err;
        fail(error);
        const auto presence = presence_->next(0ms);
        ASSERT_TRUE(presence);
        EXPECT_FALSE(std::get<0>(*presence).isPresent());
        EXPECT_EQ("", std::get<0>(*presence).version());
        EXPECT_NE(std::string::npos, err.text().find(report)) << err.text();
    }
    EXPECT_EQ(tasks, task_->count());
    EXPECT_EQ(failures, failure_->count());
    EXPECT_EQ(locks, uiControl_->count());
    // A failed poll leaves the last received settings in force.
    EXPECT_EQ(2048, monitor_->uiConfig()->memory());
    // Polling goes on after two failures, and the next good answer makes the agent present again.
    answer(R"({"version": "7.1"})");
    EXPECT_TRUE(std::get<0>(*presence_->next(0ms)).isPresent());
}

TEST_F(StatusMonitor, PollsEveryIntervalButNeverQueuesASecondPollBehindAnOpenOne) {
    ASSERT_TRUE(pumpUntil([&] { return session_->trays.size() == 1; }));
    // Ten intervals pass with the first poll open; a monitor that polled on the timer alone would
    // have made more requests by now.
    pumpFor(kInterval * 10);
    EXPECT_EQ(1u, session_->trays.size());
    answer(R"({"version": "1"})");
    ASSERT_TRUE(pumpUntil([&] { return session_->trays.size() == 2; }));
    pumpFor(kInterval * 5);
    EXPECT_EQ(2u, session_->trays.size());
    // An error ends the open poll just as an answer does, so a third poll must follow.
    fail(std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_TRUE(pumpUntil([&] { return session_->trays.size() == 3; }));
}

TEST_F(StatusMonitor, RefreshPublishesTheActiveTaskAnswer) {
    struct Case {
        std::function<void(FakeSession::TaskCmd&, FakeSession::ErrorCmd&)> answer;
        bool published;
        std::string taskId;
        ActiveTask activeTask;
        std::string report;
    };
    // Status 204 arrives as an error but means that no task is active: it publishes an empty id
    // with kind 0 and reports nothing. Status 500 and a refused connection publish nothing and are
    // only reported.
    const Case cases[] = {
        {[](auto& ok, auto&) { (*ok)(taskDto(R"({"id": "r-1", "taskType": "RESTORE"})")); }, true, "r-1", 2, ""},
        {[](auto&, auto& failed) { (*failed)(std::make_exception_ptr(tray::exception::HttpResponseException(204))); },
         true, "", 0, ""},
        {[](auto&, auto& failed) { (*failed)(std::make_exception_ptr(tray::exception::HttpResponseException(500))); },
         false, "", 0, "HTTP Response Error"},
        {[](auto&, auto& failed) { (*failed)(std::make_exception_ptr(Poco::Net::ConnectionRefusedException("x"))); },
         false, "", 0, "Connection refused"},
    };
    for (const Case& c : cases) {
        tray::test::StreamCapture err;
        monitor_->refresh();
        // Checked without pumping, so refresh() must send its request before it returns.
        ASSERT_FALSE(session_->tasks.empty());
        // The list keeps earlier requests, so the last entry is the one this refresh made.
        auto [ok, failed] = session_->tasks.back();
        c.answer(ok, failed);
        tray::test::pumpPending();
        const auto task = task_->next(0ms);
        ASSERT_EQ(c.published, task.has_value());
        if (task) {
            EXPECT_EQ(c.taskId, std::get<0>(*task).taskId());
            EXPECT_EQ(c.activeTask, std::get<0>(*task).activeTask());
        }
        if (c.report.empty()) {
            EXPECT_EQ("", err.text());
        } else {
            EXPECT_NE(std::string::npos, err.text().find(c.report)) << err.text();
        }
    }
    // The regular polls stay unanswered in this test, so any presence recorded would have come
    // from refresh().
    EXPECT_EQ(0, presence_->count());
}

TEST_F(StatusMonitor, AnAnswerAfterTheMonitorIsGoneHasNoEffect) {
    ASSERT_TRUE(pumpUntil([&] { return session_->trays.size() == 1; }));
    // Copies the commands, so the test holds them itself when the monitor is destroyed.
    const auto [ok, failed] = session_->trays[0];
    // Ends the monitor while its first poll is still open; both commands are then called and must
    // do nothing.
    monitor_.reset();
    (*ok)(trayDto(R"({"version": "1"})"));
    (*failed)(std::make_exception_ptr(std::runtime_error("late")));
    // Three intervals without the monitor must bring no further poll, so the count stays at one.
    pumpFor(kInterval * 3);
    EXPECT_EQ(0, presence_->count());
    EXPECT_EQ(1u, session_->trays.size());
}

// The shift by one leaves 0 free for no active task, the value an inactive record reports.
TEST(ActiveTaskType, IsTheTaskKindPlusOne) {
    EXPECT_EQ(1, tray::toActiveTaskType(AgentTask::Backup));
    EXPECT_EQ(2, tray::toActiveTaskType(AgentTask::Restore));
    EXPECT_EQ(3, tray::toActiveTaskType(AgentTask::Rollup));
    EXPECT_EQ(4, tray::toActiveTaskType(AgentTask::Archive));
    try {
        // With kinds counted from 0, Archive is 3 and 4 is the first value past the end, which
        // must throw instead of becoming 5.
        tray::toActiveTaskType(static_cast<AgentTask>(4));
        FAIL() << "converted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("toActiveTaskType: agentTask out of range", e.what());
    }
}

TEST(SubjectData, RefusesMissingRecords) {
    EXPECT_THROW(AgentPresenceSubject::Data::present(nullptr), std::invalid_argument);
    try {
        // The record itself exists but carries no notification, and that is enough for the
        // constructor to refuse it.
        AgentNotificationMsgSubject::Data data(trayDto(R"({"version": "1"})"));
        FAIL() << "built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Argument (AgentNotificationMsgSubject::Data::Impl::notificationDto_) out of range", e.what());
    }
    // The absent and inactive forms need no record, unlike present(), which throws on null.
    const auto absent = AgentPresenceSubject::Data::absent();
    EXPECT_FALSE(absent.isPresent());
    const auto inactive = AgentTaskSubject::Data::inactive();
    EXPECT_EQ(0, inactive.activeTask());
    EXPECT_EQ("", inactive.taskId());
}

}  // namespace
