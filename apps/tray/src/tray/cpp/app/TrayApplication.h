#pragma once

#include "args/ArgsSupplier.h"
#include "config/ApplicationFileModel.h"

#include <windows.h>

#include <memory>
#include <string>

namespace tray {

// Builds the tray, runs its message loop until WM_QUIT and takes it down in reverse
// order; returns the exit code carried by WM_QUIT.
int runTrayApplication(const ArgsSupplier& args, const std::shared_ptr<ApplicationFileModel>& application,
                       HINSTANCE instance);

// The UI thread's message loop; returns the wParam of WM_QUIT.
int pumpMessages(HINSTANCE instance);

// The whole command line of this process, program name included, as UTF-8.
std::string currentCommandLineUtf8();

} // namespace tray
