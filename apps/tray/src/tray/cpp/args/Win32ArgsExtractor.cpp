/*
 * Splits a command line by the Windows rules and keeps its own copy of the pieces.
 */
#include "args/Win32ArgsExtractor.h"

#include "errors/Checks.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace tray {
namespace {

struct LocalFreeDeleter {
    void operator()(LPWSTR* array) const { LocalFree(array); }
};

} // namespace

Win32ArgsExtractor::Win32ArgsExtractor(const std::wstring& commandLine) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(
        throwLastErrorIfNull(CommandLineToArgvW(commandLine.c_str(), &count)));
    // The strings must be copied, because the array and its text are freed together when argv goes
    // out of scope.
    args_.assign(argv.get(), argv.get() + count);
}

const ArgList& Win32ArgsExtractor::args() const {
    return args_;
}

} // namespace tray
