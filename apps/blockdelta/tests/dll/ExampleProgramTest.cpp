// The minimal C caller of docs/blockdelta.md (docs/examples/blockdelta_example.c), built
// against blockdelta.dll's import library and run as a user runs it: over the NTFS start and
// end images, with a diff area that lists every 16 KiB unit whose bytes differ and one that
// was saved although its bytes came back the same.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ImagePairShadowCopies.h"
#include "LoadedLibrary.h"
#include "diffarea/Generator.h"

namespace blockdelta::testing {
namespace {

constexpr std::uint64_t kUnit = 16384;  // the example's block size, one diff-area unit
const char* const kStartId = "7c000001-0001-4000-8000-0000000000e1";
const char* const kEndId = "7c000001-0001-4000-8000-0000000000e2";

struct Outcome {
  DWORD code = 0xFFFFFFFF;
  std::string out, err;
};

void Drain(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

// Runs the example (the one beside this program unless told) with the arguments and collects
// what it writes.
Outcome RunExample(const std::string& arguments, const std::string& program = ProgramFolder() + "blockdelta_example.exe") {
  Outcome run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  std::string commandLine = "\"" + program + "\" " + arguments;
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  EXPECT_TRUE(started) << GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  std::thread errReader([&] { Drain(errRead, run.err); });
  Drain(outRead, run.out);
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  if (started) {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The C run time writes text mode: line feeds arrive as carriage return and line feed.
  for (std::string* text : {&run.out, &run.err}) text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
  return run;
}

// Wine takes its own vssapi.dll over the stand-in beside a program unless the prefix says
// otherwise for that program; the setting is read when the program starts.
void UseTheVssapiBesideTheExample() {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\blockdelta_example.exe\\DllOverrides", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "vssapi", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
  RegCloseKey(key);
}

class ExampleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTheVssapiBesideTheExample();
    const std::string folder = ProgramFolder();
    const auto start = ReadImage(folder + "images\\start.img"), end = ReadImage(folder + "images\\end.img");
    ASSERT_GT(start.size(), 0u);
    ASSERT_EQ(start.size(), end.size());
    const std::uint64_t size = start.size(), covered = size / (kUnit * 8) * 8;
    for (std::uint64_t u = 0; u * kUnit < size; ++u) {
      const std::uint64_t n = std::min(kUnit, size - u * kUnit);
      if (std::memcmp(start.data() + u * kUnit, end.data() + u * kUnit, n) != 0) {
        differing_.push_back(u);
      } else if (unchangedButSaved_ == 0 && u > 0 && u < covered) {
        unchangedButSaved_ = u;
      }
    }
    ASSERT_NE(unchangedButSaved_, 0u);

    const char* ids[2] = {kStartId, kEndId};
    std::vector<std::uint64_t> listed = differing_;
    listed.push_back(unchangedButSaved_);
    std::sort(listed.begin(), listed.end());
    const diffarea::Scenario scenario = ListedUnitsScenario(size, ids, 'e', listed);
    listed_ = listed.size();

    ASSERT_TRUE(copies_.Write(scenario, folder, "example", ids));
  }

  void TearDown() override { copies_.Remove(); }

  std::vector<std::uint64_t> differing_;
  std::uint64_t unchangedButSaved_ = 0;
  std::size_t listed_ = 0;
  ImagePairShadowCopies copies_;
};

TEST_F(ExampleProgram, ListsTheChangedBlocksOfTheVolumeAndOfAFile) {
  const Outcome run = RunExample("\"" + copies_.VolumePath() + "\" " + kStartId + " " + kEndId + " /rewritten.bin");
  ASSERT_EQ(run.code, 0u) << run.err;
  EXPECT_EQ(run.err, "");

  // The bitmap holds every saved unit; the walk with compare passes over the one that came
  // back unchanged.
  std::string expected = "changed blocks: " + std::to_string(listed_) + "\n";
  for (auto u : differing_) expected += "block " + std::to_string(u) + "\n";
  // The rewritten file's 200000 bytes all changed: 13 blocks of 16 KiB.
  expected += "changed blocks of /rewritten.bin: 13\n";
  ASSERT_EQ(run.out.substr(0, expected.size()), expected);

  std::smatch without;
  const std::string rest = run.out.substr(expected.size());
  ASSERT_TRUE(std::regex_match(rest, without, std::regex("changed blocks without /rewritten.bin: (\\d+)\n"))) << rest;
  const std::size_t left = std::stoul(without[1]);
  EXPECT_LT(left, listed_);
  EXPECT_GE(left, listed_ - 13);
}

TEST_F(ExampleProgram, ReportsTheQueuedErrorsWhenInitFails) {
  const Outcome unknownEnd =
      RunExample("\"" + copies_.VolumePath() + "\" " + kStartId + " 7c000001-0001-4000-8000-0000000000ff /rewritten.bin");
  EXPECT_EQ(unknownEnd.code, 1u);
  EXPECT_EQ(unknownEnd.out, "");
  EXPECT_EQ(unknownEnd.err, "error 14: Failed build snapshot sequence. End snapshot not find\n");

  const Outcome noVolume = RunExample("\"" + copies_.Folder() + "missing.img\" " + kStartId + " " + kEndId + " /rewritten.bin");
  EXPECT_EQ(noVolume.code, 1u);
  EXPECT_NE(noVolume.err.find("error 1: Can't open volume " + copies_.Folder() + "missing.img\n"), std::string::npos)
      << noVolume.err;

  // A volume that never had shadow copies: an NTFS volume without a diff area.
  const std::string plainVolume = ProgramFolder() + "images\\start.img";
  const Outcome noShadowCopies =
      RunExample("\"" + plainVolume + "\" " + kStartId + " " + kEndId + " /rewritten.bin");
  EXPECT_EQ(noShadowCopies.code, 1u);
  EXPECT_EQ(noShadowCopies.out, "");
  EXPECT_EQ(noShadowCopies.err, "error 1: Can't open volume " + plainVolume +
                                    "\n"
                                    "error 12: Invalid storage with empty guid\n"
                                    "error 12: Invalid vss volume guid\n");

  const Outcome noFile = RunExample("\"" + copies_.VolumePath() + "\" " + kStartId + " " + kEndId + " /no-such-file.bin");
  // Neither the map nor the exclusion can be made; the queue tells why.
  EXPECT_EQ(noFile.code, 0u);
  EXPECT_EQ(noFile.out.rfind("changed blocks: " + std::to_string(listed_) + "\n", 0), 0u) << noFile.out;
  EXPECT_EQ(noFile.out.find("/no-such-file.bin"), std::string::npos) << noFile.out;
  EXPECT_NE(noFile.err.find("error "), std::string::npos);
}

// The example without blockdelta.dll beside it, nor anywhere on its path, never starts: the
// system's loader ends it before its first line, with the code of a DLL not found.
TEST_F(ExampleProgram, DoesNotStartWithoutTheDllBesideIt) {
  const std::string alone = copies_.Folder() + "alone\\";
  ASSERT_TRUE(CreateDirectoryA(alone.c_str(), nullptr));
  const std::string program = alone + "blockdelta_example.exe";
  ASSERT_TRUE(CopyFileA((ProgramFolder() + "blockdelta_example.exe").c_str(), program.c_str(), TRUE));
  const Outcome run = RunExample("\"" + copies_.VolumePath() + "\" " + kStartId + " " + kEndId + " /rewritten.bin", program);
  DeleteFileA(program.c_str());
  RemoveDirectoryA(alone.c_str());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // STATUS_DLL_NOT_FOUND (a shell under Wine sees its low byte, 53).
  EXPECT_EQ(run.code, 0xC0000135u);
}

}  // namespace
}  // namespace blockdelta::testing
