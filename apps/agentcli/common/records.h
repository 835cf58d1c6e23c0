// The agent web server's JSON answers and request bodies as agentcli reads and writes
// them. Answers are matched to field names without regard to case and unknown keys
// are ignored; bodies are written compactly in a fixed field order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace agentcli {

struct ClientInfo {
  std::string Version;
  std::string BrandId;
  std::string JavaVersion;  // Java.Version
};

struct AccountInfo {
  std::string AccountServer;
  std::string StorageServer;
  std::string Group;
  std::string Name;
  std::string MirrorServer;
  std::vector<std::string> SlaveServers;
};

struct TaskStatus {
  std::string type;
  std::string StatusString;     // Value.StatusString
  std::string ProgressMessage;  // Value.AllProgress.Message
};

struct TaskResult {
  bool hasError = false;  // Error is not null
  std::string ErrorMessage;
};

struct RemoteTunnelInfo {
  bool remoteManagementEnabled = false;
  std::string accessType;
  std::string password;  // left out of the body when empty
};

struct CreateAccountInfo {
  std::string serverName;
  std::int64_t serverPort = 0;
  std::string groupName;
  std::string groupCreateKey;
  std::string accountName;
  std::string accountPassword;
  std::string accountEncryptionKey;
};

struct ReconnectAccountInfo {
  std::string serverName;
  std::int64_t serverPort = 0;
  std::string groupName;
  std::string accountName;
  std::string accountPassword;
  std::string accountEncryptionKey;
  bool restoreWorkspace = false;
};

// webserver.json
struct WebServerRecord {
  std::string Address;
  std::string Protocol;
  std::uint16_t Port = 0;
};

// Each throws std::invalid_argument naming the field when the text is not JSON or a
// value has the wrong type; absent keys and nulls leave the empty value.
ClientInfo decodeClientInfo(std::string_view json);
AccountInfo decodeAccountInfo(std::string_view json);
TaskStatus decodeTaskStatus(std::string_view json);
TaskResult decodeTaskResult(std::string_view json);
RemoteTunnelInfo decodeRemoteTunnelInfo(std::string_view json);
// Decodes the first JSON value of the file, as a stream decoder would.
WebServerRecord decodeWebServer(std::string_view json);

// Each throws std::invalid_argument when a text is not UTF-8.
std::string encode(const RemoteTunnelInfo& info);
std::string encode(const CreateAccountInfo& info);
std::string encode(const ReconnectAccountInfo& info);

}  // namespace agentcli
