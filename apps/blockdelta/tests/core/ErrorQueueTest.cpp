/*
 * Checks the global error queue: reports are formatted with printf-style arguments, cut to a
 * maximum length and taken back newest first. Nothing is recorded until Create has been called,
 * and the number of records held is bounded.
 */
#include <gtest/gtest.h>

#include <string>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace {

using ntfsparsercore::ErrorQueue;
using ntfsparsercore::Low32;
using ntfsparsercore::ReportError;

// Leaves the queue absent rather than empty, so each test decides when to create it.
class ErrorQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorQueue::Destroy(); }
  void TearDown() override { ErrorQueue::Destroy(); }
};

TEST_F(ErrorQueueTest, ReportsAreDroppedUntilTheQueueExists) {
  ReportError(1, "lost %d", 1);
  EXPECT_FALSE(ErrorQueue::Exists());
  EXPECT_FALSE(ErrorQueue::TakeNewest());
  ErrorQueue::Create();
  EXPECT_FALSE(ErrorQueue::TakeNewest()) << "a report made before the queue existed stays lost";
}

TEST_F(ErrorQueueTest, NewestComesOutFirstWithItsCode) {
  ErrorQueue::Create();
  ReportError(1, "A");
  ReportError(12, "B");
  ReportError(13, "C");
  const std::pair<unsigned, const char*> expected[] = {{13, "C"}, {12, "B"}, {1, "A"}};
  for (const auto& [code, text] : expected) {
    auto record = ErrorQueue::TakeNewest();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->code, code);
    EXPECT_EQ(record->text, text);
  }
  EXPECT_FALSE(ErrorQueue::TakeNewest());
}

TEST_F(ErrorQueueTest, FormatsTheLibrarysMessagesAsTheWindowsBuildShowsThem) {
  ErrorQueue::Create();
  struct Case {
    std::string expected;
    void (*report)();
  };
  // On Windows unsigned long has 32 bits, so %lu shows only the low half of an offset. Low32 gives
  // the same text elsewhere: 2^32 prints as 0, and 2^32 + 16380 as 16380.
  const Case cases[] = {
      {"Failed read cluster, position 0",
       [] { ReportError(1, "Failed read cluster, position %lu", Low32(std::uint64_t{1} << 32)); }},
      {"Failed read cluster, position 16380",
       [] { ReportError(1, "Failed read cluster, position %lu", Low32((std::uint64_t{1} << 32) + 16380)); }},
      {"Unexpected vss record native offset. Actual(7681), was expected(65536)",
       [] {
         ReportError(12, "Unexpected vss record native offset. Actual(%lu), was expected(%lu)", Low32(7681),
                     Low32(65536));
       }},
      {"Open file(\\\\?\\Volume{x}) failed - 2.", [] { ReportError(1, "Open file(%s) failed - %d.", "\\\\?\\Volume{x}", 2); }},
      {"Unexpected volume header record type. Actual(4294967295)",
       [] { ReportError(12, "Unexpected volume header record type. Actual(%u)", 0xFFFFFFFFu); }},
  };
  for (const auto& c : cases) {
    c.report();
    auto record = ErrorQueue::TakeNewest();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, c.expected);
  }
}

TEST_F(ErrorQueueTest, CutsALongTextTo10239Bytes) {
  ErrorQueue::Create();
  // The three texts are over, at and over the limit: 10300 bytes are cut, 10239 fit exactly, and
  // "ab" plus 10240 makes 10242, showing that the limit covers the whole formatted text. They come
  // back in reverse order.
  const std::string longer(10300, 'x');
  ReportError(2, "%s", longer.c_str());
  ReportError(2, "%s", std::string(10239, 'y').c_str());
  ReportError(2, "ab%s", std::string(10240, 'z').c_str());
  auto cut = ErrorQueue::TakeNewest();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text.size(), 10239u);
  EXPECT_EQ(cut->text.substr(0, 3), "abz");
  EXPECT_EQ(ErrorQueue::TakeNewest()->text, std::string(10239, 'y'));
  EXPECT_EQ(ErrorQueue::TakeNewest()->text, std::string(10239, 'x'));
}

TEST_F(ErrorQueueTest, CreatingAgainKeepsWhatIsQueued) {
  ErrorQueue::Create();
  ReportError(3, "kept");
  // The second call must not replace the existing queue, or the report would be lost.
  ErrorQueue::Create();
  auto record = ErrorQueue::TakeNewest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "kept");
}

TEST_F(ErrorQueueTest, AQueueNobodyDrainsKeepsOnlyTheNewestRecords) {
  ErrorQueue::Create();
  for (std::size_t i = 0; i < ErrorQueue::kMaxRecords + 10; ++i) {
    // The cast matches %u; a std::size_t can be wider than the format expects.
    ReportError(1, "%u", static_cast<unsigned>(i));
  }
  EXPECT_EQ(ErrorQueue::Count(), ErrorQueue::kMaxRecords);
  EXPECT_EQ(ErrorQueue::TakeNewest()->text, std::to_string(ErrorQueue::kMaxRecords + 9));
  std::string oldest;
  while (auto record = ErrorQueue::TakeNewest()) oldest = record->text;
  // Numbers 0 to kMaxRecords + 9 were reported, ten too many, so 0 to 9 were dropped and 10 is the
  // oldest left.
  EXPECT_EQ(oldest, "10");
}

}  // namespace
