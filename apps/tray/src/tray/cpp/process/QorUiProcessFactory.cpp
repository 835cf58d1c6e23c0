/*
 * Launches the Java console, brings its window to the front and passes its start, focus and end on
 * to registered observers. The factory hands out Process objects; each holds at most one
 * ThreadedProcess and replaces it on the next launch. A Process is itself the observer of its
 * ThreadedProcess, so events arrive in its own onStarted and onExited and go from there to the
 * list. Heap size and paths are read afresh at each launch.
 */
#include "process/QorUiProcessFactory.h"

#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "process/ConsoleHeap.h"

#include <Poco/Exception.h>

#include <iostream>
#include <stdexcept>

namespace tray {
namespace {

struct ConsoleWindowSearch {
    DWORD processId;
    HWND found = nullptr;
};

// The console's main window: its own, without an owner, visible.
BOOL CALLBACK matchConsoleWindow(HWND window, LPARAM context) {
    // The context is the address of focus()'s local search, which stays valid because EnumWindows
    // makes its callbacks before it returns.
    auto* search = reinterpret_cast<ConsoleWindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window)) {
        search->found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

// "<lib folder>\*", whether or not the folder's text ends with a separator.
std::string classPathOf(const Poco::Path& libFolder) {
    // "C:\app\lib" and "C:\app\lib\" both give "C:\app\lib\*", which Java expands to the jar files
    // in that folder.
    std::string folder = libFolder.toString();
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder + "\\*";
}

} // namespace

int physicalMemoryMegabytes() {
    MEMORYSTATUSEX status{};
    // Windows requires the size to be filled in before the call, which fails without it.
    status.dwLength = sizeof(status);
    throwLastErrorIfFalse(GlobalMemoryStatusEx(&status));
    // Shifting by 20 bits divides by 1048576: 17179869184 bytes give 16384.
    return static_cast<int>(status.ullTotalPhys >> 20);
}

QorUiProcessFactory::QorUiProcessFactory(functional::CmdExecutor& executor, std::shared_ptr<ApplicationConfig> config,
                                         std::shared_ptr<UiMemoryConfig> memoryConfig)
    : executor_(executor), config_(std::move(config)), memoryConfig_(std::move(memoryConfig)) {
    if (!config_) {
        requireArgument("config");
    }
    if (!memoryConfig_) {
        requireArgument("memoryConfig");
    }
}

std::shared_ptr<QorUiProcessFactory::Process> QorUiProcessFactory::create() {
    // The object must be owned by a shared_ptr, because launchConsole() calls shared_from_this().
    return std::make_shared<Process>(executor_, config_, memoryConfig_, &physicalMemoryMegabytes);
}

QorUiProcessFactory::Process::Process(functional::CmdExecutor& executor, std::shared_ptr<ApplicationConfig> config,
                                      std::shared_ptr<UiMemoryConfig> memoryConfig,
                                      PhysicalMemoryQuery physicalMemory, ThreadedProcess::Timing timing)
    : executor_(executor),
      config_(std::move(config)),
      memoryConfig_(std::move(memoryConfig)),
      physicalMemory_(physicalMemory),
      timing_(timing) {}

QorUiProcessFactory::Process::~Process() = default;

void QorUiProcessFactory::Process::launchOrFocus() {
    if (isRunning()) {
        focus();
    } else {
        launchConsole();
    }
}

// False when nothing was launched or the console had already ended, true when this call ended it.
// A close that runs out of time throws.
bool QorUiProcessFactory::Process::close() {
    return process_ && process_->close();
}

bool QorUiProcessFactory::Process::isRunning() {
    // An ended console keeps its ThreadedProcess until the next launch, so a set pointer alone
    // does not mean that it runs.
    return process_ && !process_->hasExited();
}

void QorUiProcessFactory::Process::addObserver(std::weak_ptr<UiProcess::Observer> observer) {
    observers_.push_back(std::move(observer));
}

void QorUiProcessFactory::Process::focus() {
    // An id of 0 stands for no running console: the search is skipped and the call ends in the
    // exception below. The same exception meets a console that has not shown its window yet.
    ConsoleWindowSearch search{isRunning() ? process_->processId() : 0};
    if (search.processId != 0) {
        EnumWindows(matchConsoleWindow, reinterpret_cast<LPARAM>(&search));
    }
    if (!search.found) {
        throw std::runtime_error(
            "QorUiProcessFactory::Process: Error: Could not find window handle for launched process");
    }
    // Bringing a minimized window to the foreground does not restore it, so that is done first.
    if (IsIconic(search.found)) {
        ShowWindow(search.found, SW_RESTORE);
    }
    // Windows may refuse the foreground to a process; observers hear of the focus only when it was
    // granted.
    if (SetForegroundWindow(search.found)) {
        onFocused();
    }
}

void QorUiProcessFactory::Process::launchConsole() {
    try {
        const std::string javaw = config_->jrePathConfig().javawPath().toString();
        const Poco::Path libFolder = config_->libFolder();
        const std::string splash = config_->splashImagePath().toString();
        const std::string mainClass = config_->guiMainClass();
        const std::string installFolder = config_->installFolder().toString();
        const int memory = memoryConfig_->memory();
        const int physical = physicalMemory_();
        const int defaultMemory = memoryConfig_->defaultMemory();
        const ConsoleHeap heap = consoleHeapFor(memory, defaultMemory, physical);
        // The launch goes ahead with the reduced heap whether or not anyone subscribed to the
        // warning.
        if (heap.limited && launchMessage_) {
            (*launchMessage_)(types::NotificationLevel::Warning, heapLimitedMessage(heap.megabytes));
        }
        // The order matters to Java: "-classpath" takes the next item as its value, and anything
        // after the main class would go to the program as an argument.
        const std::vector<std::string> args{"-Xmx" + std::to_string(heap.megabytes) + "m",
                                            "-Dsun.net.inetaddr.ttl=300",
                                            "-splash:" + splash,
                                            "-classpath",
                                            classPathOf(libFolder),
                                            "-Dcom.vantrel.guiSecurityPolicy.disable=true",
                                            mainClass};
        std::cout << "Launching process with command: \n" << javaw << std::endl;
        // The previous console, ended, goes first: its threads are joined before the next starts.
        process_.reset();
        // If this start throws, process_ stays empty after the reset above, and isRunning()
        // reports false.
        process_ = std::make_unique<ThreadedProcess>(executor_, shared_from_this(), javaw, args, installFolder,
                                                     timing_);
    } catch (const Poco::SystemException& error) {
        // Poco::SystemException, which the step failures raise, ends here as a message; exceptions
        // of unrelated types travel on to the caller.
        if (launchMessage_) {
            (*launchMessage_)(types::NotificationLevel::Error, error.displayText());
        } else {
            std::cerr << "Could not launch QOR UI: " << error.displayText() << ": " << ErrUtils::formatLastError()
                      << std::endl;
        }
    }
}

bool QorUiProcessFactory::Process::hasFocus() {
    if (!isRunning()) {
        return false;
    }
    // There may be no foreground window at all, for instance while the activation is passing from
    // one window to another.
    const HWND foreground = GetForegroundWindow();
    if (!foreground) {
        return false;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(foreground, &owner);
    // Compares processes, not windows, so a dialog of the console counts as focus too, although
    // focus() would not pick an owned window.
    return owner == process_->processId();
}

// Holds one command; a later call replaces the earlier one.
void QorUiProcessFactory::Process::subscribe(MessageCmd command) {
    launchMessage_ = std::move(command);
}

template <class Call>
void QorUiProcessFactory::Process::forEachObserver(Call call) {
    // A copy: an observer may register another while it hears.
    const auto observers = observers_;
    // Observers that no longer exist are skipped, and the lock keeps a live one in existence
    // during its call. One added during this round hears from the next event on.
    for (const auto& registered : observers) {
        if (auto observer = registered.lock()) {
            call(*observer);
        }
    }
}

void QorUiProcessFactory::Process::onFocused() {
    forEachObserver([](UiProcess::Observer& observer) { observer.onFocused(); });
}

void QorUiProcessFactory::Process::onStarted() {
    forEachObserver([](UiProcess::Observer& observer) { observer.onStarted(); });
}

void QorUiProcessFactory::Process::onExited(const ExitResult& result) {
    forEachObserver([&result](UiProcess::Observer& observer) { observer.onExited(result); });
}

std::uint32_t QorUiProcessFactory::Process::processId() const {
    // The id of an ended console is withheld, since Windows may give the same number to another
    // process.
    return process_ && !process_->hasExited() ? process_->processId() : 0;
}

} // namespace tray
