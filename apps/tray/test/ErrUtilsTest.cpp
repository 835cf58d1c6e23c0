/*
 * Feeds failing work to the error helpers and compares the resulting texts whole, reading them
 * from a string stream, from captured standard error or from a report file on disk. The
 * precondition and last-error helpers are called directly and judged by the exception they raise.
 * The supplier that writes the report file keeps state for the whole process, so a single test
 * drives it through its steps in a fixed order. That test redirects TMP and TEMP, and a restoring
 * object undoes this when the test ends.
 */
#include "TrayTestSupport.h"

#include "config/Utf8.h"
#include "errors/Checks.h"
#include "errors/ErrUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tray {
namespace {

using test::StreamCapture;
using test::TempFolder;

// Keeps a guarded run's report in memory. The tests make a new one for each expectation, so the
// whole text can be compared and not just its end.
struct StringSupplier : ErrUtils::LogStreamSupplier {
    std::ostream& stream() override { return out; }
    std::ostringstream out;
};

TEST(ErrUtils, GuardedRunReportsEachKindOfErrorWithItsOwnText) {
    const std::string fileNotFound = ErrUtils::formatSystemMessage(ERROR_FILE_NOT_FOUND);
    // rfind from position 0 can match only at the start, so this is a starts-with test. Without
    // it, a failed lookup would put the fallback text into both the expected and the actual
    // report, and the first case would prove nothing.
    ASSERT_EQ(fileNotFound.rfind("Unformattable", 0), std::string::npos);
    struct Case {
        const char* what;
        std::function<int()> work;
        std::string report;
    };
    // A nested POCO error adds a line of its own, and only the outermost carries the "Poco"
    // prefix. Calling an empty std::function throws std::bad_function_call, so missing work is
    // reported like any other standard exception.
    const std::vector<Case> cases = {
        {"Windows error", [] () -> int { throw WinApiException(ERROR_FILE_NOT_FOUND); },
         "Win API Error: " + fileNotFound + "\n"},
        {"Windows error without a text", [] () -> int { throw WinApiException(0x2000FFFF); },
         "Win API Error: Unformattable error with code (2000ffff)\n"},
        {"POCO error with a nested one",
         [] () -> int { throw Poco::NotFoundException("outer", Poco::IOException("inner")); },
         "Poco Not found: outer\nI/O error: inner\n"},
        {"POCO error without a message", [] () -> int { throw Poco::TimeoutException(); },
         "Poco Timeout\n"},
        {"standard error", [] () -> int { throw std::out_of_range("index 7"); },
         "Unhandled c++ exception: index 7\n"},
        {"empty work", std::function<int()>(), "Unhandled c++ exception: bad_function_call\n"},
    };
    for (const Case& c : cases) {
        StringSupplier supplier;
        // The error must not leave runGuarded: the caller gets the fallback, here -1, and the text
        // goes to the supplier's stream.
        EXPECT_EQ(ErrUtils::runGuarded<int>(c.work, -1, supplier), -1) << c.what;
        EXPECT_EQ(supplier.out.str(), c.report) << c.what;
    }
    // Work that succeeds returns its own value, 7 and not the fallback, and writes nothing.
    StringSupplier supplier;
    EXPECT_EQ(ErrUtils::runGuarded<int>([] { return 7; }, -1, supplier), 7);
    EXPECT_EQ(supplier.out.str(), "");
}

TEST(ErrUtils, ChecksRaiseTheirTexts) {
    struct Case {
        std::function<void()> check;
        std::string text;
    };
    // A null exception_ptr must not be passed to std::rethrow_exception, so onGetTaskDataFailed
    // has to refuse it as a bad argument before it gets that far.
    const std::vector<Case> cases = {
        {[] { requireArgument("uriSupplier"); }, "Argument (uriSupplier) out of range"},
        {[] { requireTrue("ThreadCmdExecutor", "inService_"); },
         "ThreadCmdExecutor: (inService_) did not evaluate to true"},
        {[] { ErrUtils::onGetTaskDataFailed(nullptr); },
         "Argument (onGetTaskDataFailed: eptr) out of range"},
    };
    for (const Case& c : cases) {
        try {
            c.check();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.text);
        }
    }
}

TEST(ErrUtils, LastErrorChecksCarryTheThreadsError) {
    int value = 3;
    EXPECT_EQ(throwLastErrorIfNull(&value), &value);
    EXPECT_NO_THROW(throwLastErrorIfFalse(TRUE));
    EXPECT_NO_THROW(throwLastErrorIfFalse(true));
    // FALSE is an int and false a bool, so both forms of the check are covered, besides the null
    // handle.
    const std::vector<std::function<void()>> failing = {
        [] { throwLastErrorIfNull(static_cast<HANDLE>(nullptr)); },
        [] { throwLastErrorIfFalse(FALSE); },
        [] { throwLastErrorIfFalse(false); },
    };
    for (const auto& fail : failing) {
        // Set right before each call, because another Windows call in between could replace the
        // thread's last error.
        SetLastError(ERROR_ACCESS_DENIED);
        try {
            fail();
            ADD_FAILURE() << "no exception";
        } catch (const WinApiException& error) {
            EXPECT_EQ(error.errorCode(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
            EXPECT_EQ(error.displayText(), "System exception");
        }
    }
}

TEST(ErrUtils, TaskDataFailureIsReportedOnStandardError) {
    StreamCapture errors;
    ErrUtils::onGetTaskDataFailed(std::make_exception_ptr(std::runtime_error("poll failed")));
    EXPECT_EQ(errors.text(), "Unhandled c++ exception: poll failed\n");
}

TEST(ErrUtils, ErrorReportFileNameCarriesTheTimeToTheMicrosecond) {
    // regex_match must cover the whole name. The fields have fixed widths, so small numbers need
    // leading zeros: QorTray_2001_02_03_04_05_06_000042.err.log matches, while the same name
    // ending in _42.err.log does not.
    const std::regex pattern(R"(QorTray_\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_\d{6}\.err\.log)");
    EXPECT_TRUE(std::regex_match(ErrUtils::errorLogFileName(), pattern)) << ErrUtils::errorLogFileName();
}

// Sets both variables because Windows looks at TMP before TEMP when it is asked for the temporary
// folder.
void setTemp(const std::wstring& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

// Puts TMP and TEMP back for the tests that follow in the same process.
struct TempEnvironment {
    // Reads the values when it is made, so it has to exist before the first setTemp.
    TempEnvironment() : tmp(read(L"TMP")), temp(read(L"TEMP")) {}
    ~TempEnvironment() {
        SetEnvironmentVariableW(L"TMP", tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", temp.c_str());
    }
    static std::wstring read(const wchar_t* name) {
        // Room for the longest value Windows allows, 32767 characters and the closing zero. The
        // buffer starts zeroed, so a variable that is not set reads as an empty string.
        wchar_t value[32768] = {};
        GetEnvironmentVariableW(name, value, 32768);
        return value;
    }
    std::wstring tmp, temp;
};


// The report file is created once per process: this is the only test that writes to it.
TEST(ErrUtils, ReportFileFallsBackToStandardErrorThenHoldsEveryReportOfTheProcess) {
    TempFolder temp;
    TempEnvironment restore;
    auto& supplier = ErrUtils::LogStreamSupplier::createCrashFileStreamSupplier();

    // Where the file cannot be created the report is still seen, on standard error, with
    // the reason: a TEMP folder that does not exist, or one longer than Windows accepts.
    std::wstring longFolder = temp.path().wstring();
    while (longFolder.size() <= MAX_PATH + 20) longFolder += L"\\a-rather-long-folder-name";
    struct Case {
        std::wstring tempFolder;
        std::string reason;
    };
    // The first case is recognised by the folder's path in the message, the second by the system's
    // text for a name that is too long.
    const std::vector<Case> cases = {
        {(temp.path() / L"missing").wstring() + L"\\", toUtf8((temp.path() / L"missing").wstring())},
        {longFolder, ": " + ErrUtils::formatSystemMessage(ERROR_FILENAME_EXCED_RANGE)},
    };
    for (const Case& c : cases) {
        setTemp(c.tempFolder);
        StreamCapture errors;
        ErrUtils::runGuarded<int>([]() -> int { throw std::runtime_error("first"); }, 1, supplier);
        EXPECT_EQ(errors.text().rfind("Could not create the error report file ", 0), 0u) << errors.text();
        EXPECT_NE(errors.text().find(c.reason), std::string::npos) << errors.text();
        EXPECT_NE(errors.text().find("Unhandled c++ exception: first\n"), std::string::npos);
    }

    // Then a usable TEMP folder: the next report creates the file, the one after joins it.
    setTemp(temp.path().wstring() + L"\\");
    ErrUtils::runGuarded<int>([]() -> int { throw std::runtime_error("second"); }, 1, supplier);
    ErrUtils::runGuarded<int>([]() -> int { throw WinApiException(0x2000FFFF); }, 1, supplier);

    // A single file after two reports shows that the second was appended and did not open a file
    // of its own.
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().filename().string().rfind("QorTray_", 0), 0u);
    // The supplier keeps its stream open, so text may still sit in its buffer until it is flushed.
    supplier.stream().flush();
    // Read as binary so that the \r\n line ends are compared as they stand on disk; text mode
    // would turn them into \n.
    std::ifstream file(reports.front(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(),
              "Unhandled c++ exception: second\r\nWin API Error: Unformattable error with code (2000ffff)\r\n");
}

} // namespace
} // namespace tray
