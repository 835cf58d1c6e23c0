#pragma once

#include "dto/AgentTypes.h"

namespace tray {

// The running task as the tray shows it: 0 none, otherwise the task kind plus one.
using ActiveTask = int;

namespace active_task {
constexpr ActiveTask None = 0;
constexpr ActiveTask Backup = 1;
constexpr ActiveTask Restore = 2;
constexpr ActiveTask Rollup = 3;
constexpr ActiveTask Archive = 4;
}  // namespace active_task

// Raises std::out_of_range "toActiveTaskType: agentTask out of range" for a value
// without a kind.
ActiveTask toActiveTaskType(types::AgentTask agentTask);

}  // namespace tray
