// The block walk's reader over a real file and a pipe under Wine: what a run with an
// unreadable end costs the device, retries included, and how long a device that never
// answers keeps the walk before its failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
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
std::uint64_t WalkRun(BlockReader& reader, ntfsparsercore::io::ISource& device, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!reader.Holds(i)) reader.ReadAhead(device, i, count - i);
    if (reader.Block(device, i, count - i) == nullptr) return i;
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
    BlockReader reader(c.block, kRun, 6);
    EXPECT_EQ(WalkRun(reader, *device, kRun / c.block), kRun / c.block - 1);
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

// A device that never answers: the run's request waits the largest time-out once, the first
// block alone runs through the time-outs once, and the walk has its failure.
TEST_F(BlockReaderDeviceTest, AStalledDeviceFailsAfterOneWaitForTheRunAndOneRoundForTheBlock) {
  blockdelta::testing::StalledPipe stalled("stalled");
  ASSERT_TRUE(stalled.opened());
  SystemFile pipe(stalled.client, 5, 40);  // attempts of 5, 10, 20 and 40 ms
  BlockReader reader(4096, kRun, 6);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WalkRun(reader, pipe, 8), 0u);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("stalled device: failure after %lld ms, %llu requests\n", static_cast<long long>(waited.count()),
              static_cast<unsigned long long>(pipe.Requests()));
  EXPECT_EQ(pipe.Requests(), 5u);
  EXPECT_GE(waited.count(), 40 + 75);
  EXPECT_LT(waited.count(), 2000);
  EXPECT_EQ(reader.Outstanding(), 0u);
}

}  // namespace
