// The block walk's reader over a real file and a pipe under Wine: what a run with an
// unreadable end costs the device, retries included, and how long a device that never
// answers keeps the walk before its failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "dorvexcore/blocks/BlockReader.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "ntfsparsercore/win32/SystemFile.h"
#include "StalledPipe.h"

namespace {

using dorvexcore::BlockReader;
using ntfsparsercore::ErrorQueue;
using ntfsparsercore::io::SystemFile;

constexpr std::uint64_t kRun = BlockReader::kReadAheadBytes;

class BlockReaderDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorQueue::Destroy();
    ErrorQueue::Create();
  }
  void TearDown() override { ErrorQueue::Destroy(); }
};

// Reads blocks [0, count) the way the walk does: the run from each block not held is
// requested ahead first, then taken. The index of the first block that failed, or count.
std::uint64_t WalkRun(BlockReader& reader, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!reader.Holds(i)) reader.ReadAhead(i, count - i);
    if (reader.Block(i, count - i) == nullptr) return i;
  }
  return count;
}

// The file ends one sector before the run does, as a device whose last sector of the run
// cannot be read: the run is asked for once, in one attempt, and the block that came back
// short alone, in the file's ten attempts.
TEST_F(BlockReaderDeviceTest, ARunWithAnUnreadableLastSectorIsAskedForOnce) {
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  const std::string path = std::string(folder) + "blockdelta-run-" + std::to_string(GetCurrentProcessId()) + ".img";
  {
    std::vector<char> bytes(kRun - 512, 'r');
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
  struct Case {
    std::uint64_t block;
    std::uint64_t requests;
    std::uint64_t bytesAsked;
  };
  for (const Case c : {Case{4096, 11, kRun + 10 * 4096}, Case{16384, 11, kRun + 10 * 16384}}) {
    SCOPED_TRACE(::testing::Message() << "block " << c.block);
    ntfsparsercore::io::SourceFactory factory;
    auto device = factory.open(path);
    ASSERT_TRUE(device);
    auto& file = dynamic_cast<SystemFile&>(*device);
    BlockReader reader(*device, c.block, kRun, BlockReader::kRunsAhead);
    EXPECT_EQ(WalkRun(reader, kRun / c.block), kRun / c.block - 1);
    std::printf("block %llu: %llu requests, %llu bytes asked\n", static_cast<unsigned long long>(c.block),
                static_cast<unsigned long long>(file.Requests()), static_cast<unsigned long long>(file.BytesAsked()));
    EXPECT_EQ(file.Requests(), c.requests);
    EXPECT_EQ(file.BytesAsked(), c.bytesAsked);
    EXPECT_EQ(ErrorQueue::Count(), 1u);
    ErrorQueue::Destroy();
    ErrorQueue::Create();
  }
  DeleteFileA(path.c_str());
}

// A device that never answers and takes its cancelled requests back: the run's request waits
// the largest time-out once, the first block alone runs through the time-outs once (its last
// attempt cancelled a grace, here 20 ms, before the read's bound of 75 ms), and the walk has
// its failure.
TEST_F(BlockReaderDeviceTest, AStalledDeviceFailsAfterOneWaitForTheRunAndOneRoundForTheBlock) {
  blockdelta::testing::StalledPipe stalled("stalled");
  ASSERT_TRUE(stalled.opened());
  SystemFile pipe(stalled.client, 5, 40);  // attempts of 5, 10, 20 and 40 ms
  BlockReader reader(pipe, 4096, kRun, BlockReader::kRunsAhead);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WalkRun(reader, 8), 0u);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("stalled device: failure after %lld ms, %llu requests\n", static_cast<long long>(waited.count()),
              static_cast<unsigned long long>(pipe.Requests()));
  EXPECT_EQ(pipe.Requests(), 5u);
  EXPECT_GE(waited.count(), 40 + 75 - 20);
  EXPECT_LT(waited.count(), 2000);
  EXPECT_EQ(reader.Outstanding(), 0u);
}

// A driver that cannot take a request back: cancels go nowhere.
class DeafDevice : public SystemFile {
 public:
  using SystemFile::SystemFile;

 protected:
  void CancelRequest(OVERLAPPED*) override {}
};

// Runs requested ahead on a device that never gives a request back, not even after its
// cancel: the release cancels them all and waits for them together, one grace in all, and
// leaves them and the reader's buffer to the system.
TEST_F(BlockReaderDeviceTest, ReleaseGivesUpRequestsThatNeverComeBackWithinOneGrace) {
  blockdelta::testing::StalledPipe stalled("deaf-release");
  ASSERT_TRUE(stalled.opened());
  DeafDevice pipe(stalled.client, 5, 40, 100);
  BlockReader::EmptyStock();
  const std::uint64_t leftBefore = BlockReader::BuffersLeftBehind();
  BlockReader reader(pipe, 4096, kRun, BlockReader::kRunsAhead);
  for (std::size_t k = 0; k < BlockReader::kRunsAhead; ++k) ASSERT_TRUE(reader.ReadAhead(10 * k, 4));
  const auto started = std::chrono::steady_clock::now();
  reader.Release();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("%zu requests given up in %lld ms (grace 100 ms)\n", BlockReader::kRunsAhead,
              static_cast<long long>(waited.count()));
  EXPECT_GE(waited.count(), 95);
  EXPECT_LT(waited.count(), 250);
  EXPECT_EQ(pipe.GivenUp(), BlockReader::kRunsAhead);
  EXPECT_EQ(BlockReader::BuffersLeftBehind() - leftBefore, 1u);
  EXPECT_EQ(BlockReader::StockSize(), 0u);
  // Bytes that arrive now land in the buffer left behind.
  std::vector<char> bytes(100, 'x');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(stalled.server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  Sleep(50);
}

// Windows cancels a thread's requests when the thread ends. A run requested ahead by a thread
// that has ended since is, on the next call from another thread, either taken whole (the
// system let it run) or read again block by block (it was cancelled): the block handed out
// holds the device's bytes either way, never what a cancelled request left in the buffer.
TEST_F(BlockReaderDeviceTest, ARunAheadOfAThreadThatEndedIsReadAgainOrTakenNeverHandedOutCancelled) {
  blockdelta::testing::StalledPipe stalled("thread-ended");
  ASSERT_TRUE(stalled.opened());
  SystemFile pipe(stalled.client, 5, 40, 100);
  constexpr std::uint64_t kBlock = 512;
  BlockReader reader(pipe, kBlock, kRun, BlockReader::kRunsAhead);
  bool requested = false;
  std::thread([&] { requested = reader.ReadAhead(0, 4); }).join();
  ASSERT_TRUE(requested);
  const std::vector<char> bytes(kBlock, 'z');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(stalled.server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  const std::uint8_t* block = reader.Block(0, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block));
  std::printf("a run ahead of a thread that ended: %s\n",
              pipe.Requests() == 1 ? "taken (the system let it run)" : "cancelled, its block read again");
  EXPECT_EQ(ErrorQueue::Count(), 0u);
}

}  // namespace
