#pragma once

#include "dto/AgentTypes.h"

#include <string>

namespace tray {

// One request to change the icon's tool tip. The tips compete by key: the highest key that
// is set is shown. showKey -1 shows nothing new; clearKey names the tip the request takes
// away first.
struct ToolTipRequest {
    int showKey;
    int clearKey;
    std::string text;
};

const ToolTipRequest& offlineToolTip();
const ToolTipRequest& onlineToolTip();
// "<task name> in progress"; made once per task kind and kept.
const ToolTipRequest& taskToolTip(types::AgentTask task);
const ToolTipRequest& clearTaskToolTip();
const ToolTipRequest& backupFailedToolTip();
const ToolTipRequest& clearBackupFailedToolTip();

// The name a task kind has in the tool tip; "Agent task" for a kind without one.
std::string taskName(types::AgentTask task);

} // namespace tray
