#pragma once

#include <windows.h>

namespace tray {

// Shows the About box (dialog 103) modally over the desktop; when one is open already, the
// command goes to that one instead.
void showAboutBox(WPARAM wParam, LPARAM lParam);

} // namespace tray
