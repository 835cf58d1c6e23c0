#pragma once

#include "dto/EnumNames.h"

#include <iosfwd>
#include <string>

// The agent's enumerations as its web server names them. The enumerators are not written in
// upper case like the names, because windows.h defines ERROR as a macro.
namespace tray::types {

enum class NotificationLevel : int { Info = 0, Warning = 1, Error = 2 };
enum class WebProtocol : int { Http = 0, Https = 1 };
enum class AgentTask : int { Backup = 0, Restore = 1, Rollup = 2, Archive = 3 };

const NameTable<NotificationLevel>& notificationLevelNames();
const NameTable<WebProtocol>& webProtocolNames();
const NameTable<AgentTask>& agentTaskNames();

std::istream& operator>>(std::istream& in, NotificationLevel& value);
std::istream& operator>>(std::istream& in, WebProtocol& value);
std::istream& operator>>(std::istream& in, AgentTask& value);
std::ostream& operator<<(std::ostream& out, WebProtocol value);
std::ostream& operator<<(std::ostream& out, AgentTask value);

// Text to value; anything but exactly one name raises Poco::BadCastException.
NotificationLevel toNotificationLevel(const std::string& text);
WebProtocol toWebProtocol(const std::string& text);
AgentTask toAgentTask(const std::string& text);

}  // namespace tray::types
