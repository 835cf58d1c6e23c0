#include "app/TrayApplication.h"

#include "actions/TrayActionController.h"
#include "app/WindowCloseGuard.h"
#include "config/ConfigImpl.h"
#include "config/QorInstallPathSupplier.h"
#include "config/TrayAutoUpgradeConfig.h"
#include "config/Utf8.h"
#include "errors/WinApiException.h"
#include "instance/TrayApplicationLock.h"
#include "instance/TrayMessageServiceImpl.h"
#include "menu/QorTrayMenuFactory.h"
#include "monitor/ServiceStatusMonitor.h"
#include "process/QorUiProcessFactory.h"
#include "session/ServiceSessionFactory.h"
#include "upgrade/AutoUpgradeController.h"
#include "upgrade/UpgradedTrayLauncherImpl.h"
#include "webserver/QorAgentWebServerUriSupplier.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

namespace tray {

// The composition root. Each component is built in the fixed order below from exactly
// the collaborators it needs, and C++ destroys them in reverse order of construction when
// this function returns or an exception passes, so shared collaborators outlive their
// users. Components that are not part of the tray yet have their place marked "joins here".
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
        // TrayIconFactory(config as TrayIconConfig) joins here.
        const std::shared_ptr<ContextMenuFactory::Menu> menu = QorTrayMenuFactory().create(window);
        const std::shared_ptr<TrayActionController> actionController = TrayActionController::create(
            executor, monitor, monitor, *monitor.uiConfig(), uiProcess, session, menu);
        menu->setControl(actionController);
        // QorTray(executor, menu, actionController, iconFactory) joins here.
        // UiLaunchController::create(executor, weak UI process), subscribed to presence, joins here.
        // TrayIconController::create(executor, monitor, UI process, iconFactory, QorTray) with a
        // tool-tip factory(config as BrandConfig) joins here.
        // TrayBalloonController(executor, notifications, UI launch messages, config, QorTray) joins here.
        // QorTrayCommandLineEvaluator(inter-tray monitor, UI launch controller, QorTray) and the
        // evaluation of this process's own arguments as a local start join here.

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
