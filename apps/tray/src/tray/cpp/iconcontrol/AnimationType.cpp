/*
 * Converts active tasks to task kinds and kinds to animations, and gives the frame time, throwing
 * for a value outside the known ranges instead of choosing a default.
 */
#include "iconcontrol/AnimationType.h"

#include <stdexcept>

namespace tray {

AnimationType toAnimationType(int taskType) {
    if (taskType < 0 || taskType > 3) {
        throw std::out_of_range("toAnimationType: taskType out of range");
    }
    return taskType;
}

std::chrono::milliseconds getAnimationTime(AnimationType type) {
    if (type >= 0 && type <= 3) {
        return std::chrono::milliseconds(200);
    }
    if (type == kAttentionAnimation) {
        return std::chrono::milliseconds(500);
    }
    throw std::out_of_range("TrayIconController.getAnimationTime: Error: Unhandled AnimationType");
}

int toTaskType(ActiveTask activeTask) {
    // The check keeps the result within 0 to 3, which toAnimationType() accepts: Archive, 4, gives
    // 3.
    if (activeTask < active_task::Backup || activeTask > active_task::Archive) {
        throw std::logic_error("TrayIconController: Invalid ActiveTask type");
    }
    return activeTask - 1;
}

} // namespace tray
