#pragma once

#include "monitor/ActiveTask.h"

#include <chrono>

namespace tray {

// 0 to 3: a running task of kind BACKUP, RESTORE, ROLLUP, ARCHIVE (one animation for all);
// 4: the blink that asks for attention to a failed backup.
using AnimationType = int;
constexpr AnimationType kAttentionAnimation = 4;

// A task kind (AgentTask value 0 to 3) to its animation; any other raises
// std::out_of_range "toAnimationType: taskType out of range".
AnimationType toAnimationType(int taskType);

// 200 ms per frame for a task, 500 ms for the blink; any other raises std::out_of_range
// "TrayIconController.getAnimationTime: Error: Unhandled AnimationType".
std::chrono::milliseconds getAnimationTime(AnimationType type);

// An active task (1 to 4) to its kind (0 to 3); any other raises std::logic_error
// "TrayIconController: Invalid ActiveTask type".
int toTaskType(ActiveTask activeTask);

} // namespace tray
