/*
 * Turns exceptions and Windows error codes into readable reports and chooses the stream they go
 * to. A guarded run catches an exception, asks its supplier for a stream at that moment, and
 * passes both to the report function for the exception's type. Because the stream is requested
 * late, a run without errors creates no report file. The two suppliers are shared by the whole
 * process, and the file supplier guards its opening with a mutex.
 */
#include "errors/ErrUtils.h"

#include "config/Utf8.h"
#include "errors/Checks.h"
#include "errors/TempFolder.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace tray::ErrUtils {
namespace {

// The first call, with no buffer, returns the size including the terminating zero; the second
// returns the length without it. A result of size or more therefore means that the path did not
// fit.
std::wstring absolutePath(const std::filesystem::path& path) {
    const std::wstring text = path.wstring();
    const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        throwLastError();
    }
    std::vector<wchar_t> full(size);
    const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        throwLastError();
    }
    return std::wstring(full.data(), length);
}

// A path of MAX_PATH characters or more opens only in its \\?\ form.
std::filesystem::path openablePath(const std::wstring& absolute) {
    // MAX_PATH counts the terminating zero, so 259 characters is the longest plain path. The
    // prefix switches off path normalisation, which is why the input must already be absolute.
    // Paths that start with two backslashes are left as they are.
    if (absolute.size() < MAX_PATH || absolute.rfind(L"\\\\", 0) == 0) {
        return absolute;
    }
    return L"\\\\?\\" + absolute;
}

struct StderrStreamSupplier final : LogStreamSupplier {
    std::ostream& stream() override { return std::cerr; }
};

// The report file is opened at most once per process. When it cannot be created the
// report still has to be seen, so it goes to standard error with the reason, and the
// next report tries the file again.
struct CrashFileStreamSupplier final : LogStreamSupplier {
    std::ostream& stream() override {
        // Concurrent first calls wait here, so they end up sharing one file instead of opening
        // several.
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_) {
            return *file_;
        }
        // Declared outside the try so that the handlers can name the file; it is still empty if
        // finding the folder failed.
        std::wstring path;
        try {
            path = absolutePath(temporaryFolder() / fromUtf8(errorLogFileName()));
            auto file = std::make_shared<std::ofstream>(openablePath(path), std::ios::out);
            if (!file->is_open()) {
                throwLastError();
            }
            // Stored only after a successful open, so a non-null file_ means a usable report file
            // and a failure leaves it null for the next attempt.
            file_ = std::move(file);
            return *file_;
        } catch (const WinApiException& error) {
            std::cerr << "Could not create the error report file " << toUtf8(path) << ": "
                      << formatSystemMessage(error.errorCode()) << std::flush;
        } catch (const std::exception& error) {
            std::cerr << "Could not create the error report file " << toUtf8(path) << ": "
                      << error.what() << std::endl;
        }
        return std::cerr;
    }

    std::mutex mutex_;
    std::shared_ptr<std::ofstream> file_;
};

} // namespace

LogStreamSupplier& LogStreamSupplier::createCrashFileStreamSupplier() {
    // A function-local static is constructed on first use, once even when threads race, and the
    // returned reference stays valid until the process shuts down.
    static CrashFileStreamSupplier supplier;
    return supplier;
}

LogStreamSupplier& LogStreamSupplier::createStderrStreamSupplier() {
    static StderrStreamSupplier supplier;
    return supplier;
}

void reportWinApiError(std::ostream& out, const WinApiException& error) {
    out << "Win API Error: " << formatSystemMessage(error.errorCode()) << std::endl;
}

void reportPocoException(std::ostream& out, const Poco::Exception& error) {
    out << "Poco " << error.displayText() << '\n';
    // Walks from the outer error to its causes, one line each: a failed JSON read prints the key
    // and record first, then the library error beneath it.
    for (const Poco::Exception* nested = error.nested(); nested; nested = nested->nested()) {
        out << nested->displayText() << '\n';
    }
    out.flush();
}

void reportStdException(std::ostream& out, const std::exception& error) {
    out << "Unhandled c++ exception: " << error.what() << std::endl;
}

void reportUnknownException(std::ostream& out, const std::string& workName) {
    out << "Fatal: Unknown c++ exception thrown during execution of " << workName << std::endl;
    std::terminate();
}

// The time is taken anew on each call, so a second attempt to open the file uses a new name.
std::string errorLogFileName() {
    return "QorTray_" +
           Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y_%m_%d_%H_%M_%S_%F") +
           ".err.log";
}

// Starts with 16 characters and doubles while the system reports the buffer as too small, up to
// 65536. A code without a text falls back to hexadecimal: 4096 would read "Unformattable error
// with code (1000)".
std::string formatSystemMessage(std::uint32_t code) {
    // Message texts are short; the cap only guards against a system that keeps asking.
    constexpr std::size_t kLargestBuffer = 1 << 16;
    std::vector<wchar_t> buffer(16, L'\0');
    for (;;) {
        // Inserts are ignored because no arguments are passed for placeholders such as %1; they
        // stay in the text.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer.data(),
            static_cast<DWORD>(buffer.size()), nullptr);
        if (length != 0) {
            std::wstring text(buffer.data(), length);
            text = text.substr(0, text.find(L'\0'));
            return toUtf8(text);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kLargestBuffer) {
            std::ostringstream text;
            text << "Unformattable error with code (" << std::hex << code << ")";
            return text.str();
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

// Call it before anything else that may change the thread's last error.
std::string formatLastError() {
    return formatSystemMessage(GetLastError());
}

void onGetTaskDataFailed(std::exception_ptr eptr) {
    if (!eptr) {
        requireArgument("onGetTaskDataFailed: eptr");
    }
    // Rethrowing inside the guarded call lets its typed handlers sort the stored exception. The
    // null check stands outside, so its std::invalid_argument reaches the caller.
    invokeGuarded([eptr] { std::rethrow_exception(eptr); });
}

} // namespace tray::ErrUtils

namespace tray {

void invokeGuarded(const std::function<void()>& work) {
    // runGuarded needs a return value, so the work is wrapped to give a bool that is then dropped.
    // The fatal report for an unknown exception therefore names this wrapper's type, not that of
    // the work.
    ErrUtils::runGuarded<bool>(
        [&work] {
            work();
            return true;
        },
        false, ErrUtils::LogStreamSupplier::createStderrStreamSupplier());
}

} // namespace tray
