/*
 * Checks how the agent's JSON answers are turned into TrayDto and AgentTaskDto objects, and which
 * error text a refused answer gives. Each body goes through a string stream into the static create
 * functions, which either return a filled object or throw. For refusals, failureOf runs the read
 * and reduces the exception to its text, which is compared in full with one built by extractText
 * or convertText or written out. The tests share no state, so they can run in any order.
 */
#include "dto/JsonUtils.h"
#include "dto/TrayDto.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using tray::dto::agent::AgentTaskDto;
using tray::dto::agent::TrayDto;
using tray::types::AgentTask;
using tray::types::NotificationLevel;

// Exceptions from create pass straight through; failureOf and the try blocks in the tests below
// depend on that.
std::unique_ptr<TrayDto> read(const std::string& body) {
    std::istringstream in(body);
    return TrayDto::create(in);
}

// The text a failed read reports: a POCO error's message, else what().
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const Poco::Exception& e) {
        // This handler has to precede the std::exception one, which is a base class of
        // Poco::Exception. For POCO errors what() gives only the general name of the exception
        // class, so the field and context would be lost.
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
    // No expected text equals this one, so a body that is wrongly accepted shows up as a mismatch.
    return "no failure";
}

// The context is the DTO that directly holds the field, not the outermost one: a bad level inside
// a notification is reported with NotificationDto, a notification of the wrong type with TrayDto.
std::string extractText(const std::string& key, const std::string& context) {
    return "Could not extract field [" + key + "] in json context [" + context + "]";
}
std::string convertText(const std::string& key, const std::string& context) {
    return "Could not convert field [" + key + "] in json context [" + context + "]";
}

TEST(TrayDto, ReadsEveryField) {
    const auto tray = read(R"({
        "version": "7.2.1", "unknown": [1, 2],
        "notification": {"timestamp": 1700000000123, "level": "warning", "message": "Disk almost full"},
        "activeTask": {"id": "t-9", "taskType": "BACKUP"},
        "failedTasks": [{"id": "a", "taskType": "BACKUP"}, {"id": "b", "taskType": "RESTORE"}],
        "guiSettings": {"memory": 2048, "passwordLocked": true}})");
    EXPECT_EQ("7.2.1", tray->version());
    ASSERT_TRUE(tray->notification());
    // The value does not fit in 32 bits, so a narrowed timestamp would be noticed here.
    EXPECT_EQ(1700000000123LL, tray->notification()->timestamp());
    EXPECT_EQ(NotificationLevel::Warning, tray->notification()->level());
    EXPECT_EQ("Disk almost full", tray->notification()->message());
    ASSERT_TRUE(tray->activeTask());
    EXPECT_EQ("t-9", tray->activeTask()->id());
    EXPECT_EQ(AgentTask::Backup, tray->activeTask()->taskType());
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ((TrayDto::FailedTasks{{AgentTask::Backup, "a"}, {AgentTask::Restore, "b"}}), tray->failedTasks());
    ASSERT_TRUE(tray->guiSettings());
    EXPECT_EQ(2048, tray->guiSettings()->memory());
    // The body has no such key; the default stands beside the configured 2048 and is not replaced
    // by it.
    EXPECT_EQ(1024, tray->guiSettings()->defaultMemory());
    EXPECT_TRUE(tray->guiSettings()->passwordLocked());
}

TEST(TrayDto, OptionalFieldsAbsentOrNullReadAsAbsent) {
    for (const char* body : {R"({"version": "1"})",
                             R"({"notification": null, "activeTask": null, "version": "1",
                                 "failedTasks": null, "guiSettings": null})"}) {
        SCOPED_TRACE(body);
        const auto tray = read(body);
        EXPECT_EQ("1", tray->version());
        EXPECT_FALSE(tray->notification());
        EXPECT_FALSE(tray->activeTask());
        // The failed tasks have no separate absent state: a missing key and null both give an
        // empty collection.
        EXPECT_TRUE(tray->failedTasks().empty());
        EXPECT_FALSE(tray->guiSettings());
    }
}

TEST(TrayDto, ConvertsGuiSettingsByTheLibraryRules) {
    // GUI settings are converted leniently: the string "512" becomes a number and 0 becomes false.
    // The notification's timestamp is strict and refuses the string "5".
    const auto tray = read(R"({"version": "1", "guiSettings": {"memory": "512", "passwordLocked": 0}})");
    EXPECT_EQ(512, tray->guiSettings()->memory());
    EXPECT_FALSE(tray->guiSettings()->passwordLocked());
}

TEST(TrayDto, RefusesBadAnswersWithTheirTexts) {
    struct Case {
        const char* body;
        std::string failure;
    };
    // Some rows are edge cases. An array at the top is valid JSON but still counts as a parse
    // failure. 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit timestamp, and
    // 4294967296 is 2^32, one more than 32 bits hold. "BACKUP" and "backup" name the same task
    // type, so together they are a duplicate.
    const Case cases[] = {
        {"", "Could not parse json for TrayDto"},
        {"{\"version\": ", "Could not parse json for TrayDto"},
        {"[\"version\"]", "Could not parse json for TrayDto"},
        {"{}", extractText("version", "TrayDto")},
        {R"({"version": null})", extractText("version", "TrayDto")},
        {R"({"version": 7})", extractText("version", "TrayDto")},
        {R"({"version": ""})", "TrayDto: Field [version] may not be empty"},
        {R"({"version": "1", "notification": "soon"})", extractText("notification", "TrayDto")},
        {R"({"version": "1", "activeTask": []})", extractText("activeTask", "TrayDto")},
        {R"({"version": "1", "failedTasks": {}})", extractText("failedTasks", "TrayDto")},
        {R"({"version": "1", "guiSettings": true})", extractText("guiSettings", "TrayDto")},
        {R"({"version": "1", "notification": {"level": "INFO", "message": "m"}})",
         extractText("timestamp", "NotificationDto")},
        {R"({"version": "1", "notification": {"timestamp": 1.5, "level": "INFO", "message": "m"}})",
         extractText("timestamp", "NotificationDto")},
        {R"({"version": "1", "notification": {"timestamp": "5", "level": "INFO", "message": "m"}})",
         extractText("timestamp", "NotificationDto")},
        {R"({"version": "1", "notification": {"timestamp": 18446744073709551615, "level": "INFO", "message": "m"}})",
         extractText("timestamp", "NotificationDto")},
        {R"({"version": "1", "notification": {"timestamp": 5, "level": 1, "message": "m"}})",
         extractText("level", "NotificationDto")},
        {R"({"version": "1", "notification": {"timestamp": 5, "level": "warning ", "message": "m"}})",
         "Could not convert [warning ] to [tray::types::NotificationLevel]"},
        {R"({"version": "1", "notification": {"timestamp": 5, "level": "INFO", "message": null}})",
         extractText("message", "NotificationDto")},
        {R"({"version": "1", "activeTask": {"taskType": "BACKUP"}})", extractText("id", "AgentTaskDto")},
        {R"({"version": "1", "activeTask": {"id": 12, "taskType": "BACKUP"}})", extractText("id", "AgentTaskDto")},
        {R"({"version": "1", "activeTask": {"id": "x"}})", extractText("taskType", "AgentTaskDto")},
        {R"({"version": "1", "activeTask": {"id": "x", "taskType": "VERIFY"}})",
         "Could not convert [VERIFY] to [tray::types::AgentTask]"},
        {R"({"version": "1", "failedTasks": [{"id": "a", "taskType": "BACKUP"}, {"id": "b", "taskType": "backup"}]})",
         "TrayDto: We expect only one failure per task type"},
        {R"({"version": "1", "guiSettings": {"passwordLocked": true}})", convertText("memory", "GuiSettingsDto")},
        {R"({"version": "1", "guiSettings": {"memory": null, "passwordLocked": true}})",
         convertText("memory", "GuiSettingsDto")},
        {R"({"version": "1", "guiSettings": {"memory": "lots", "passwordLocked": true}})",
         convertText("memory", "GuiSettingsDto")},
        {R"({"version": "1", "guiSettings": {"memory": 4294967296, "passwordLocked": true}})",
         convertText("memory", "GuiSettingsDto")},
        {R"({"version": "1", "guiSettings": {"memory": 512}})", convertText("passwordLocked", "GuiSettingsDto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.failure, failureOf([&] { read(c.body); }));
    }
}

TEST(TrayDto, ReadErrorsNestTheirCause) {
    try {
        read(R"({"version": 7})");
        FAIL() << "read";
    } catch (const tray::json_utils::ExtractException& e) {
        // The nested exception belongs to the caught one, so it may be examined only inside this
        // handler.
        ASSERT_NE(nullptr, e.nested());
        EXPECT_NE(nullptr, dynamic_cast<const Poco::BadCastException*>(e.nested()));
    }
}

TEST(TrayDto, FailedTaskElementThatIsNoObjectFailsWithTheLibraryCastError) {
    for (const char* body : {R"({"version": "1", "failedTasks": [7]})", R"({"version": "1", "failedTasks": [null]})"}) {
        SCOPED_TRACE(body);
        try {
            read(body);
            // Unlike FAIL, this does not leave the test, so the second body is still tried.
            ADD_FAILURE() << "read";
        } catch (const tray::json_utils::ExtractException&) {
            // Caught ahead of the general POCO handler, so that a wrapped error counts as a
            // failure; the empty handler after it is the passing path.
            ADD_FAILURE() << "wrapped";
        } catch (const Poco::Exception&) {
        }
    }
}

TEST(AgentTaskDto, ReadsTheActiveTaskAnswer) {
    // Task types are matched without regard to case, and the unknown progress key is ignored.
    std::istringstream in(R"({"taskType": "archive", "id": "42", "progress": 0.5})");
    const auto task = AgentTaskDto::create(in);
    EXPECT_EQ("42", task->id());
    EXPECT_EQ(AgentTask::Archive, task->taskType());
    std::istringstream bad("no json");
    EXPECT_EQ("Could not parse json for AgentTaskDto", failureOf([&] { AgentTaskDto::create(bad); }));
    // A null object pointer gives a null result instead of an exception.
    EXPECT_EQ(nullptr, AgentTaskDto::create(Poco::JSON::Object::Ptr()));
}

}  // namespace
