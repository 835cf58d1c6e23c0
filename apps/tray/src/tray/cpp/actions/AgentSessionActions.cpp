/*
 * Adapts a shared web server session to the narrower interface that the action controller uses,
 * handing task starts and cancels on with both of their commands. The adapter holds shared
 * ownership, so the session lives at least as long as the adapter does.
 */
#include "actions/AgentSessionActions.h"

#include "errors/Checks.h"

namespace tray {
namespace {

class AgentSessionActions final : public TrayActionController::Session {
public:
    explicit AgentSessionActions(std::shared_ptr<ServiceSessionFactory::Session> session)
        : session_(std::move(session)) {}

    void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) override {
        session_->startTask(task, std::move(onSuccess), std::move(onError));
    }
    void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) override {
        session_->cancelTask(taskId, std::move(onSuccess), std::move(onError));
    }

private:
    std::shared_ptr<ServiceSessionFactory::Session> session_;
};

} // namespace

std::shared_ptr<TrayActionController::Session> actionSessionOf(std::shared_ptr<ServiceSessionFactory::Session> session) {
    // Checked before the adapter is built, because its methods use the pointer without a check.
    if (!session) {
        requireArgument("session");
    }
    return std::make_shared<AgentSessionActions>(std::move(session));
}

} // namespace tray
