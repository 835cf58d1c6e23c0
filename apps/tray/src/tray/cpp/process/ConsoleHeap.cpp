/*
 * Picks the console's heap size and words the warning for a reduced one.
 */
#include "process/ConsoleHeap.h"

#include <boost/format.hpp>

#include <cstdint>

namespace tray {
namespace {
constexpr int kFallbackMemory = 1024;
}

ConsoleHeap consoleHeapFor(int memorySetting, int defaultMemory, int physicalMegabytes) {
    const int fallback = defaultMemory > 0 ? defaultMemory : kFallbackMemory;
    const int wanted = memorySetting > 0 ? memorySetting : fallback;
    const std::int64_t total = physicalMegabytes;
    ConsoleHeap heap;
    // With 8000 MB the bound is 7200: 7000 stays, 7200 becomes 4000. The 64-bit total keeps the
    // multiplication from overflowing.
    heap.megabytes = wanted < total * 9 / 10 ? wanted : static_cast<int>(total / 2);
    // A default that was cut is not reported as limited.
    heap.limited = wanted != defaultMemory && wanted != heap.megabytes;
    return heap;
}

std::string heapLimitedMessage(int megabytes) {
    return (boost::format("Memory usage for the Backup Client was limited to %dMB. Please decrease the "
                          "memory setting in the Backup Client options dialog") %
            megabytes)
        .str();
}

} // namespace tray
