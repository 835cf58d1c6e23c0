/*
 * Checks the conversions between the agent enumerations and their text. The parsing functions
 * ignore letter case but reject partial words and stray blanks with a Poco::BadCastException,
 * while the stream operators signal trouble through the stream's fail state instead. Text is read
 * in any letter case and written in upper case.
 */
#include "dto/AgentTypes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tray::types;

TEST(AgentTypes, TextConvertsInAnyLetterCaseButOnlyWhole) {
    struct Case {
        std::string text;
        bool converts;
        AgentTask expected;
    };
    const Case cases[] = {
        {"BACKUP", true, AgentTask::Backup},   {"restore", true, AgentTask::Restore},
        {"RollUp", true, AgentTask::Rollup},   {"ARCHIVE", true, AgentTask::Archive},
        {"BACKUP ", false, {}},                {" BACKUP", false, {}},
        {"", false, {}},                       {"BACKUPS", false, {}},
        {"BACK UP", false, {}},                {"0", false, {}},
    };
    for (const Case& c : cases) {
        // The brackets make leading and trailing blanks visible in a failure report.
        SCOPED_TRACE("[" + c.text + "]");
        if (c.converts) {
            EXPECT_EQ(c.expected, toAgentTask(c.text));
        } else {
            // Caught by hand because the message text is checked too; EXPECT_THROW would compare
            // only the type.
            try {
                toAgentTask(c.text);
                ADD_FAILURE() << "converted";
            } catch (const Poco::BadCastException& e) {
                EXPECT_EQ("Could not convert [" + c.text + "] to [tray::types::AgentTask]", e.message());
            }
        }
    }
}

TEST(AgentTypes, EveryNameOfEachEnumerationConverts) {
    EXPECT_EQ(NotificationLevel::Info, toNotificationLevel("INFO"));
    EXPECT_EQ(NotificationLevel::Warning, toNotificationLevel("warning"));
    EXPECT_EQ(NotificationLevel::Error, toNotificationLevel("Error"));
    EXPECT_EQ(WebProtocol::Http, toWebProtocol("http"));
    EXPECT_EQ(WebProtocol::Https, toWebProtocol("HTTPS"));
    EXPECT_THROW(toNotificationLevel("DEBUG"), Poco::BadCastException);
    EXPECT_THROW(toWebProtocol("ftp"), Poco::BadCastException);
}

TEST(AgentTypes, ReaderTakesOneWordAndFailsTheStreamOnAnUnknownOne) {
    std::istringstream in("  archive backup nonsense");
    AgentTask first{}, second{};
    in >> first >> second;
    EXPECT_EQ(AgentTask::Archive, first);
    EXPECT_EQ(AgentTask::Backup, second);
    // Preset to a value the text does not name, to show that a failed read leaves the target as it
    // was.
    AgentTask third = AgentTask::Rollup;
    in >> third;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(AgentTask::Rollup, third);
}

TEST(AgentTypes, WriterWritesUpperCaseNamesAndFailsForAValueWithoutName) {
    std::ostringstream out;
    out << WebProtocol::Https << ' ' << AgentTask::Rollup;
    EXPECT_EQ("HTTPS ROLLUP", out.str());
    // The value 4 has no name, so the stream fails and the text after it is suppressed as well.
    out << static_cast<AgentTask>(4) << "lost";
    EXPECT_TRUE(out.fail());
    EXPECT_EQ("HTTPS ROLLUP", out.str());
}

}  // namespace
