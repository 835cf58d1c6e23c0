// Which of the competing tool tips the icon shows, and with which title.
#include "IconTestFakes.h"
#include "tooltip/ToolTipFactory.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tray::test {
namespace {

using types::AgentTask;

// Requests by name: offline, online, backup, archive, clearTask, failed, clearFailed.
const ToolTipRequest& request(const std::string& name) {
    // An unknown name throws, so a misspelt step in a table cannot pass as some other request.
    if (name == "offline") return offlineToolTip();
    if (name == "online") return onlineToolTip();
    if (name == "backup") return taskToolTip(AgentTask::Backup);
    if (name == "archive") return taskToolTip(AgentTask::Archive);
    if (name == "clearTask") return clearTaskToolTip();
    if (name == "failed") return backupFailedToolTip();
    if (name == "clearFailed") return clearBackupFailedToolTip();
    throw std::invalid_argument(name);
}

TEST(ToolTipFactory, ShowsTheHighestPriorityOfTheTipsSet) {
    struct Step {
        const char* request;
        const char* shown;
    };
    // The factory remembers the tips set so far, and the one with the highest show key wins. In
    // the first sequence, offline (5) gives way to online (1), backup adds 4, and failed adds 3
    // but stays hidden beneath 4. clearTask removes 4 and uncovers 3, clearFailed removes 3 and
    // leaves 1, and offline replaces 1 with 5.
    const std::vector<std::vector<Step>> sequences = {
        {{"offline", "Service offline"}, {"online", "Service online"}, {"backup", "Backup in progress"},
         {"failed", "Backup in progress"}, {"clearTask", "Last backup failed"}, {"clearFailed", "Service online"},
         {"offline", "Service offline"}},
        // A task tip, then offline, then the task ends: offline throughout; then online.
        {{"online", "Service online"}, {"backup", "Backup in progress"}, {"offline", "Service offline"},
         {"clearTask", "Service offline"}, {"online", "Service online"}},
        // The failure tip under an offline agent, uncovered when it comes back.
        {{"offline", "Service offline"}, {"failed", "Service offline"}, {"online", "Last backup failed"},
         {"clearFailed", "Service online"}},
        // A new task replaces the old one's tip.
        {{"online", "Service online"}, {"backup", "Backup in progress"}, {"archive", "Archive in progress"},
         {"clearTask", "Service online"}},
        // Clearing what is not set changes nothing.
        {{"online", "Service online"}, {"clearTask", "Service online"}, {"clearFailed", "Service online"}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        // Each sequence needs its own factory, because tips left active by the previous one would
        // change what is shown.
        ToolTipFactoryImpl factory(std::make_shared<FakeBrand>("Brand Long"));
        for (const Step& step : sequences[s]) {
            const auto tip = factory.makeToolTip(request(step.request));
            EXPECT_EQ(step.shown, tip->text()) << "sequence " << s << " after " << step.request;
            EXPECT_EQ("Brand Long", tip->title());
        }
    }
}

TEST(ToolTipFactory, NoTipLeftIsAnError) {
    // Both requests only clear, so on a new factory they leave no active tip to choose from.
    for (const char* name : {"clearTask", "clearFailed"}) {
        ToolTipFactoryImpl factory(std::make_shared<FakeBrand>("Brand Long"));
        try {
            factory.makeToolTip(request(name));
            // Reached only when makeToolTip() returned normally. The handler compares the whole
            // message, so an invalid_argument from request() would fail there as well.
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(
                "ToolTipFactory: (Always expecting a least one tooltip in map of active tooltips) did not evaluate "
                "to true",
                e.what());
        }
    }
}

TEST(ToolTipFactory, RequestsKeysAndTaskNames) {
    // A show key of -1 belongs to requests that only clear. Offline and online name each other's
    // key as the one to clear, so they replace one another, while all tasks share key 4 and a new
    // task overwrites the old one. The clear keys 2 and 0 match no show key in this table. The
    // cast value 9 expects the general task text.
    struct Case {
        const ToolTipRequest& tip;
        int showKey;
        int clearKey;
        const char* text;
    } cases[] = {
        {offlineToolTip(), 5, 1, "Service offline"},
        {onlineToolTip(), 1, 5, "Service online"},
        {taskToolTip(AgentTask::Backup), 4, 2, "Backup in progress"},
        {taskToolTip(AgentTask::Restore), 4, 2, "Restore in progress"},
        {taskToolTip(AgentTask::Rollup), 4, 2, "Local backup consolidation in progress"},
        {taskToolTip(AgentTask::Archive), 4, 2, "Archive in progress"},
        {taskToolTip(static_cast<AgentTask>(9)), 4, 2, "Agent task in progress"},
        {clearTaskToolTip(), -1, 4, ""},
        {backupFailedToolTip(), 3, 0, "Last backup failed"},
        {clearBackupFailedToolTip(), -1, 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.showKey, c.tip.showKey) << c.text;
        EXPECT_EQ(c.clearKey, c.tip.clearKey) << c.text;
        EXPECT_EQ(c.text, c.tip.text);
    }
    // Compares addresses, not contents: two calls must return the same object.
    EXPECT_EQ(&taskToolTip(AgentTask::Archive), &taskToolTip(AgentTask::Archive)) << "built once and kept";
}

TEST(ToolTipFactory, TitleIsTheBrandOrTheUnbrandedNameAndBrandedTipsAreReused) {
    ToolTipFactoryImpl branded(std::make_shared<FakeBrand>("Brand Long"));
    // The offline tip in between shows that reuse does not depend on asking for the same tip twice
    // in a row.
    const auto first = branded.makeToolTip(onlineToolTip());
    branded.makeToolTip(offlineToolTip());
    const auto again = branded.makeToolTip(onlineToolTip());
    EXPECT_EQ(first.get(), again.get());

    ToolTipFactoryImpl unbranded(std::make_shared<FakeBrand>());
    const auto plain = unbranded.makeToolTip(onlineToolTip());
    EXPECT_EQ("Vantrel Pro Qor (Unbranded)", plain->title());
    EXPECT_EQ("Service online", plain->text());
    unbranded.makeToolTip(offlineToolTip());
    // The variable plain still owns the first tip, so a new one cannot land at the same address
    // and make this comparison fail by chance.
    EXPECT_NE(plain.get(), unbranded.makeToolTip(onlineToolTip()).get()) << "made anew without brand data";
}

} // namespace
} // namespace tray::test
