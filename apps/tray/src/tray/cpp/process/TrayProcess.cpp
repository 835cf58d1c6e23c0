/*
 * Starts child processes with CreateProcessW and hands back a shared handle for waiting on them
 * and killing them. A launch builds the command line, makes inheritable copies of the pipe ends or
 * of the tray's own standard handles, closes the tray's side of the ends it gave away, and drops
 * the copies once the process exists. Each failing system call has its error code read before
 * further calls can overwrite it. Copies of a handle share one reference-counted object, so
 * closing through one copy closes it for all.
 */
#include "process/TrayProcess.h"

#include "config/Utf8.h"
#include "process/CommandLineQuoting.h"
#include "process/StepFailure.h"

#include <Poco/Bugcheck.h>

#include <atomic>
#include <iostream>
#include <string>

namespace tray {
namespace {

// Without an application name, CreateProcessW limits the program part of the command line to
// MAX_PATH characters, so launch passes a longer absolute command as the application name too.
constexpr std::size_t kLongestCommandWithoutApplicationName = 260;

// The process id separates trays running at once, the tick count separates a later process that
// reuses the id, and the atomic counter separates pipes made within one tick, even on different
// threads.
std::wstring uniquePipeName() {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\QorTray-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

// "C:\x", "C:/x" and "\\server\share" pass; "C:x" and "\x" do not, since they still depend on the
// current directory or drive.
bool isAbsolutePath(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           path.rfind(L"\\\\", 0) == 0;
}

// A dot counts only after the last separator: in "C:\my.dir\tool" the dot is at 5 and the
// separator at 9, so there is no extension.
bool hasExtension(const std::wstring& path) {
    const auto dot = path.find_last_of(L'.');
    const auto separator = path.find_last_of(L"\\/");
    return dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator);
}

// A copy of the handle that the child can inherit; none when there is nothing to copy.
KernelHandle inheritableCopy(HANDLE source) {
    if (source == nullptr || source == INVALID_HANDLE_VALUE) {
        return {};
    }
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, source, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return KernelHandle(copy);
}

// Unlike a missing standard handle, which the child can do without, a pipe end that cannot be
// copied stops the launch.
KernelHandle inheritablePipeEnd(HANDLE end, const std::string& command) {
    KernelHandle copy = inheritableCopy(end);
    if (!copy) {
        raiseStepFailure("Cannot pass a pipe end to process", command, GetLastError());
    }
    return copy;
}

} // namespace

class TrayProcess::Handle::Impl
    : public boost::intrusive_ref_counter<TrayProcess::Handle::Impl, boost::thread_safe_counter> {
public:
    Impl(HANDLE process, DWORD id) : process_(process), id_(id) {}
    ~Impl() { close(); }

    void close() {
        // The exchange lets only one of several closing threads obtain the handle, so it is closed
        // once.
        const HANDLE process = process_.exchange(INVALID_HANDLE_VALUE);
        if (process != INVALID_HANDLE_VALUE && process != nullptr) {
            CloseHandle(process);
        }
    }

    std::atomic<HANDLE> process_;
    const DWORD id_;
};

TrayProcess::Pipe::Pipe() {
    const std::wstring name = uniquePipeName();
    // A named pipe is used because CreatePipe offers no overlapped reads. The first-instance flag
    // makes creation fail if the name is already taken.
    readEnd_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    if (readEnd_.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        readEnd_.release();
        raiseStepFailure("Cannot create pipe", toUtf8(name), error);
    }
    // Opened without the overlapped flag, so the child's writes are ordinary blocking ones. The
    // handle itself is not inheritable; launch makes a copy that is.
    writeEnd_.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writeEnd_.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        writeEnd_.release();
        raiseStepFailure("Cannot open the write end of pipe", toUtf8(name), error);
    }
}

TrayProcess::Handle::Handle(boost::intrusive_ptr<Impl> impl) : pimpl_(std::move(impl)) {
    poco_assert(pimpl_);
}

TrayProcess::Handle::Handle(const Handle& other) = default;
TrayProcess::Handle& TrayProcess::Handle::operator=(const Handle& other) = default;
TrayProcess::Handle::~Handle() = default;

int TrayProcess::Handle::wait() const {
    const HANDLE process = pimpl_->process_.load();
    if (process == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const std::string id = std::to_string(pimpl_->id_);
    if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
        raiseStepFailure("Wait failed for process", id, GetLastError());
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode)) {
        raiseStepFailure("Cannot get exit code for process", id, GetLastError());
    }
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(exitCode);
}

void TrayProcess::Handle::kill(const Terminate& terminate) const {
    const HANDLE process = pimpl_->process_.load();
    if (process == INVALID_HANDLE_VALUE) {
        return;
    }
    // Termination is only requested here, so the process may still be running when this returns;
    // wait() tells when it has ended.
    if (!terminate(process, 0)) {
        const DWORD error = GetLastError();
        // A child that ended on its own just before refuses termination; it is gone all the same.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            return;
        }
        raiseStepFailure("cannot kill process", std::to_string(pimpl_->id_), error);
    }
}

std::uint32_t TrayProcess::Handle::id() const {
    return pimpl_->id_;
}

HANDLE TrayProcess::Handle::nativeHandle() const {
    return pimpl_->process_.load();
}

void TrayProcess::Handle::close() const {
    pimpl_->close();
}

TrayProcess::Handle TrayProcess::launch(const std::string& command, const std::vector<std::string>& args,
                                        const std::string& initialDirectory) {
    return launch(command, args, initialDirectory, nullptr, nullptr, nullptr);
}

TrayProcess::Handle TrayProcess::launch(const std::string& command, const std::vector<std::string>& args,
                                        const std::string& initialDirectory, Pipe* inPipe, Pipe* outPipe,
                                        Pipe* errPipe) {
    // Output and error may share one pipe.
    poco_assert(inPipe == 0 || (inPipe != outPipe && inPipe != errPipe));

    const std::wstring wideCommand = fromUtf8(command);
    std::vector<std::wstring> wideArgs;
    for (const auto& arg : args) {
        wideArgs.push_back(fromUtf8(arg));
    }
    std::wstring commandLine = buildCommandLine(wideCommand, wideArgs);
    std::wstring applicationName;
    if (wideCommand.size() > kLongestCommandWithoutApplicationName && isAbsolutePath(wideCommand)) {
        applicationName = wideCommand;
        // CreateProcessW adds no extension to an application name, although it does to a program
        // named in the command line.
        if (!hasExtension(applicationName)) {
            applicationName += L".EXE";
        }
    }

    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    startup.cb = sizeof(startup);
    startup.lpReserved = nullptr;
    startup.lpDesktop = nullptr;
    startup.lpTitle = nullptr;
    // Overwriting the flags makes the system ignore the window size, position and show state
    // copied from the tray's own startup data.
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = nullptr;

    KernelHandle stdInput = inPipe ? inheritablePipeEnd(inPipe->readEnd(), command) : inheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    if (inPipe) {
        inPipe->closeReadEnd();
    }
    KernelHandle stdOutput =
        outPipe ? inheritablePipeEnd(outPipe->writeEnd(), command) : inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    KernelHandle stdError =
        errPipe ? inheritablePipeEnd(errPipe->writeEnd(), command) : inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    // The write ends are closed only after both copies exist, because output and error may be the
    // same pipe. If the tray kept one open, its reader would never see the end of the pipe.
    if (outPipe) {
        outPipe->closeWriteEnd();
    }
    if (errPipe) {
        errPipe->closeWriteEnd();
    }

    const bool inheritHandles = stdInput || stdOutput || stdError;
    if (inheritHandles) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = stdInput.get();
        startup.hStdOutput = stdOutput.get();
        startup.hStdError = stdError.get();
    }
    // A tray without a console would otherwise have a new console window appear for a console
    // child; with one, the child shares it.
    const DWORD creationFlags = GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0;
    const std::wstring directory = fromUtf8(initialDirectory);

    std::cout << "Launching process" << toUtf8(applicationName) << toUtf8(commandLine) << std::endl;
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line in place, hence the writable buffer. An empty
    // directory becomes null, which gives the child the tray's current directory.
    const BOOL started = CreateProcessW(applicationName.empty() ? nullptr : applicationName.c_str(),
                                        commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                                        creationFlags, nullptr, directory.empty() ? nullptr : directory.c_str(),
                                        &startup, &info);
    const DWORD error = GetLastError();
    // These copies must go at once, whether or not the start succeeded: one left open would hold
    // the pipe open after the child's end and could be inherited by the next child.
    stdInput.reset();
    stdOutput.reset();
    stdError.reset();
    if (!started) {
        raiseStepFailure("Cannot launch process", command, error);
    }
    CloseHandle(info.hThread);
    return Handle(boost::intrusive_ptr<Handle::Impl>(new Handle::Impl(info.hProcess, info.dwProcessId)));
}

} // namespace tray
