// The bounds-checked copy of the native-memory natives, natively under the sanitizers:
// each case shows what the destination holds afterwards, guard bytes included.
#include <gtest/gtest.h>

#include <vector>

#include "core/bounded_copy.h"

namespace nativewin32 {
namespace {

// One row of the table; `capacity` is what the copy is told, while the real area is always 8
// bytes, so a null or negative argument can be tried without a special buffer.
struct CopyCase {
  const char* name;
  std::int32_t capacity;
  bool nullDestination;
  bool nullSource;
  std::int64_t count;
  int expected;
  std::vector<std::uint8_t> after;  // the first 6 bytes of an 8-byte area that held 0xAA
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, WritesAllOrZeroesOrNothing) {
  const CopyCase& c = GetParam();
  // The fill value differs from 0 and from the source bytes 1 to 6, so untouched, zeroed and
  // copied bytes can be told apart.
  std::vector<std::uint8_t> destination(8, 0xAA);
  const std::uint8_t source[6] = {1, 2, 3, 4, 5, 6};
  // No case states a capacity above 6, so a write one or two bytes past it at 6 lands in the guard
  // bytes checked below.
  EXPECT_EQ(boundedCopy(c.nullDestination ? nullptr : destination.data(), c.capacity,
                        c.nullSource ? nullptr : source, c.count),
            c.expected);
  EXPECT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + 6), c.after);
  EXPECT_EQ(destination[6], 0xAA);
  EXPECT_EQ(destination[7], 0xAA);
}

using B = std::vector<std::uint8_t>;
// A count of 0 succeeds even with two null pointers. A failure with a usable destination clears
// the stated capacity, not the count: null source, capacity 4 and count 2 zero four bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedCopy,
    ::testing::Values(
        CopyCase{"Copies", 6, false, false, 6, 0, B{1, 2, 3, 4, 5, 6}},
        CopyCase{"CopiesLessThanCapacity", 6, false, false, 2, 0, B{1, 2, 0xAA, 0xAA, 0xAA, 0xAA}},
        CopyCase{"CountZeroDoesNothing", 6, false, false, 0, 0, B(6, 0xAA)},
        CopyCase{"CountZeroWithNullsDoesNothing", 6, true, true, 0, 0, B(6, 0xAA)},
        CopyCase{"NullDestination", 6, true, false, 2, 22, B(6, 0xAA)},
        CopyCase{"NullSourceZeroesCapacity", 4, false, true, 2, 22, B{0, 0, 0, 0, 0xAA, 0xAA}},
        CopyCase{"CapacityTooSmallZeroesCapacity", 4, false, false, 5, 34,
                 B{0, 0, 0, 0, 0xAA, 0xAA}},
        CopyCase{"NegativeCountZeroesCapacity", 6, false, false, -1, 34, B(6, 0)},
        CopyCase{"NegativeCapacityWritesNothing", -1, false, false, 2, 22, B(6, 0xAA)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nativewin32
