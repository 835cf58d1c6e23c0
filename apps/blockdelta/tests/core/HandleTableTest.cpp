/*
 * Adds shared objects to a handle table and looks them up through the opaque pointers it returns.
 * Handles that are null, foreign, off by one or already removed must yield null, and Remove hands
 * back the object it takes out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dorvexcore/tracker/HandleTable.h"

namespace dorvexcore {
namespace {

TEST(HandleTable, FindsLiveHandlesOnly) {
  HandleTable<std::string> table;
  void* first = table.Add(std::make_shared<std::string>("first"));
  void* second = table.Add(std::make_shared<std::string>("second"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, second);
  EXPECT_EQ(*table.Find(first), "first");
  EXPECT_EQ(*table.Find(second), "second");

  EXPECT_EQ(table.Find(nullptr), nullptr);
  EXPECT_EQ(table.Find(reinterpret_cast<void*>(0x1234)), nullptr);
  EXPECT_EQ(table.Find(static_cast<char*>(first) + 1), nullptr);

  EXPECT_EQ(*table.Remove(first), "first");
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(table.Remove(first), nullptr);
  EXPECT_EQ(table.Remove(nullptr), nullptr);
  EXPECT_EQ(*table.Find(second), "second");
}

TEST(HandleTable, FreedHandlesAreNeverHandedOutAgain) {
  HandleTable<int> table;
  std::set<void*> seen;
  for (int i = 0; i < 1000; ++i) {
    void* handle = table.Add(std::make_shared<int>(i));
    EXPECT_TRUE(seen.insert(handle).second);
    // Removing inside the loop gives the table the chance to reuse a value, which the set would
    // then reject.
    table.Remove(handle);
  }
}

TEST(HandleTable, ObjectOutlivesRemovalWhileInUse) {
  HandleTable<std::string> table;
  void* handle = table.Add(std::make_shared<std::string>("in use"));
  auto inUse = table.Find(handle);
  // The table gives up its reference here; the pointer from Find must keep the string alive.
  table.Remove(handle);
  EXPECT_EQ(*inUse, "in use");
}

}  // namespace
}  // namespace dorvexcore
