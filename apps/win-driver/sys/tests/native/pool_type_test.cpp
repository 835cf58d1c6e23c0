// The non-paged pool the driver asks for on each Windows: one that the running version has.
#include <gtest/gtest.h>

#include "pool_type.h"

namespace {

TEST(PoolType, NonExecutableNonPagedPoolFromWindows8On) {
  struct Case {
    const char *name;
    uint32_t major, minor;
    bool non_executable;
  } cases[] = {
      {"Windows 7", 6, 1, false},
      {"Windows 8", 6, 2, true},
      {"Windows 8.1", 6, 3, true},
      {"Windows 10 and 11: a minor version below 8's", 10, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentdrvHasNonExecutableNonPagedPool(c.major, c.minor), c.non_executable);
  }
}

}  // namespace
