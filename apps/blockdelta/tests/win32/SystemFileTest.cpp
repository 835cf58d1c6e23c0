// SystemFile against real files and pipes under Wine: overlapped reads of a whole unit,
// at and across the end of a file, reads from two threads at once, a read that never
// completes, and the open and size paths.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "ntfsparsercore/win32/SystemFile.h"
#include "SimulatedDisk.h"
#include "StalledPipe.h"

namespace {

using blockdelta::testing::SimulatedDisk;
using ntfsparsercore::ErrorQueue;
using ntfsparsercore::io::SystemFile;
using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// A driver that cannot take a request back: cancels go nowhere (Wine takes back every
// request it is asked to, pipe reads included).
class DeafDevice : public SystemFile {
 public:
  using SystemFile::SystemFile;

 protected:
  void CancelRequest(OVERLAPPED*) override {}
};

// A device whose request completes just as it is cancelled: the bytes reach the pipe, and
// the request completes, before the cancel arrives.
class LateCancelDevice : public SystemFile {
 public:
  LateCancelDevice(HANDLE client, HANDLE server, std::string bytes)
      : SystemFile(client, 5, 40, 500), server_(server), bytes_(std::move(bytes)) {}

 protected:
  void CancelRequest(OVERLAPPED* block) override {
    DWORD written = 0;
    WriteFile(server_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr);
    DWORD transferred = 0;
    GetOverlappedResult(Handle(), block, &transferred, TRUE);
    SystemFile::CancelRequest(block);
  }

 private:
  HANDLE server_;
  std::string bytes_;
};

// A disk that answers late, to a read or to a control request alike: its answer is what the
// pipe's server writes when the test says. Its driver takes cancelled requests back, or keeps
// them (as a disk driver usually must, once a request is at the disk).
class SlowDisk : public SystemFile {
 public:
  // Time-outs of 20 ms doubling to 1280 ms: the schedule's bound is 2540 ms.
  static constexpr std::uint32_t kFirstMs = 20, kLargestMs = 1280, kGraceMs = 100, kBoundMs = 2540;

  SlowDisk(HANDLE client, bool honoursCancels)
      : SystemFile(client, kFirstMs, kLargestMs, kGraceMs), honoursCancels_(honoursCancels) {}

 protected:
  void CancelRequest(OVERLAPPED* block) override {
    if (honoursCancels_) SystemFile::CancelRequest(block);
  }
  BOOL SendControl(DWORD, void* out, DWORD outSize, OVERLAPPED* block) override {
    return ReadFile(Handle(), out, outSize, nullptr, block);
  }

 private:
  bool honoursCancels_;
};

class SystemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorQueue::Destroy();
    ErrorQueue::Create();
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    path_ = std::string(folder) + "blockdelta-systemfile-" + std::to_string(GetCurrentProcessId()) + ".img";
    WriteTestFile(40000);
  }

  // The test file: `size` bytes, none like its neighbours.
  void WriteTestFile(std::size_t size) {
    bytes_.resize(size);
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr));
    CloseHandle(file);
  }
  void TearDown() override {
    DeleteFileA(path_.c_str());
    ErrorQueue::Destroy();
  }

  // The test file opened as every device is; null (with a failed check) when it could not be.
  std::shared_ptr<SystemFile> OpenFile() {
    auto source = std::dynamic_pointer_cast<SystemFile>(ntfsparsercore::io::SourceFactory().open(path_));
    EXPECT_NE(source, nullptr);
    return source;
  }

  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(SystemFileTest, ReadsWholeUnitsInOneAttemptAndCountsShortReadsAtTheEnd) {
  const auto source = OpenFile();
  ASSERT_TRUE(source);
  SystemFile* const file = source.get();
  EXPECT_EQ(source->size(), 40000u);

  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t expected;
    unsigned attempts;
  };
  const Case cases[] = {
      {"whole unit at 0", 0, 16384, 16384, 1},
      {"whole unit inside", 16384, 16384, 16384, 1},
      {"crosses the end: short in every attempt", 39000, 16384, 1000, 10},
      {"at the end", 40000, 16384, 0, 10},
      {"past the end", 1 << 20, 512, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(source->read(buffer.data(), c.length, c.offset), c.expected);
    EXPECT_EQ(file->LastAttempts(), c.attempts);
    // A read that the system answers at once is never waited on for the time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (std::uint64_t i = 0; i < c.expected; ++i) {
      ASSERT_EQ(buffer[i], bytes_[c.offset + i]) << "byte " << i;
    }
  }
  EXPECT_EQ(ErrorQueue::Count(), 0u) << "short reads report nothing";
}

// A file stays safe to read from two threads at once: each request has its own event and
// request block, and cancelling one request never touches another.
TEST_F(SystemFileTest, TwoThreadsReadAtOnce) {
  const auto source = OpenFile();
  ASSERT_TRUE(source);
  std::vector<std::uint8_t> theirs(32768);
  bool whole = true;
  std::vector<std::uint8_t> mine(4096);
  for (int round = 0; round < 200; ++round) {
    std::thread other([&] {
      for (int k = 0; k < 4; ++k) whole = source->read(theirs.data(), 32768, 0) == 32768 && whole;
    });
    const std::uint64_t at = 4096 + round % 8 * 512;
    EXPECT_EQ(source->read(mine.data(), mine.size(), at), mine.size());
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), bytes_.begin() + at));
    other.join();
  }
  EXPECT_TRUE(whole);
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), bytes_.begin()));
  EXPECT_FALSE(ErrorQueue::TakeNewest());
}

// Reads started and completed later, several under way at once, each into its own buffer;
// one attempt each, short answers as they come.
TEST_F(SystemFileTest, StartedReadsCompleteIntoTheirOwnBuffers) {
  const auto source = OpenFile();
  ASSERT_TRUE(source);
  SystemFile* const file = source.get();
  struct Case {
    std::uint64_t offset, length, expected;
  };
  const Case cases[] = {{0, 16384, 16384}, {16384, 16384, 16384}, {32768, 16384, 40000 - 32768}, {40000, 4096, 0},
                        {1 << 20, 4096, 0}};
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<std::unique_ptr<ntfsparsercore::io::PendingRead>> reads;
  for (const auto& c : cases) {
    buffers.emplace_back(c.length, 0xEE);
    reads.push_back(file->StartRead(buffers.back().data(), c.length, c.offset));
    ASSERT_TRUE(reads.back());
  }
  EXPECT_EQ(file->Requests(), std::size(cases)) << "one attempt each, short ones too";
  for (std::size_t i = std::size(cases); i-- > 0;) {
    EXPECT_EQ(reads[i]->Complete(), cases[i].expected) << i;
    EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].begin() + cases[i].expected, bytes_.begin() + cases[i].offset))
        << i;
  }
  EXPECT_EQ(ErrorQueue::Count(), 0u);
}

// A read that cannot complete: completing it gives up after the largest time-out, and
// dropping it uncompleted cancels it; either way nothing is left under way, so bytes
// written afterwards reach the next read whole.
TEST_F(SystemFileTest, StartedReadThatNeverCompletesIsCancelledWhenCompletedOrDropped) {
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "completed" : "dropped");
    blockdelta::testing::StalledPipe stalled("started");
    ASSERT_TRUE(stalled.opened());
    SystemFile pipe(stalled.client, 5, 40);
    std::vector<char> buffer(64, 0);
    {
      auto read = pipe.StartRead(buffer.data(), buffer.size(), 0);
      ASSERT_TRUE(read);
      if (complete) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(read->Complete(), 0u);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(35));
      }
    }
    const char message[] = "after the cancel";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(stalled.server, message, sizeof message, &written, nullptr));
    EXPECT_EQ(pipe.read(buffer.data(), sizeof message, 0), sizeof message);
    EXPECT_STREQ(buffer.data(), message);
  }
}

// A read longer than one request (a cluster of a volume formatted with large clusters; the
// walk's blocks never are) is read in requests of the largest length, one after the other,
// through landing memory of that length, never a second buffer as long as the read; its end
// is found as with one request, whose last attempts all come back short.
TEST_F(SystemFileTest, ALongReadIsMadeOfRequestsOfTheLargestLengthThroughLandingMemoryOfThatLength) {
  constexpr std::uint64_t kLargest = SystemFile::kLargestReadRequest;
  WriteTestFile(2 * kLargest + 5000);
  const auto source = OpenFile();
  ASSERT_TRUE(source);
  struct Case {
    const char* name;
    std::uint64_t offset, length, expected;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {"one request", 4096, kLargest, kLargest, 1},
      {"two requests and a part", 0, 2 * kLargest + 5000, 2 * kLargest + 5000, 3},
      {"across the end: the second request short in each of its ten attempts", kLargest, 2 * kLargest,
       kLargest + 5000, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    const std::uint64_t requestsBefore = source->Requests();
    EXPECT_EQ(source->read(buffer.data(), c.length, c.offset), c.expected);
    EXPECT_EQ(source->Requests() - requestsBefore, c.requests);
    EXPECT_EQ(source->LastAttempts(), c.requests);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected, bytes_.begin() + c.offset));
    EXPECT_LE(source->LandingBytes(), kLargest);
    EXPECT_GT(source->LandingBytes(), 0u) << "the landing memory is kept for the next read";
  }
  EXPECT_EQ(ErrorQueue::Count(), 0u);
}

// Every device opened asks to be read up to its own end; a refusal (a plain file, or Wine,
// which knows no such request) leaves the file as readable as before.
TEST_F(SystemFileTest, EveryOpenAsksForExtendedReadsAndGoesOnWhenRefused) {
  const auto source = OpenFile();
  ASSERT_TRUE(source);
  SystemFile* const file = source.get();
  ASSERT_NE(file->ExtendedReadsAnswer(), SystemFile::kNotAsked);
  std::printf("extended reads asked for: the system answers %lu\n", static_cast<unsigned long>(file->ExtendedReadsAnswer()));
  std::vector<std::uint8_t> buffer(16384);
  EXPECT_EQ(source->read(buffer.data(), buffer.size(), 16384), buffer.size());
  EXPECT_EQ(source->size(), 40000u);
  EXPECT_EQ(ErrorQueue::Count(), 0u);
}

// A request that does not come back after its cancel is given up once: a started read after
// its time-out and the grace, a read at the bound of its schedule. The read tries no more,
// and the memory the system may still write is its own, left behind, so bytes that arrive
// later land there and nowhere else.
TEST_F(SystemFileTest, ARequestThatNeverComesBackIsGivenUpAfterTheGrace) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started read" : "read");
    blockdelta::testing::StalledPipe stalled(started ? "deaf-started" : "deaf-read");
    ASSERT_TRUE(stalled.opened());
    DeafDevice pipe(stalled.client, 5, 40, 60);
    std::vector<char> buffer(64, 'b');
    const auto begun = Clock::now();
    if (started) {
      // Into the caller's buffer, which the caller then must never free.
      static std::vector<char> keptForTheSystem(64, 'b');
      auto read = pipe.StartRead(keptForTheSystem.data(), keptForTheSystem.size(), 0);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->Complete(), 0u);
      EXPECT_TRUE(read->GivenUp());
    } else {
      EXPECT_EQ(pipe.read(buffer.data(), buffer.size(), 0), 0u);
      EXPECT_EQ(pipe.LastAttempts(), 1u) << "a device that keeps requests is not asked again";
    }
    const long long waited = MillisecondsSince(begun);
    // The started read's time-out and grace; the read's attempts of 5, 10, 20 and 40 ms.
    const long long bound = started ? 40 + 60 : 5 + 10 + 20 + 40;
    std::printf("given up after %lld ms (bound %lld ms)\n", waited, bound);
    EXPECT_GE(waited, bound - 5);
    EXPECT_LT(waited, bound + 200);
    EXPECT_EQ(pipe.GivenUp(), 1u);
    EXPECT_EQ(pipe.Requests(), 1u);
    const char late[] = "late bytes";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(stalled.server, late, sizeof late, &written, nullptr));
    Sleep(50);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, 'b')) << "the caller's buffer was written";
  }
}

// A request that completed just as it was cancelled counts with its bytes: no second
// attempt, no second request.
TEST_F(SystemFileTest, ARequestThatCompletesAsItIsCancelledCountsWithItsBytes) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started read" : "read");
    blockdelta::testing::StalledPipe stalled(started ? "late-started" : "late-read");
    ASSERT_TRUE(stalled.opened());
    const std::string message = "completed as it was cancelled";
    LateCancelDevice pipe(stalled.client, stalled.server, message);
    std::vector<char> buffer(message.size(), 0);
    std::uint64_t got = 0;
    if (started) {
      auto read = pipe.StartRead(buffer.data(), buffer.size(), 0);
      ASSERT_TRUE(read);
      got = read->Complete();
      EXPECT_FALSE(read->GivenUp());
    } else {
      got = pipe.read(buffer.data(), buffer.size(), 0);
      EXPECT_EQ(pipe.LastAttempts(), 1u);
    }
    EXPECT_EQ(got, message.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), message);
    EXPECT_EQ(pipe.Requests(), 1u);
    EXPECT_EQ(pipe.GivenUp(), 0u);
  }
}

// A disk slower than the first time-outs (busy with the backup's own reads, a USB or iSCSI
// stall, a disk waking up), whose driver takes cancelled requests back or keeps them: read()
// and size() count its answer whenever it comes within their bound, and only a disk that never
// answers fails them: read() at its bound (its schedule, 2540 ms here; a disk that takes its
// cancels back has its last attempt cancelled a grace, 100 ms, before it), size() after its one
// attempt of the largest time-out (1280 ms) and, for a request kept after its cancel, the grace.
// A kept request is given up at most once, and bytes it brings later reach no caller.
TEST_F(SystemFileTest, ASlowDiskIsCountedWhenItAnswersWithinTheBoundWhetherItTakesCancelsOrNot) {
  constexpr long long kNever = -1;
  constexpr std::uint64_t kPartitionBytes = 0x1234567000;
  struct Case {
    bool size;  // size() instead of read()
    bool honoursCancels;
    long long answerMs;
  };
  std::vector<Case> cases;
  for (const bool size : {false, true}) {
    for (const long long answerMs : {200ll, 600ll, kNever}) {
      for (const bool honours : {true, false}) cases.push_back({size, honours, answerMs});
    }
  }
  std::printf("call    cancels   answer   result        attempts  time\n");
  for (const Case& c : cases) {
    const std::string name = std::string(c.size ? "size" : "read") + (c.honoursCancels ? "-honoured-" : "-kept-") +
                             std::to_string(c.answerMs);
    SCOPED_TRACE(name);
    blockdelta::testing::StalledPipe stalled("slow-" + name);
    ASSERT_TRUE(stalled.opened());
    SlowDisk disk(stalled.client, c.honoursCancels);
    std::vector<char> answer(512, 'a');
    if (c.size) {
      PARTITION_INFORMATION_EX partition{};
      partition.PartitionLength.QuadPart = kPartitionBytes;
      answer.assign(reinterpret_cast<const char*>(&partition), reinterpret_cast<const char*>(&partition + 1));
    }
    std::thread disksAnswer;
    if (c.answerMs != kNever) {
      disksAnswer = std::thread([&] {
        Sleep(static_cast<DWORD>(c.answerMs));
        DWORD written = 0;
        WriteFile(stalled.server, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
      });
    }
    std::vector<char> buffer(512, 'b');
    const auto begun = Clock::now();
    const std::uint64_t result = c.size ? disk.size() : disk.read(buffer.data(), buffer.size(), 0);
    const long long waited = MillisecondsSince(begun);
    if (disksAnswer.joinable()) disksAnswer.join();
    std::printf("%-7s %-9s %-8s %-13llu %-9u %lld ms\n", c.size ? "size()" : "read()",
                c.honoursCancels ? "honoured" : "kept", c.answerMs == kNever ? "never" : std::to_string(c.answerMs).c_str(),
                static_cast<unsigned long long>(result), c.size ? 1u : disk.LastAttempts(), waited);
    // When a call whose answer never comes returns: read() at its bound when the disk keeps
    // its cancelled request, a grace before it when the disk takes it back (its last attempt
    // cancelled then); size() after the largest time-out, and the grace when kept.
    const long long returns = c.size ? SlowDisk::kLargestMs + (c.honoursCancels ? 0 : SlowDisk::kGraceMs)
                                     : SlowDisk::kBoundMs - (c.honoursCancels ? SlowDisk::kGraceMs : 0);
    if (c.answerMs != kNever) {
      // Counted when it comes (on loaded cores it may come late), before the bound.
      EXPECT_EQ(result, c.size ? kPartitionBytes : buffer.size());
      if (!c.size) EXPECT_EQ(buffer, answer);
      EXPECT_GE(waited, c.answerMs - 5);
      EXPECT_LT(waited, c.size ? SlowDisk::kLargestMs : SlowDisk::kBoundMs);
      EXPECT_EQ(disk.GivenUp(), 0u);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_GE(waited, returns - 5);
      EXPECT_LT(waited, returns + 1000);
      EXPECT_EQ(disk.GivenUp(), c.honoursCancels ? 0u : 1u);
    }
    if (!c.size) {
      // A disk that takes cancels back is asked again after each time-out; one that keeps them
      // has its one request waited for.
      if (!c.honoursCancels) EXPECT_EQ(disk.LastAttempts(), 1u);
      if (c.honoursCancels) EXPECT_GE(disk.LastAttempts(), c.answerMs == kNever ? 7u : 2u);
    }
    if (c.answerMs == kNever && !c.honoursCancels) {
      const char late[] = "late bytes";
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(stalled.server, late, sizeof late, &written, nullptr));
      Sleep(50);
      EXPECT_EQ(buffer, std::vector<char>(512, 'b')) << "the caller's buffer was written";
    }
  }
}

// A disk that kept a request past its bound keeps the next ones too: once one was given up at
// its bound, whether a read's attempt, a started read taken or a control request, every later
// read, started read and control request of the file is refused at once, without a request.
// A disk that answered within the bound, or took its cancels back, is asked as before; so is
// one whose request was given up after the grace alone because its caller was ending.
TEST_F(SystemFileTest, ADiskThatKeptARequestPastItsBoundIsAskedNothingMore) {
  constexpr std::uint64_t kLength = 4096;
  // Memory that requests given up may still be written into: never freed.
  static std::vector<std::uint8_t> leftToTheSystem(kLength);
  struct Case {
    const char* name;
    std::function<void(SimulatedDisk&)> firstCall;
    std::uint64_t givenUp;
    bool keptPastItsBound;
  };
  // The disk never answers, and keeps its cancelled requests or takes them back.
  const auto stalls = [](SimulatedDisk& disk, bool keepsCancels) {
    disk.stallFrom = 1;
    if (keepsCancels) disk.keepCancelsFrom = 1;
  };
  std::uint8_t* const kept = leftToTheSystem.data();
  const Case cases[] = {
      {"a read's attempt",
       [&](SimulatedDisk& d) {
         stalls(d, true);
         d.read(kept, kLength, 0);
       },
       1, true},
      {"a started read taken",
       [&](SimulatedDisk& d) {
         stalls(d, true);
         d.StartRead(kept, kLength, 0)->Complete();
       },
       1, true},
      {"a started read dropped",
       [&](SimulatedDisk& d) {
         stalls(d, true);
         d.StartRead(kept, kLength, 0).reset();
       },
       1, false},
      {"a control request",
       [&](SimulatedDisk& d) {
         stalls(d, true);
         d.size();
       },
       1, true},
      {"a read answered late within its bound",
       [&](SimulatedDisk& d) {
         d.keepCancelsFrom = 1;
         d.answerAfter = std::chrono::milliseconds(10);
         EXPECT_EQ(d.read(kept, kLength, 0), kLength);
       },
       0, false},
      {"a read whose cancels are taken back",
       [&](SimulatedDisk& d) {
         stalls(d, false);
         d.read(kept, kLength, 0);
       },
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDisk disk(bytes_, 5, 40, 30);
    c.firstCall(disk);
    EXPECT_EQ(disk.GivenUp(), c.givenUp);
    EXPECT_EQ(disk.KeepsRequests(), c.keptPastItsBound);
    // From now on the disk would answer at once.
    disk.stallFrom = SimulatedDisk::kNever;
    disk.answerAfter = std::chrono::milliseconds(0);
    const std::uint64_t askedBefore = disk.Asked();
    std::vector<std::uint8_t> buffer(kLength, 0xEE), started(kLength, 0xEE);
    const auto begun = Clock::now();
    const std::uint64_t read = disk.read(buffer.data(), kLength, 0);
    auto startedRead = disk.StartRead(started.data(), kLength, 0);
    const std::uint64_t size = disk.size();
    disk.AllowExtendedReads();
    const long long waited = MillisecondsSince(begun);
    if (c.keptPastItsBound) {
      EXPECT_EQ(read, 0u);
      EXPECT_EQ(startedRead, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(disk.ExtendedReadsAnswer(), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_EQ(disk.Asked(), askedBefore) << "the disk was asked again";
      EXPECT_LT(waited, 20);
    } else {
      EXPECT_EQ(read, kLength);
      ASSERT_NE(startedRead, nullptr);
      EXPECT_EQ(startedRead->Complete(), kLength);
      EXPECT_TRUE(std::equal(started.begin(), started.end(), bytes_.begin()));
      EXPECT_EQ(size, bytes_.size());
      EXPECT_EQ(disk.ExtendedReadsAnswer(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
      EXPECT_EQ(disk.Asked(), askedBefore + 4);
    }
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, bytes_.begin()));
    EXPECT_EQ(disk.GivenUp(), c.givenUp) << "a later request was given up";
  }
}

// A read's bound is the whole read's, however many requests it is made of, and the one that
// holds: a disk that keeps cancelled requests and answers each late has every request after
// the first waited for only as long as the read's bound leaves; and a last attempt kept after
// its cancel is given up at the bound, not a grace later (the last attempt is cancelled a grace
// before it, so that a disk that takes it back has it back by then). Time-outs of 20 ms
// doubling to 1280 ms, a bound of 2540 ms, a grace of 500 ms.
TEST_F(SystemFileTest, AReadHoldsToItsOneBoundHoweverManyRequestsItMakes) {
  constexpr std::uint32_t kFirstMs = 20, kLargestMs = 1280, kGraceMs = 500;
  constexpr long long kBoundMs = 2540;
  constexpr std::uint64_t kPiece = SystemFile::kLargestReadRequest;
  WriteTestFile(4 * kPiece);
  struct Case {
    const char* name;
    long long answerMs;  // -1: never
    std::uint64_t keepCancelsFrom;
    std::uint64_t length, expected;
    long long atLeastMs, beforeMs;  // returned after at least, and before
    bool givenUp;
  };
  const Case cases[] = {
      {"four requests, each answered after 300 ms, cancels kept", 300, 1, 4 * kPiece, 4 * kPiece, 4 * 300,
       kBoundMs, false},
      {"four requests, each answered after 1700 ms, cancels kept", 1700, 1, 4 * kPiece, kPiece, kBoundMs - 5,
       kBoundMs + 150, true},
      {"never answered, only the last attempt's cancel kept", -1, 7, 4096, 0, kBoundMs - 5, kBoundMs + 150, true},
      {"never answered, every cancel taken back", -1, SimulatedDisk::kNever, 4096, 0, kBoundMs - kGraceMs - 5,
       kBoundMs, false},
  };
  std::printf("%-60s %8s %9s %8s %s\n", "disk", "bytes", "attempts", "given up", "time");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDisk disk(bytes_, kFirstMs, kLargestMs, kGraceMs);
    disk.keepCancelsFrom = c.keepCancelsFrom;
    if (c.answerMs < 0) {
      disk.stallFrom = 1;
    } else {
      disk.answerAfter = std::chrono::milliseconds(c.answerMs);
    }
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    const auto begun = Clock::now();
    const std::uint64_t got = disk.read(buffer.data(), c.length, 0);
    const long long waited = MillisecondsSince(begun);
    std::printf("%-60s %8llu %9u %8llu %lld ms\n", c.name, static_cast<unsigned long long>(got), disk.LastAttempts(),
                static_cast<unsigned long long>(disk.GivenUp()), waited);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, bytes_.begin()));
    EXPECT_GE(waited, c.atLeastMs);
    EXPECT_LT(waited, c.beforeMs);
    EXPECT_EQ(disk.GivenUp(), c.givenUp ? 1u : 0u);
  }
}

TEST_F(SystemFileTest, OpenFailureReportsThePathAndTheSystemError) {
  ntfsparsercore::io::SourceFactory factory;
  const std::string missing = path_ + ".missing";
  EXPECT_FALSE(factory.open(missing));
  auto record = ErrorQueue::TakeNewest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, 1u);
  EXPECT_EQ(record->text, "Open file(" + missing + ") failed - 2.");
}

TEST_F(SystemFileTest, InvalidHandleReadsNothingAndSaysSo) {
  SystemFile file(INVALID_HANDLE_VALUE);
  char buffer[16];
  EXPECT_EQ(file.read(buffer, sizeof buffer, 0), 0u);
  auto record = ErrorQueue::TakeNewest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, 2u);
  EXPECT_EQ(record->text, "Invalid handle");
}

TEST_F(SystemFileTest, ReadThatNeverCompletesIsCancelledAfterEveryTimeoutAndLeavesNothingBehind) {
  blockdelta::testing::StalledPipe stalled("systemfile");
  ASSERT_TRUE(stalled.opened());

  // Time-outs 5, 10, 20, 40 ms: four attempts, none of which can complete, within the read's
  // bound of 75 ms. The last is cancelled a grace before the bound, the grace being cut to
  // half its time-out (20 ms): the shipped grace is longer than this whole schedule.
  SystemFile pipe(stalled.client, 5, 40);
  std::vector<char> buffer(64, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pipe.read(buffer.data(), buffer.size(), 0), 0u);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(pipe.LastAttempts(), 4u);
  EXPECT_GE(waited, std::chrono::milliseconds(75 - 20));

  // Every cancelled request has finished: bytes written now reach the next read whole, not
  // a request block that was given up.
  const char message[] = "after the time-outs";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(stalled.server, message, sizeof message, &written, nullptr));
  EXPECT_EQ(pipe.read(buffer.data(), sizeof message, 0), sizeof message);
  EXPECT_STREQ(buffer.data(), message);
}

}  // namespace
