/*
 * Feeds two sources of command lines into one Evaluator: the own start is evaluated directly,
 * while received text is split into arguments and queued on the executor. The remote flag passed
 * along is what tells the two apart.
 */
#include "cmdline/QorTrayCommandLineEvaluator.h"

#include "args/Win32ArgsExtractor.h"
#include "config/Utf8.h"

namespace tray {

std::shared_ptr<QorTrayCommandLineEvaluator>
QorTrayCommandLineEvaluator::make(TrayMessageService::Monitor& monitor, functional::CmdExecutor& executor,
                                  std::shared_ptr<QorTrayCommandLineHandler::UiLauncher> uiLauncher,
                                  std::shared_ptr<QorTrayCommandLineHandler::TrayLauncher> trayLauncher) {
    auto evaluator = std::make_shared<QorTrayCommandLineEvaluator>(
        executor, std::make_shared<QorTrayCommandLineHandler>(std::move(uiLauncher), std::move(trayLauncher)));
    monitor.setReceiver(evaluator);
    return evaluator;
}

// The Evaluator keeps only a weak pointer, so handler_ is what keeps the handler alive. It is
// built from handler_ because the parameter has already been moved from.
QorTrayCommandLineEvaluator::QorTrayCommandLineEvaluator(functional::CmdExecutor& executor,
                                                         std::shared_ptr<QorTrayCommandLineHandler> handler)
    : executor_(executor), handler_(std::move(handler)), evaluator_(std::make_shared<Evaluator>(handler_)) {}

void QorTrayCommandLineEvaluator::evaluateOwnStart(const ArgList& args) {
    evaluator_->evaluate(args, false);
}

void QorTrayCommandLineEvaluator::onMessage(const std::string& commandLineUtf8) {
    // Text that is not UTF-8 fails here, in the guarded message handler.
    const Win32ArgsExtractor args(fromUtf8(commandLineUtf8));
    // shared_from_this() requires that a shared_ptr already owns this object, as make() ensures.
    executor_.execute(shared_from_this(), &QorTrayCommandLineEvaluator::evaluateRemote, args.args());
}

void QorTrayCommandLineEvaluator::evaluateRemote(const ArgList& args) {
    evaluator_->evaluate(args, true);
}

} // namespace tray
