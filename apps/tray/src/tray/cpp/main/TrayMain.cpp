// The entry of tray.exe.
#include "app/ExecutionGate.h"
#include "app/TrayApplication.h"
#include "args/Win32ArgsExtractor.h"
#include "config/ApplicationFileModel.h"
#include "errors/ErrUtils.h"
#include "log/ConsoleLogRedirection.h"

#include <windows.h>

#include <iostream>
#include <memory>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    using namespace tray;
    auto& crashFile = ErrUtils::LogStreamSupplier::createCrashFileStreamSupplier();
    const std::wstring commandLineText = commandLine ? commandLine : L"";

    // The redirection comes before any output and is undone last, once every component
    // has gone. A failure this early still ends in the error report file.
    std::unique_ptr<ConsoleLogRedirection> redirection;
    std::shared_ptr<ApplicationFileModel> application;
    const int setup = ErrUtils::runGuarded<int>(
        [&] {
            const Win32ArgsExtractor firstArgs(commandLineText);
            application = ApplicationFileModel::create();
            redirection = redirectConsoleLog(*application, firstArgs);
            return 0;
        },
        1, crashFile);
    if (setup != 0) {
        return setup;
    }

    int exitCode;
    if (!isTrayExecutionAllowed()) {
        std::cerr << trayExecutionProhibitedMessage() << std::endl;
        exitCode = 1;
    } else {
        exitCode = ErrUtils::runGuarded<int>(
            [&] {
                const Win32ArgsExtractor args(commandLineText);
                return runTrayApplication(args, application, instance);
            },
            1, crashFile);
    }
    application.reset();
    redirection.reset();
    return exitCode;
}
