#pragma once

#include "config/ApplicationConfig.h"
#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"
#include "process/ThreadedProcess.h"
#include "process/UiProcess.h"

#include <memory>
#include <vector>

namespace tray {

// Makes the tray's one agent console object.
class QorUiProcessFactory {
public:
    class Process;

    QorUiProcessFactory(functional::CmdExecutor& executor, std::shared_ptr<ApplicationConfig> config,
                        std::shared_ptr<UiMemoryConfig> memoryConfig);

    std::shared_ptr<Process> create();

private:
    functional::CmdExecutor& executor_;
    std::shared_ptr<ApplicationConfig> config_;
    std::shared_ptr<UiMemoryConfig> memoryConfig_;
};

// The agent's Java console: at most one runs. Started, focused and closed on the UI thread;
// its start and end reach the registered observers there, in order of registration.
class QorUiProcessFactory::Process final : public UiProcess,
                                           public UiProcess::Observer,
                                           public std::enable_shared_from_this<QorUiProcessFactory::Process> {
public:
    // How the physical memory is learnt; raises WinApiException when it cannot be.
    using PhysicalMemoryQuery = int (*)();

    Process(functional::CmdExecutor& executor, std::shared_ptr<ApplicationConfig> config,
            std::shared_ptr<UiMemoryConfig> memoryConfig, PhysicalMemoryQuery physicalMemory,
            ThreadedProcess::Timing timing = {});
    // Closes a running console (kill, bounded wait) and joins its threads.
    ~Process() override;

    void launchOrFocus() override;
    bool close() override;
    bool isRunning() override;
    void addObserver(std::weak_ptr<UiProcess::Observer> observer) override;
    void focus() override;
    void launchConsole() override;
    bool hasFocus() override;
    void subscribe(MessageCmd command) override;

    // As the observer of its own console.
    void onFocused() override;
    void onStarted() override;
    void onExited(const ExitResult& result) override;

    // The running console's process id, 0 when none runs.
    std::uint32_t processId() const;

private:
    template <class Call>
    void forEachObserver(Call call);

    functional::CmdExecutor& executor_;
    std::shared_ptr<ApplicationConfig> config_;
    std::shared_ptr<UiMemoryConfig> memoryConfig_;
    PhysicalMemoryQuery physicalMemory_;
    ThreadedProcess::Timing timing_;
    std::vector<std::weak_ptr<UiProcess::Observer>> observers_;
    MessageCmd launchMessage_;
    std::unique_ptr<ThreadedProcess> process_;
};

// The machine's physical memory in megabytes.
int physicalMemoryMegabytes();

} // namespace tray
