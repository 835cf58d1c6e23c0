/*
 * Maps a parsed command line to a handler call by a fixed priority, whatever the order of the
 * arguments. The handler is held weakly, and nothing is parsed once it is gone.
 */
#include "cmdline/Evaluator.h"

namespace tray {

Evaluator::Evaluator(std::weak_ptr<EvaluationHandler> handler) : handler_(std::move(handler)) {
    for (const char* name : {options::kBackupSilent, options::kMin, options::kNoSplash, options::kClose,
                             options::kUpgrade, options::kRemoveScheduledTask}) {
        parser_.addOption(std::make_unique<SimpleOption>(name));
    }
}

void Evaluator::evaluate(const ArgList& args, bool remote) {
    // The locked pointer keeps the handler alive until its call returns.
    const auto handler = handler_.lock();
    if (!handler) {
        return;
    }
    parser_.parse(args);
    const auto found = [this](const char* name) { return parser_.optionExists(name); };
    // The first option of this order that is present decides; "nosplash" only qualifies "min".
    if (found(options::kClose)) {
        handler->onClose();
    } else if (found(options::kRemoveScheduledTask)) {
        // A remote request ends here without any call, even if "min" is also present.
        if (!remote) {
            handler->onClose();
        }
    } else if (found(options::kUpgrade)) {
        handler->onUpgrade();
    } else if (found(options::kMin)) {
        // "nosplash" without "min" falls through to onNoOption().
        if (found(options::kNoSplash)) {
            handler->onMinNoSplash();
        } else {
            handler->onMin();
        }
    } else if (found(options::kBackupSilent)) {
        handler->onBackupSilent();
    } else {
        handler->onNoOption();
    }
}

} // namespace tray
