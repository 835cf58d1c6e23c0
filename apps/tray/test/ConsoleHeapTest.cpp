// The console's Java heap from the agent's memory setting and the machine's memory.
#include "process/ConsoleHeap.h"

#include <gtest/gtest.h>

#include <vector>

namespace tray {
namespace {

// Checks a table of settings, defaults and machine sizes against the heap and the limited flag
// that consoleHeapFor returns, and the exact text of the message about a cut.
struct HeapCase {
    const char* name;
    int physical;
    int setting;
    int defaultMemory;
    int heap;
    bool limited;
};

// For 16384 MB the bound is 14745 in whole numbers: 14744 is kept, while 14745 becomes 16384 / 2 =
// 8192. The flag stays false when the value cut is the default itself: 1024 on a 1000 MB machine
// gives 500 without it. With -1 as both setting and default, 1024 steps in, and its cut to 500
// does set the flag.
const std::vector<HeapCase> kHeapCases{
    {"setting well below the machine", 16384, 4096, 1024, 4096, false},
    {"setting at nine tenths is cut to half", 16384, 15000, 1024, 8192, true},
    {"just below nine tenths (16384 * 9 / 10 = 14745)", 16384, 14744, 1024, 14744, false},
    {"exactly nine tenths", 16384, 14745, 1024, 8192, true},
    {"default setting on a small machine: cut without a message", 1000, 1024, 1024, 500, false},
    {"setting 0 means the default", 16384, 0, 1024, 1024, false},
    {"negative setting means the default", 16384, -512, 1024, 1024, false},
    {"setting 0 on a small machine: the default, cut", 1000, 0, 1024, 500, false},
    {"no usable default either", 16384, 0, 0, 1024, false},
    {"no usable default, small machine", 1000, -1, -1, 500, true},
};

TEST(ConsoleHeap, FollowsTheSettingBelowNineTenthsOfTheMachineElseHalfOfIt) {
    for (const auto& c : kHeapCases) {
        SCOPED_TRACE(c.name);
        const ConsoleHeap heap = consoleHeapFor(c.setting, c.defaultMemory, c.physical);
        EXPECT_EQ(c.heap, heap.megabytes);
        EXPECT_EQ(c.limited, heap.limited);
        EXPECT_GT(heap.megabytes, 0);
    }
}

TEST(ConsoleHeap, LimitMessageNamesTheHeap) {
    EXPECT_EQ("Memory usage for the Backup Client was limited to 8192MB. Please decrease the memory setting in "
              "the Backup Client options dialog",
              heapLimitedMessage(8192));
}

} // namespace
} // namespace tray
