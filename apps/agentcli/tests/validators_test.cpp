/*
 * Exercises the input validators and the random string generator. A validator is first built from
 * its terms or allowed values, then called with a value, and answers with an error text or
 * nothing. Malformed terms throw while it is being built. The generator takes its bytes from a
 * function passed in, so scripted bytes make its output predictable.
 */
#include "cli/validators.h"

#include <gtest/gtest.h>

#include <array>

#include "cli/random_string.h"
#include "common/fatal_error.h"

namespace agentcli {
namespace {

// The upper bound is kept as the first length refused, and the message shows that number:
// "len<=10" reports 11, and 200 fails "between 2 and 200". "len>3" turns into a minimum of 4. A
// missing bound defaults to 0 below or 8192 above.
TEST(Validators, LengthTermsSetMinimumAndExclusiveBound) {
  struct Case {
    const char* terms;
    size_t length;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"len>=2,len<200", 199, nullptr},
      {"len>=2,len<200", 200, "Must be between 2 and 200 characters"},
      {"len>=2,len<200", 2, nullptr},
      {"len>=2,len<200", 1, "Must be between 2 and 200 characters"},
      {"len>=8,len<55", 7, "Must be between 8 and 55 characters"},
      {" len >= 8 , len < 55 ", 54, nullptr},
      {"len<=10", 10, nullptr},
      {"len<=10", 11, "Must be between 0 and 11 characters"},
      {"len>=3", 8191, nullptr},
      {"len>=3", 8192, "Must be between 3 and 8192 characters"},
      {"len>3", 3, "Must be between 4 and 8192 characters"},
      {"len>3", 4, nullptr},
  };
  for (const auto& c : cases) {
    Validator v = lengthValidatorOf(c.terms);
    ASSERT_TRUE(v) << c.terms;
    auto error = v(std::string(c.length, 'x'));
    if (c.error) {
      EXPECT_EQ(error.value_or("<valid>"), c.error) << c.terms << " " << c.length;
    } else {
      EXPECT_FALSE(error) << c.terms << " " << c.length << ": " << *error;
    }
  }
  // Empty terms give no validator at all, which is not a fault, unlike the empty term after the
  // comma in "len>=2,".
  EXPECT_FALSE(lengthValidatorOf(""));
}

TEST(Validators, LengthCountsBytes) {
  // Four characters, eight bytes.
  EXPECT_FALSE(lengthValidatorOf("len>=8")("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
}

TEST(Validators, MalformedTermsAreProgramFaults) {
  struct Case {
    const char* terms;
    const char* fault;
  } cases[] = {
      {"size>=2", "unknown validation term"},
      {"len>=2,", "unknown validation term"},
      {"len>=x", "invalid validation term"},
      {"len>=", "invalid validation term"},
      {"len2", "invalid validation term"},
      {"len==2", "invalid validation comparator"},
      {"len!=2", "invalid validation comparator"},
  };
  for (const auto& c : cases) {
    try {
      lengthValidatorOf(c.terms);
      ADD_FAILURE() << c.terms;
    } catch (const ProgramFault& e) {
      EXPECT_STREQ(e.what(), c.fault) << c.terms;
    }
  }
}

TEST(Validators, EnumMatchesExactly) {
  Validator v = validateEnum({"platform", "password"});
  EXPECT_FALSE(v("password"));
  EXPECT_EQ(v("Password").value_or(""), "Invalid value 'Password' for enum, must be one of platform, password");
}

TEST(RandomString, DrawsFromTheVisibleRangeWithoutModuloBias) {
  // Bytes 186..255 would fold onto the first 70 characters under a plain modulo.
  std::vector<std::uint8_t> bytes{0, 92, 93, 185, 186, 200, 255, 1};
  // The position runs on across calls, so the result does not depend on how many bytes are asked
  // for at a time.
  size_t next = 0;
  RandomBytes source = [&](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[next++ % bytes.size()];
  };
  // Bytes 0 and 92 give the ends of the range, 93 and 185 give them again, 186, 200 and 255 are
  // dropped, 1 gives the quote, and the list starts over at 0.
  EXPECT_EQ(GenerateRandomASCIIString(6, source), std::string("!}!}\"!"));
}

TEST(RandomString, EveryCharacterIsEquallyLikelyOverAllBytes) {
  // Every byte value once per round: the accepted ones must cover the alphabet evenly.
  std::uint8_t value = 0;
  RandomBytes source = [&](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = value++;
  };
  // Ten rounds of 186 accepted bytes, two for each of the 93 characters, make 20 of each.
  std::string s = GenerateRandomASCIIString(186 * 10, source);
  std::array<int, 128> counts{};
  for (char c : s) ++counts[static_cast<unsigned char>(c)];
  for (int c = 33; c <= 125; ++c) EXPECT_EQ(counts[c], 20) << c;
  EXPECT_EQ(counts[32] + counts[126], 0);
}

// The exception must reach the caller; no string may come back in its place.
TEST(RandomString, SourceFailureIsPassedOn) {
  RandomBytes failing = [](std::uint8_t*, std::size_t) { throw std::runtime_error("no entropy"); };
  EXPECT_THROW(GenerateRandomASCIIString(24, failing), std::runtime_error);
}

}  // namespace
}  // namespace agentcli
