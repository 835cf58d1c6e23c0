/*
 * Holds the fixed tip changes for service state, running task and failed backup, each a pair of a
 * key to set and a key to remove. Service online and offline replace one another through these
 * pairs. The other two tips are taken away by separate specs that show nothing themselves.
 */
#include "tooltip/ToolTipSpec.h"

#include <boost/format.hpp>

#include <map>

namespace tray {

namespace {
// Priorities: the higher key wins.
constexpr int kBackupFailedClears = 0;
constexpr int kOnline = 1;
constexpr int kTaskClears = 2;
constexpr int kBackupFailed = 3;
constexpr int kTask = 4;
// The highest key: while the service is offline, this tip hides a task or backup failure tip that
// is still set.
constexpr int kOffline = 5;
constexpr int kNothing = -1;
} // namespace

const ToolTipSpec& offlineToolTip() {
    static const ToolTipSpec spec{kOffline, kOnline, "Service offline"};
    return spec;
}

const ToolTipSpec& onlineToolTip() {
    static const ToolTipSpec spec{kOnline, kOffline, "Service online"};
    return spec;
}

const ToolTipSpec& taskToolTip(types::AgentTask task) {
    // Built on the UI thread only.
    static std::map<types::AgentTask, ToolTipSpec> specs;
    auto found = specs.find(task);
    if (found == specs.end()) {
        // The text is formatted only for a task's first request; Backup gives "Backup in
        // progress".
        found = specs
                    .emplace(task, ToolTipSpec{kTask, kTaskClears,
                                               (boost::format("%1% in progress") % taskName(task)).str()})
                    .first;
    }
    return found->second;
}

const ToolTipSpec& clearTaskToolTip() {
    static const ToolTipSpec spec{kNothing, kTask, ""};
    return spec;
}

const ToolTipSpec& backupFailedToolTip() {
    static const ToolTipSpec spec{kBackupFailed, kBackupFailedClears, "Last backup failed"};
    return spec;
}

const ToolTipSpec& clearBackupFailedToolTip() {
    // Removes key 3 only; a running task's tip at key 4 stays on show.
    static const ToolTipSpec spec{kNothing, kBackupFailed, ""};
    return spec;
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
