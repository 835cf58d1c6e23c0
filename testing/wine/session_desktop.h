// Whether the desktop a test program's windows live on is the one the test session holds.
// Wine hands the desktop process the standard error of whichever process starts it, and
// ctest waits for a test's output to close: a desktop started by a test program would keep
// a passed test running for as long as other programs keep the desktop. The test session
// therefore has its desktop holder start the desktop before any test and keep it to the end
// (see desktop-holder/desktop_holder.cpp).
#pragma once

#include "desktop_process.h"

#include <gtest/gtest.h>

namespace agent::test {

// The desktop was started by the session's desktop holder, which still runs, and before
// this program.
inline testing::AssertionResult desktopHeldByTheSession() {
    const auto desktop = findDesktopProcess();
    if (!desktop) return testing::AssertionFailure() << "no desktop process, though this program has a window";
    if (desktop->parentId == GetCurrentProcessId()) {
        return testing::AssertionFailure() << "this program started the desktop (process " << desktop->id << ")";
    }
    if (!sameName(desktop->parentName.c_str(), L"desktop_holder.exe")) {
        return testing::AssertionFailure()
               << "the desktop (process " << desktop->id << ") was started by process " << desktop->parentId << " ("
               << (desktop->parentName.empty() ? L"ended" : desktop->parentName)
               << "), not by the session's running desktop holder";
    }
    const auto self = creationTime(GetCurrentProcess());
    if (!self || desktop->createdAt >= *self) {
        return testing::AssertionFailure() << "the desktop (process " << desktop->id << ") started after this program";
    }
    return testing::AssertionSuccess();
}

} // namespace agent::test
