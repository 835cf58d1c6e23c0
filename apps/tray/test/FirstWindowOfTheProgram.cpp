// See support/FirstWindow.h.
#include "support/FirstWindow.h"

namespace {
const tray::test::FirstWindow firstWindow;
} // namespace
