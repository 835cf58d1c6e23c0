#pragma once

#include "dto/AgentTypes.h"

#include <string>

namespace tray {

// One request to change the icon's tool tip. The tips compete by key: the highest key that
// is set is shown. showKey -1 shows nothing new; clearKey names the tip the request takes
// away first.
struct ToolTipSpec {
    int showKey;
    int clearKey;
    std::string text;
};

const ToolTipSpec& offlineToolTip();
const ToolTipSpec& onlineToolTip();
// "<task name> in progress"; made once per task kind and kept.
const ToolTipSpec& taskToolTip(types::AgentTask task);
const ToolTipSpec& clearTaskToolTip();
const ToolTipSpec& backupFailedToolTip();
const ToolTipSpec& clearBackupFailedToolTip();

// The name a task kind has in the tool tip; "Agent task" for a kind without one.
std::string taskName(types::AgentTask task);

} // namespace tray
