// Backup streams through the recording double (Wine only stubs BackupRead, BackupWrite and
// BackupSeek): the stream context round trip, the area of the array the system reads or
// writes, byte counts and release modes.
#include <algorithm>

#include "core/java_handle.h"
#include "support/native_test.h"
#include "support/raw_stream_double.h"

namespace nativewin32::test {
namespace {

using ::testing::ElementsAre;

#define NATIVE(name) Java_com_tobrin_disk_win32_Win32Kernel_##name

// A stream of known bytes that the double hands out in the sizes asked for.
struct SimulatedStream {
  std::string content;
  std::size_t position = 0;
  int contextTag = 0;  // its address is the stream context

  RawStreamDouble::Transfer reader() {
    return [this](BYTE* buffer, DWORD size, DWORD* done, void** context) {
      const std::size_t n = std::min<std::size_t>(size, content.size() - position);
      std::copy_n(content.data() + position, n, buffer);
      position += n;
      *done = static_cast<DWORD>(n);
      *context = &contextTag;
      return TRUE;
    };
  }
};

class BackupStream : public NativeTest {
 protected:
  void SetUp() override { resetRawStreams(); }
  const jlong kFile = 0x44;
};

TEST_F(BackupStream, ReadsIntoTheAreaOfTheArrayAndCarriesTheContextToTheEnd) {
  SimulatedStream stream{std::string(120, 'a') + std::string(30, 'b')};
  rawStreams().backupRead = stream.reader();
  jbyteArray buffer = fake.newByteArray(200, 0xEE);
  jintArray readOut = fake.newIntArray({-1});
  jlongArray context = fake.newLongArray({0});

  ASSERT_EQ(NATIVE(BackupRead)(env, nullptr, kFile, buffer, 100, 50, readOut, JNI_TRUE, context), 0);
  const auto bytes = fake.bytes(buffer);
  EXPECT_EQ(text(bytes, 100, 50), std::string(50, 'a'));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100, [](auto b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 150, bytes.end(), [](auto b) { return b == 0xEE; }));
  EXPECT_THAT(fake.ints(readOut), ElementsAre(50));
  EXPECT_THAT(fake.longs(context), ElementsAre(PointerToJlong(&stream.contextTag)));

  // Go on until a read of 0 bytes, handing back the context each time.
  int reads = 1;
  while (fake.ints(readOut)[0] != 0) {
    ASSERT_EQ(NATIVE(BackupRead)(env, nullptr, kFile, buffer, 0, 64, readOut, JNI_TRUE, context), 0);
    ++reads;
  }
  EXPECT_EQ(reads, 4);  // 50, 64, 36, 0
  ASSERT_EQ(NATIVE(BackupReadAbort)(env, nullptr, kFile, JNI_TRUE, context), 0);

  const auto& calls = rawStreams().calls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].contextIn, nullptr);
  EXPECT_EQ(calls[0].size, 50u);
  EXPECT_EQ(calls[0].file, reinterpret_cast<HANDLE>(kFile));
  EXPECT_EQ(calls[0].processSecurity, TRUE);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].contextIn, &stream.contextTag);
  EXPECT_TRUE(calls[4].abort);
  EXPECT_TRUE(calls[4].nullBuffer);
  EXPECT_EQ(calls[4].size, 0u);
  // The abort frees the system's state: the context is not written back.
  EXPECT_THAT(fake.longs(context), ElementsAre(PointerToJlong(&stream.contextTag)));
  // Read buffers are copied back to Java.
  for (const auto& release : fake.criticalReleases()) EXPECT_EQ(release.mode, 0);
}

TEST_F(BackupStream, ProcessSecurityPassesTheJavaByteAsItIs) {
  SimulatedStream stream{"x"};
  rawStreams().backupRead = stream.reader();
  jlongArray context = fake.newLongArray({0});
  NATIVE(BackupRead)(env, nullptr, kFile, fake.newByteArray(4), 0, 4, fake.newIntArray({0}), 2,
                     context);
  NATIVE(BackupRead)(env, nullptr, kFile, fake.newByteArray(4), 0, 4, fake.newIntArray({0}), 0,
                     context);
  EXPECT_EQ(rawStreams().calls[0].processSecurity, 2);
  EXPECT_EQ(rawStreams().calls[1].processSecurity, FALSE);
}

TEST_F(BackupStream, WritesFromTheAreaOfTheArrayWithoutCopyingBack) {
  std::string received;
  int contextTag = 0;
  rawStreams().backupWrite = [&](BYTE* buffer, DWORD size, DWORD* done, void** context) {
    received.assign(reinterpret_cast<char*>(buffer), size);
    buffer[0] = 'Z';  // a system that scribbles must not reach Java
    *done = size;
    *context = &contextTag;
    return TRUE;
  };
  std::vector<std::uint8_t> source(64, '.');
  std::copy_n("payload", 7, source.begin() + 10);
  jbyteArray buffer = fake.newByteArray(source);
  jintArray writtenOut = fake.newIntArray({0});
  jlongArray context = fake.newLongArray({0});
  ASSERT_EQ(NATIVE(BackupWrite)(env, nullptr, kFile, buffer, 10, 7, writtenOut, 0, context), 0);
  EXPECT_EQ(received, "payload");
  EXPECT_EQ(fake.bytes(buffer), source);
  EXPECT_THAT(fake.ints(writtenOut), ElementsAre(7));
  EXPECT_THAT(fake.longs(context), ElementsAre(PointerToJlong(&contextTag)));
  ASSERT_EQ(fake.criticalReleases().size(), 1u);
  EXPECT_EQ(fake.criticalReleases()[0].mode, JNI_ABORT);
  EXPECT_EQ(NATIVE(BackupWriteAbort)(env, nullptr, kFile, 0, context), 0);
  EXPECT_EQ(rawStreams().calls.back().contextIn, &contextTag);
  EXPECT_TRUE(rawStreams().calls.back().abort);
}

TEST_F(BackupStream, SeekReportsSixtyFourBitCountsAndTheContext) {
  int contextTag = 0;
  rawStreams().backupSeek = [&](std::uint64_t toSeek, std::uint64_t* seeked, void** context) {
    *seeked = toSeek;
    *context = &contextTag;
    return TRUE;
  };
  jlongArray seekedOut = fake.newLongArray({0});
  jlongArray context = fake.newLongArray({PointerToJlong(&contextTag)});
  const jlong fiveBillion = 5'000'000'000LL;
  ASSERT_EQ(NATIVE(BackupSeek)(env, nullptr, kFile, fiveBillion, seekedOut, context), 0);
  EXPECT_THAT(fake.longs(seekedOut), ElementsAre(fiveBillion));
  EXPECT_EQ(rawStreams().calls[0].size, static_cast<DWORD>(fiveBillion & 0xFFFFFFFF));
  EXPECT_EQ(rawStreams().calls[0].sizeHigh, 1u);
  EXPECT_EQ(rawStreams().calls[0].contextIn, &contextTag);
}

TEST_F(BackupStream, FailureReportsTheSystemErrorAndStillWritesTheOutputs) {
  int contextTag = 0;
  rawStreams().backupRead = [&](BYTE*, DWORD, DWORD* done, void** context) {
    *done = 3;
    *context = &contextTag;
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  };
  jintArray readOut = fake.newIntArray({0});
  jlongArray context = fake.newLongArray({0});
  // The fake JNIEnv overwrites the last error on every call, so this also shows that the
  // error is taken before the buffer is released.
  EXPECT_EQ(NATIVE(BackupRead)(env, nullptr, kFile, fake.newByteArray(8), 0, 8, readOut, 0,
                               context),
            ERROR_HANDLE_EOF);
  EXPECT_THAT(fake.ints(readOut), ElementsAre(3));
  EXPECT_THAT(fake.longs(context), ElementsAre(PointerToJlong(&contextTag)));
}

TEST_F(BackupStream, WineStubFailureReachesJava) {
  // Without a behaviour the double fails as Wine's stub does.
  jintArray readOut = fake.newIntArray({9});
  jlongArray seekedOut = fake.newLongArray({9});
  jlongArray context = fake.newLongArray({0});
  EXPECT_EQ(NATIVE(BackupRead)(env, nullptr, kFile, fake.newByteArray(8), 0, 8, readOut, 0, context),
            ERROR_NOT_SUPPORTED);
  EXPECT_THAT(fake.ints(readOut), ElementsAre(0));
  EXPECT_EQ(NATIVE(BackupSeek)(env, nullptr, kFile, 1, seekedOut, context), ERROR_NOT_SUPPORTED);
  EXPECT_THAT(fake.longs(seekedOut), ElementsAre(0));
}

}  // namespace
}  // namespace nativewin32::test
