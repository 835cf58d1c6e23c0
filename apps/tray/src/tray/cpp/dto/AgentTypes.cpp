/*
 * Binds each agent enumeration to its table of names and passes reading, writing and conversion on
 * to the shared templates. The stream operators take one word and leave the rest: "backup now"
 * reads as Backup, while toAgentTask refuses that text because of the blank.
 */
#include "dto/AgentTypes.h"

#include <istream>
#include <ostream>

namespace tray::types {

namespace {
// Names must be in upper case, because the text is raised to upper case before the lookup; a
// lower-case entry would never be found. The tables are filled during static initialisation, so
// initialisers of globals in other source files must not rely on them.
const NameTable<NotificationLevel> kNotificationLevels{
    {"INFO", NotificationLevel::Info}, {"WARNING", NotificationLevel::Warning}, {"ERROR", NotificationLevel::Error}};
const NameTable<WebProtocol> kWebProtocols{{"HTTP", WebProtocol::Http}, {"HTTPS", WebProtocol::Https}};
const NameTable<AgentTask> kAgentTasks{{"BACKUP", AgentTask::Backup},
                                       {"RESTORE", AgentTask::Restore},
                                       {"ROLLUP", AgentTask::Rollup},
                                       {"ARCHIVE", AgentTask::Archive}};
}  // namespace

const NameTable<NotificationLevel>& notificationLevelNames() { return kNotificationLevels; }
const NameTable<WebProtocol>& webProtocolNames() { return kWebProtocols; }
const NameTable<AgentTask>& agentTaskNames() { return kAgentTasks; }

std::istream& operator>>(std::istream& in, NotificationLevel& value) { return readEnum(in, value, kNotificationLevels); }
std::istream& operator>>(std::istream& in, WebProtocol& value) { return readEnum(in, value, kWebProtocols); }
std::istream& operator>>(std::istream& in, AgentTask& value) { return readEnum(in, value, kAgentTasks); }
std::ostream& operator<<(std::ostream& out, WebProtocol value) { return writeEnum(out, value, kWebProtocols); }
std::ostream& operator<<(std::ostream& out, AgentTask value) { return writeEnum(out, value, kAgentTasks); }

NotificationLevel toNotificationLevel(const std::string& text) { return enumFromText(text, kNotificationLevels); }
WebProtocol toWebProtocol(const std::string& text) { return enumFromText(text, kWebProtocols); }
AgentTask toAgentTask(const std::string& text) { return enumFromText(text, kAgentTasks); }

}  // namespace tray::types
