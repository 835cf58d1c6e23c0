#include "app/TrayApplication.h"

#include "actions/AgentSessionActions.h"
#include "actions/TrayActionController.h"
#include "app/WindowCloseGuard.h"
#include "balloon/TrayBalloonController.h"
#include "cmdline/QorTrayCommandLineEvaluator.h"
#include "config/ConfigImpl.h"
#include "config/QorInstallPathSupplier.h"
#include "config/TrayAutoUpgradeConfig.h"
#include "config/Utf8.h"
#include "errors/WinApiException.h"
#include "icon/QorTray.h"
#include "icon/TrayIconFactory.h"
#include "iconcontrol/TrayIconController.h"
#include "instance/TrayApplicationLock.h"
#include "instance/TrayMessageServiceImpl.h"
#include "launch/UiLaunchController.h"
#include "menu/QorTrayMenuFactory.h"
#include "monitor/ServiceStatusMonitor.h"
#include "process/QorUiProcessFactory.h"
#include "session/ServiceSessionFactory.h"
#include "tooltip/ToolTipFactory.h"
#include "upgrade/AutoUpgradeController.h"
#include "upgrade/UpgradedTrayLauncherImpl.h"
#include "webserver/QorAgentWebServerUriSupplier.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

namespace tray {

// The composition root. Each component is built in the fixed order below from exactly
// the collaborators it needs, and C++ destroys them in reverse order of construction when
// this function returns or an exception passes, so shared collaborators outlive their
// users.
int runTrayApplication(const ArgsSupplier& args, const std::shared_ptr<ApplicationFileModel>& application,
                       HINSTANCE instance) {
    QorInstallPathSupplier installPathSupplier(args, *application);
    const auto config = std::make_shared<ConfigImpl>(installPathSupplier);
    const auto upgradeConfig = std::make_shared<TrayAutoUpgradeConfig>(application);
    MessageOnlyWindow window(nullptr, "QorTrayMessageWindow");
    // Every component that must reach the UI thread gets this executor.
    WindowCmdExecutor executor(window);
    WindowCloseGuard closeGuard(window);

    TrayMessageServiceImpl messageService;

    // From here on a second instance of this user and installation ends up in the handler
    // for InstanceAlreadyExistsException below, once the single-instance lock exists.
    try {
        const std::shared_ptr<TrayApplicationLock> lock =
            TrayApplicationLock::create(static_cast<const TrayApplicationLockConfig&>(*config));
        const std::shared_ptr<TrayMessageService::Monitor> interTrayMonitor =
            messageService.monitor(lock, static_cast<const TrayMessageServiceConfig&>(*config), window);
        ServiceSessionFactory sessionFactory(std::make_unique<QorAgentWebServerUriSupplier>(
            static_cast<const QorAgentWebServerUriSupplierConfig&>(*config)));
        const std::shared_ptr<ServiceSessionFactory::Session> session = sessionFactory.createSession();
        ServiceStatusMonitor monitor(executor, window, session);
        const std::shared_ptr<AutoUpgradeController> autoUpgradeController =
            AutoUpgradeController::create(executor, monitor, application, lock, upgradeConfig,
                                          UpgradedTrayLauncherImpl::create(installPathSupplier));
        QorUiProcessFactory uiProcessFactory(executor, config, monitor.uiConfig());
        // The agent's console; destroying it closes a console still running and joins its threads.
        const std::shared_ptr<QorUiProcessFactory::Process> uiProcess = uiProcessFactory.create();
        const auto iconFactory = std::make_shared<TrayIconFactory>(config);
        const std::shared_ptr<ContextMenuFactory::Menu> menu = QorTrayMenuFactory().create(window);
        const std::shared_ptr<TrayActionController> actionController = TrayActionController::create(
            executor, monitor, monitor, *monitor.uiConfig(), uiProcess, actionSessionOf(session), menu);
        menu->setControl(actionController);
        const auto qorTray = std::make_shared<QorTray>(window, menu, actionController, iconFactory);
        const std::shared_ptr<UiLaunchController> uiLaunchController = UiLaunchController::create(executor, uiProcess);
        monitor.subscribe(uiLaunchController->presenceObserver());
        const std::shared_ptr<TrayIconController> iconController =
            TrayIconController::create(executor, window, monitor, monitor, monitor, uiProcess, iconFactory,
                                       std::make_shared<ToolTipFactoryImpl>(config), qorTray);
        const std::shared_ptr<TrayBalloonController> balloonController =
            TrayBalloonController::create(executor, monitor, *uiProcess, config, qorTray);
        const std::shared_ptr<QorTrayCommandLineEvaluator> evaluator =
            QorTrayCommandLineEvaluator::make(*interTrayMonitor, executor, uiLaunchController, qorTray);
        evaluator->evaluateOwnStart(args.args());

        return pumpMessages(instance);
    } catch (const TrayApplicationLock::InstanceAlreadyExistsException&) {
        // Another tray of this user and installation runs: it gets this start's command line.
        messageService.sender(static_cast<const TrayMessageServiceConfig&>(*config))
            ->send(currentCommandLineUtf8());
        return 0;
    }
}

int pumpMessages(HINSTANCE instance) {
    // The tray has no accelerator table; the handle stays null and nothing is translated.
    const HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(109));
    MSG message;
    for (;;) {
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0) {
            return static_cast<int>(message.wParam);
        }
        if (result == -1) {
            throwLastError();
        }
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

std::string currentCommandLineUtf8() {
    return toUtf8(GetCommandLineW());
}

} // namespace tray
