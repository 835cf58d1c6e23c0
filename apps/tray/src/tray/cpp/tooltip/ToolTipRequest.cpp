/*
 * Supplies the requests that set or clear the icon's tips, each built on first use and kept for
 * the life of the program. Online and offline name each other's key to clear, so setting one
 * removes the other. Task and backup failure tips stay set until their own clearing request names
 * their key.
 */
#include "tooltip/ToolTipRequest.h"

#include <boost/format.hpp>

#include <map>

namespace tray {

namespace {
// Priorities: the higher key wins.
constexpr int kBackupFailedClears = 0;
constexpr int kOnline = 1;
// No request here shows key 2, so a task tip takes no other tip away.
constexpr int kTaskClears = 2;
constexpr int kBackupFailed = 3;
constexpr int kTask = 4;
constexpr int kOffline = 5;
constexpr int kNothing = -1;
} // namespace

const ToolTipRequest& offlineToolTip() {
    static const ToolTipRequest tip{kOffline, kOnline, "Service offline"};
    return tip;
}

const ToolTipRequest& onlineToolTip() {
    static const ToolTipRequest tip{kOnline, kOffline, "Service online"};
    return tip;
}

const ToolTipRequest& taskToolTip(types::AgentTask task) {
    // Built on the UI thread only.
    static std::map<types::AgentTask, ToolTipRequest> tips;
    auto found = tips.find(task);
    if (found == tips.end()) {
        found = tips
                    .emplace(task, ToolTipRequest{kTask, kTaskClears,
                                               (boost::format("%1% in progress") % taskName(task)).str()})
                    .first;
    }
    // Later insertions do not move a std::map's elements, so references handed out earlier stay
    // valid.
    return found->second;
}

const ToolTipRequest& clearTaskToolTip() {
    // With keys 1 and 4 set, this erases 4 and the online tip shows again.
    static const ToolTipRequest tip{kNothing, kTask, ""};
    return tip;
}

const ToolTipRequest& backupFailedToolTip() {
    static const ToolTipRequest tip{kBackupFailed, kBackupFailedClears, "Last backup failed"};
    return tip;
}

const ToolTipRequest& clearBackupFailedToolTip() {
    static const ToolTipRequest tip{kNothing, kBackupFailed, ""};
    return tip;
}

std::string taskName(types::AgentTask task) {
    switch (task) {
    case types::AgentTask::Backup:
        return "Backup";
    case types::AgentTask::Restore:
        return "Restore";
    case types::AgentTask::Rollup:
        return "Local backup consolidation";
    case types::AgentTask::Archive:
        return "Archive";
    }
    return "Agent task";
}

} // namespace tray
