/*
 * Checks reading RFC 3339 text into a Timestamp of Unix seconds, nanoseconds and offset minutes,
 * and writing it back. The seconds count the UTC instant while the offset is kept beside it, which
 * lets formatRfc3339 restore the original text and formatRfc3339Utc drop the offset.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agentcli {
namespace {

TEST(Rfc3339, ParsesInstantsAndOffsets) {
  struct Case {
    const char* text;
    std::int64_t unixSeconds;
    std::int32_t nanos;
    // Minutes east of UTC, so -05:30 gives -330. The offset is subtracted to get the instant:
    // 03:04:05+02:00 is 01:04:05Z, or 1614819845. Fraction digits past the ninth are cut, not
    // rounded.
    std::int32_t offset;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2021-03-04T05:06:07Z", 1614834367, 0, 0},
      {"2021-03-04T03:04:05+02:00", 1614819845, 0, 120},
      {"2021-03-04T03:04:05-05:30", 1614846845, 0, -330},
      {"2021-03-04T05:06:07.5Z", 1614834367, 500000000, 0},
      {"2021-03-04T05:06:07.123456789123Z", 1614834367, 123456789, 0},
      {"2020-02-29T23:59:59Z", 1583020799, 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0, 0},
  };
  for (const auto& c : cases) {
    Timestamp t = parseRfc3339(c.text);
    EXPECT_EQ(t.unixSeconds, c.unixSeconds) << c.text;
    EXPECT_EQ(t.nanos, c.nanos) << c.text;
    EXPECT_EQ(t.offsetMinutes, c.offset) << c.text;
  }
}

TEST(Rfc3339, RejectsWhatIsNotATime) {
  // Dates are checked against the calendar (2021 has no 29 February), second 60 is refused, and a
  // zone is required.
  for (const char* text : {"", "now", "2021-03-04", "2021-03-04T05:06:07", "2021-03-04 05:06:07Z",
                           "2021-13-04T05:06:07Z", "2021-02-29T05:06:07Z", "2021-04-31T00:00:00Z",
                           "2021-03-04T24:00:00Z", "2021-03-04T05:60:00Z", "2021-03-04T05:06:60Z",
                           "2021-03-04T05:06:07+2:00", "2021-03-04T05:06:07+24:00", "2021-03-04T05:06:07Zjunk",
                           "2021-03-04T05:06:07.Z", "21-03-04T05:06:07Z"}) {
    EXPECT_THROW(parseRfc3339(text), std::invalid_argument) << text;
  }
}

TEST(Rfc3339, RoundTripsAndWritesUtcForTheAgent) {
  for (const char* text : {"2021-03-04T05:06:07Z", "2021-03-04T03:04:05+02:00", "1999-12-31T23:59:59-08:00",
                           "2400-02-29T12:00:00Z", "1601-01-01T00:00:00Z"}) {
    EXPECT_EQ(formatRfc3339(parseRfc3339(text)), text);
  }
  // The agent gets UTC with whole seconds.
  EXPECT_EQ(formatRfc3339Utc(parseRfc3339("2021-03-04T03:04:05.75+02:00")), "2021-03-04T01:04:05Z");
  // Going back one hour from 00:30 crosses midnight, and with it the day, month and year.
  EXPECT_EQ(formatRfc3339Utc(parseRfc3339("2021-01-01T00:30:00+01:00")), "2020-12-31T23:30:00Z");
}

}  // namespace
}  // namespace agentcli
