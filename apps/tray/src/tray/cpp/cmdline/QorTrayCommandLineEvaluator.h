#pragma once

#include "args/ArgsSupplier.h"
#include "cmdline/Evaluator.h"
#include "cmdline/QorTrayCommandLineHandler.h"
#include "functional/CmdExecutor.h"
#include "instance/TrayMessageService.h"

#include <memory>
#include <string>

namespace tray {

// Acts on the tray's own command line and on the command lines that later starts of the
// tray hand over.
class QorTrayCommandLineEvaluator final : public TrayMessageService::Receiver,
                                          public std::enable_shared_from_this<QorTrayCommandLineEvaluator> {
public:
    // Becomes the monitor's receiver. Handed-over command lines are evaluated on the
    // executor (the UI thread).
    static std::shared_ptr<QorTrayCommandLineEvaluator>
    make(TrayMessageService::Monitor& monitor, functional::CmdExecutor& executor,
         std::shared_ptr<QorTrayCommandLineHandler::UiLauncher> uiLauncher,
         std::shared_ptr<QorTrayCommandLineHandler::TrayLauncher> trayLauncher);

    // The tray's own start.
    void evaluateOwnStart(const ArgList& args);

    // A command line from another start of the tray. It arrives inside WM_COPYDATA, which
    // Windows delivers whenever the UI thread waits in a sent message, a menu or a modal
    // loop, possibly in the middle of another reaction; so it is only queued here and
    // evaluated later as a command of its own.
    void onMessage(const std::string& commandLineUtf8) override;

    QorTrayCommandLineEvaluator(functional::CmdExecutor& executor,
                                std::shared_ptr<QorTrayCommandLineHandler> handler);

private:
    void evaluateRemote(const ArgList& args);

    functional::CmdExecutor& executor_;
    std::shared_ptr<QorTrayCommandLineHandler> handler_;
    std::shared_ptr<Evaluator> evaluator_;
};

} // namespace tray
