/*
 * Checks the conversions between native handles and Java longs, and the test that an offset and
 * count fit an array. Handles are tried first as 32-bit integers, which gives the same results on
 * a 64-bit host, and then as real pointers of the host's width. The value tables drive
 * parameterized tests, and `PrintTo` makes a failing row readable.
 */
#include "core/array_bounds.h"
#include "core/java_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace nativewin32 {
namespace {

// 32-bit pointers as the shipped x86 library has them, whatever the host's width.
struct Handle32Case {
  std::uint32_t native;
  std::int64_t java;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// type.
void PrintTo(const Handle32Case& c, std::ostream* out) {
  *out << std::hex << "0x" << c.native << " -> " << std::dec << c.java;
}

class Handle32 : public ::testing::TestWithParam<Handle32Case> {};

TEST_P(Handle32, SignExtendsGoingToJavaAndRoundTrips) {
  const auto c = GetParam();
  EXPECT_EQ(toJavaHandle(c.native), c.java);
  EXPECT_EQ(fromJavaHandle<std::uint32_t>(c.java), c.native);
}

// From 0x80000000 up the Java value is the native one minus 2^32: 0xC0001000 becomes -0x3FFFF000.
// Zero extension would pass the first three rows and fail the rest.
INSTANTIATE_TEST_SUITE_P(
    Values, Handle32,
    ::testing::Values(Handle32Case{0, 0}, Handle32Case{0x12345678u, 0x12345678},
                      Handle32Case{0x7FFFFFFFu, 0x7FFFFFFF},
                      Handle32Case{0x80000000u, -0x80000000LL},          // first "negative" address
                      Handle32Case{0xC0001000u, -0x3FFFF000LL},
                      Handle32Case{0xFFFFFFFFu, -1}));                   // INVALID_HANDLE_VALUE

TEST(Handle32FromJava, IgnoresTheHighWordJavaLeft) {
  // Java may add an offset to a handle, or hand back a zero-extended value.
  EXPECT_EQ(fromJavaHandle<std::uint32_t>(0x00000000'80000000LL), 0x80000000u);
  // Just the low 32 bits count; the upper half 0x12345678 is dropped.
  EXPECT_EQ(fromJavaHandle<std::uint32_t>(0x12345678'9ABCDEF0LL), 0x9ABCDEF0u);
  EXPECT_EQ(fromJavaHandle<std::uint32_t>(-1), 0xFFFFFFFFu);
}

TEST(HandleNativeWidth, PointerRoundTripsThroughJava) {
  int object = 0;
  EXPECT_EQ(JlongToPointer(PointerToJlong(&object)), &object);
  EXPECT_EQ(PointerToJlong(nullptr), 0);
  // INVALID_HANDLE_VALUE is all ones at any width.
  EXPECT_EQ(PointerToJlong(reinterpret_cast<void*>(~std::uintptr_t{0})), -1);
  EXPECT_EQ(JlongToPointer(-1), reinterpret_cast<void*>(~std::uintptr_t{0}));
}

struct RangeCase {
  std::int32_t length, offset, count;
  bool within;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << "[" << c.offset << ", +" << c.count << ") of " << c.length;
}

class Range : public ::testing::TestWithParam<RangeCase> {};

// Arguments go in the order length, offset, count, all of them signed 32-bit, so negative values
// reach the check.
TEST_P(Range, IsWithinTheArray) {
  const auto c = GetParam();
  EXPECT_EQ(isRangeWithin(c.length, c.offset, c.count), c.within)
      << c.length << " " << c.offset << " " << c.count;
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// An empty range may start at the end (offset 10 of 10) but not beyond it (11). In the last row 2
// + kMax would wrap to -2147483647, which a plain comparison with 100 would accept.
INSTANTIATE_TEST_SUITE_P(
    Values, Range,
    ::testing::Values(RangeCase{200, 100, 50, true}, RangeCase{150, 100, 50, true},
                      RangeCase{149, 100, 50, false}, RangeCase{0, 0, 0, true},
                      RangeCase{10, 10, 0, true}, RangeCase{10, 11, 0, false},
                      RangeCase{10, -1, 5, false}, RangeCase{10, 0, -1, false},
                      // offset + count overflows 32 bits: must not wrap to "inside"
                      RangeCase{kMax, kMax, kMax, false}, RangeCase{100, 2, kMax, false}));

}  // namespace
}  // namespace nativewin32
