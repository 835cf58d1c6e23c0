#pragma once

#include <string>

namespace tray {

// The Java heap the console gets, in megabytes, and whether the agent's setting had to be
// cut down to fit the machine.
struct ConsoleHeap {
    int megabytes = 0;
    bool limited = false;
};

// The agent's memory setting when it lies below nine tenths of the physical memory, else
// half of the physical memory. A setting of 0 or less is no setting: the default applies
// (and 1024 when the default is no better), so the console never gets "-Xmx0m".
ConsoleHeap consoleHeapFor(int memorySetting, int defaultMemory, int physicalMegabytes);

// The launch message that tells the user the heap was limited.
std::string heapLimitedMessage(int megabytes);

} // namespace tray
