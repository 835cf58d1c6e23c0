/*
 * Checks that the -log option leads std::cout and std::cerr into files named after program, day
 * and run number in the working folder, and that both streams get their former buffers back when
 * the returned object goes. Each test works in a temporary folder of its own, so numbering starts
 * at 0 and the folder lists just what that test made. Tests end the redirection, by scope or by
 * reset(), before they read a file.
 */
#include "TrayTestSupport.h"

#include "args/Win32ArgsExtractor.h"
#include "config/ApplicationFileModel.h"
#include "log/ConsoleLogRedirection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tray {
namespace {

using test::TempFolder;

// Day, month and year in local time without separators: day 5 of month 3 gives 0503 and then the
// four digits of the year.
std::string today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof(text), "%02u%02u%04u", now.wDay, now.wMonth, now.wYear);
    return text;
}

// Opened in binary so that the carriage returns stay visible to the tests. A file that does not
// exist gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Runs each test in a fresh working folder.
struct LogRedirectionTest : ::testing::Test {
    TempFolder folder;
    // Read while the fixture is constructed, before SetUp changes the working folder.
    std::filesystem::path previous = std::filesystem::current_path();
    std::shared_ptr<ApplicationFileModel> program = applicationFileModelFor("C:\\Qor\\tray.exe");

    void SetUp() override { std::filesystem::current_path(folder.path()); }
    // Has to happen before the folder member is destroyed, since Windows does not remove a folder
    // that is a process's working folder.
    void TearDown() override { std::filesystem::current_path(previous); }

    std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// "-logs" is a near miss: the option must match as a whole argument. The result is then nullptr
// and the streams keep their buffers.
TEST_F(LogRedirectionTest, WithoutTheOptionNothingIsRedirected) {
    auto* before = std::cout.rdbuf();
    EXPECT_EQ(redirectConsoleLog(*program, Win32ArgsExtractor(L"-min -logs")), nullptr);
    EXPECT_EQ(std::cout.rdbuf(), before);
    EXPECT_TRUE(files().empty());
}

TEST_F(LogRedirectionTest, RunsOfOneDayGetNumberedFilesCreatedByTheirFirstOutput) {
    const std::string day = today();
    auto* coutBefore = std::cout.rdbuf();
    auto* cerrBefore = std::cerr.rdbuf();
    {
        auto redirection = redirectConsoleLog(*program, Win32ArgsExtractor(L"-log"));
        ASSERT_NE(redirection, nullptr);
        EXPECT_TRUE(files().empty()) << "no file before the first output";
        // Nothing goes to std::cerr in this run, so no .cerr file appears. The line feed arrives
        // in the file as carriage return and line feed.
        std::cout << "first run" << std::endl;
    }
    EXPECT_EQ(std::cout.rdbuf(), coutBefore);
    EXPECT_EQ(std::cerr.rdbuf(), cerrBefore);
    EXPECT_EQ(files(), std::set<std::string>{"tray." + day + ".0.cout"});
    EXPECT_EQ(readFile(folder.path() / ("tray." + day + ".0.cout")), "first run\r\n");
    {
        // This run finds .0.cout and takes number 1, although it writes errors alone and so leaves
        // no .1.cout.
        auto redirection = redirectConsoleLog(*program, Win32ArgsExtractor(L"/log"));
        std::cerr << "second run" << std::endl;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"tray." + day + ".0.cout", "tray." + day + ".1.cerr"}));
    EXPECT_EQ(readFile(folder.path() / ("tray." + day + ".1.cerr")), "second run\r\n");
}

TEST_F(LogRedirectionTest, OnlyTheOutputFileDecidesTheNumberAndAnOldErrorFileIsEmptied) {
    const std::string day = today();
    // Number 0 counts as free because there is no .0.cout. The run therefore reuses the name of
    // this file and replaces its content instead of appending.
    std::ofstream(folder.path() / ("tray." + day + ".0.cerr")) << "old errors\n";
    {
        auto redirection = redirectConsoleLog(*program, Win32ArgsExtractor(L"-log"));
        std::cerr << "new" << std::endl;
    }
    EXPECT_EQ(readFile(folder.path() / ("tray." + day + ".0.cerr")), "new\r\n");
}

TEST_F(LogRedirectionTest, ProgramNameWithoutADotIsTheWholeBase) {
    auto bare = applicationFileModelFor("C:\\Qor\\traybin");
    {
        auto redirection = redirectConsoleLog(*bare, Win32ArgsExtractor(L"-log"));
        std::cout << "x" << std::endl;
    }
    EXPECT_EQ(files(), std::set<std::string>{"traybin." + today() + ".0.cout"});
}

TEST_F(LogRedirectionTest, WritesFromSeveralThreadsLoseNothing) {
    constexpr int kThreads = 4, kLines = 2000;
    {
        auto redirection = redirectConsoleLog(*program, Win32ArgsExtractor(L"-log"));
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                    // One write call per line, so that a line can stay whole while the threads
                    // interleave.
                    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
                }
            });
        }
        for (auto& writer : writers) writer.join();
    }
    std::istringstream content(readFile(folder.path() / ("tray." + today() + ".0.cout")));
    std::set<std::string> lines;
    std::string line;
    int count = 0;
    while (std::getline(content, line)) {
        ++count;
        lines.insert(line);
    }
    EXPECT_EQ(count, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; i += 499)
            EXPECT_EQ(lines.count("thread " + std::to_string(t) + " line " + std::to_string(i) + "\r"), 1u);
    // As many different lines as lines in total: none was torn, merged or written twice.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogRedirectionTest, FileThatCannotBeCreatedFailsItsStreamAndTheRunGoesOn) {
    const std::string day = today();
    // A folder that already has the error file's name makes creating that file fail, while the
    // output file is unaffected.
    std::filesystem::create_directory(folder.path() / ("tray." + day + ".0.cerr"));
    auto redirection = redirectConsoleLog(*program, Win32ArgsExtractor(L"-log"));
    std::cerr << "lost" << std::endl;
    EXPECT_TRUE(std::cerr.bad());
    std::cout << "kept" << std::endl;
    EXPECT_TRUE(std::cout.good());
    redirection.reset();
    // std::cerr belongs to the whole process, so its error state must not outlast this test.
    std::cerr.clear();
    EXPECT_EQ(readFile(folder.path() / ("tray." + day + ".0.cout")), "kept\r\n");
}

} // namespace
} // namespace tray
