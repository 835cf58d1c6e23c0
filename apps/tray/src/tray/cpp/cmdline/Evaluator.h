#pragma once

#include "args/ArgsSupplier.h"
#include "args/Parser.h"
#include "cmdline/EvaluationHandler.h"

#include <memory>

namespace tray {

// The tray's own options. "qor_dir" and "log" are read elsewhere, at the own start only.
namespace options {
inline constexpr const char* kBackupSilent = "backup-silent";
inline constexpr const char* kMin = "min";
inline constexpr const char* kNoSplash = "nosplash";
inline constexpr const char* kClose = "close";
inline constexpr const char* kUpgrade = "upgrade";
inline constexpr const char* kRemoveScheduledTask = "RemoveScheduledTask";
} // namespace options

// Turns one command line into at most one call of its handler. A command line from
// another tray (remote) may not remove the scheduled task's tray.
class Evaluator {
public:
    explicit Evaluator(std::weak_ptr<EvaluationHandler> handler);

    // Parses afresh every time: nothing of an earlier command line is kept.
    void evaluate(const ArgList& args, bool remote);

private:
    Parser parser_;
    std::weak_ptr<EvaluationHandler> handler_;
};

} // namespace tray
