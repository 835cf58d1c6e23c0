// tray.exe as a user starts it, without an X display: the start-up paths that end before
// the tray's top-level window exists, or that do not need it to exist.
#include "support/TrayUnderTest.h"

#include <gtest/gtest.h>

#include <regex>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

const std::string kRefusal =
    "Tray execution prohibited by registry value. Either remove registry value "
    "'HKEY_CURRENT_USER\\SOFTWARE\\Vantrel\\BackupClient\\RestrictTrayAccess' or change its value to 0 "
    "to enable tray execution.\r\n";

struct TrayStartTest : ::testing::Test {
    TrayRunLock lock;
};

struct RestrictTrayAccess {
    explicit RestrictTrayAccess(DWORD value) {
        HKEY key;
        RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Vantrel\\BackupClient", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr);
        RegSetValueExW(key, L"RestrictTrayAccess", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
        RegCloseKey(key);
    }
    ~RestrictTrayAccess() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Vantrel\\BackupClient", L"RestrictTrayAccess");
    }
};

TEST_F(TrayStartTest, NonZeroRestrictTrayAccessRefusesWithTheExactLineAndExitCode1) {
    InstallationTree tree;
    RestrictTrayAccess restricted(7);
    {
        TrayRun run(tree, L"");
        EXPECT_EQ(run.waitForExit(20s), 1u);
        EXPECT_EQ(run.standardError(), kRefusal);
        EXPECT_EQ(run.standardOutput(), "");
    }
    {
        // With "log" the refusal goes to the dated error file of the working folder.
        TrayRun run(tree, L"-log");
        EXPECT_EQ(run.waitForExit(20s), 1u);
        EXPECT_EQ(run.standardError(), "");
        EXPECT_EQ(readWholeFile(tree.workFolder() / ("tray." + localDateText() + ".0.cerr")), kRefusal);
    }
    EXPECT_TRUE(tree.errorReports().empty());
}

TEST_F(TrayStartTest, MissingJavaRuntimeEndsWithTheReportInTempAndExitCode1) {
    struct Case {
        const char* what;
        std::vector<std::wstring> zvjreFolders; // none: no zvjre folder at all
        std::string report;                     // what follows the installation folder
    };
    const std::vector<Case> cases = {
        {"no zvjre folder", {}, "Poco Path not found: {root}\\zvjre\r\n"},
        {"no folder named jre*", {L"JRE9"}, "Unhandled c++ exception: No JRE Path found in {root}\\zvjre\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallationTree tree(false);
        for (const auto& folder : c.zvjreFolders) std::filesystem::create_directories(tree.root() / L"zvjre" / folder);
        TrayRun run(tree, L"");
        EXPECT_EQ(run.waitForExit(20s), 1u);
        const auto reports = tree.errorReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(std::regex_match(reports.front().filename().string(),
                                     std::regex(R"(QorTray_\d{4}(_\d{2}){5}_\d{6}\.err\.log)")));
        std::string expected = c.report;
        expected.replace(expected.find("{root}"), 6, tree.root().string());
        EXPECT_EQ(readWholeFile(reports.front()), expected);
        EXPECT_EQ(run.standardOutput(), "");
    }
}

TEST_F(TrayStartTest, LogOptionWritesEachRunToTheNextDatedFilesOfTheWorkingFolder) {
    InstallationTree tree;
    const std::string prefix = "tray." + localDateText() + ".";
    for (int n = 0; n < 2; ++n) {
        TrayRun run(tree, L"-min -log");
        // Without a display the tray's top-level window cannot exist, so the run ends
        // with a report; with one it would run until asked to quit.
        ASSERT_TRUE(run.waitForExit(20s).has_value());
        EXPECT_EQ(run.standardOutput(), "");
        const std::string out = readWholeFile(tree.workFolder() / (prefix + std::to_string(n) + ".cout"));
        EXPECT_TRUE(std::regex_match(out, std::regex("Installation GUID for this instance is: "
                                                     "[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\r\n")))
            << out;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.workFolder() / (prefix + "2.cout")));
    EXPECT_FALSE(std::filesystem::exists(tree.root() / (prefix + "0.cout"))) << "not in the program's folder";
}

} // namespace
} // namespace tray::test
