// agentcli's client of the installed agent: where it is installed and configured, and
// every request to its local web server.
#pragma once

#include <ostream>
#include <string>

#include "records.h"
#include "rfc3339.h"
#include "system.h"

namespace agentcli {

class InstalledClient {
 public:
  // Finds the installation (installDir, else the program's own folder), reads its
  // setup.properties, the log folder and, unless url is given, webserver.json of the
  // configuration folder. Every failure is thrown as it comes; the caller decides the
  // exit code.
  static InstalledClient create(System& system, std::ostream& out, const std::string& url,
                                const std::string& installDir);

  const std::string& InstallDir() const { return installDir_; }
  const std::string& ConfigDir() const { return configDir_; }
  const std::string& DataDir() const { return dataDir_; }
  const std::string& LogDir() const { return logDir_; }
  const std::string& BaseUrl() const { return baseUrl_; }

  ClientInfo GetClientInfo();
  AccountInfo GetAccountInfo();
  std::string Backup();
  void VistarScan();
  std::string Import(const Timestamp& time, const std::string& root);
  std::string UpdateCheck();
  // accessType mapped to "password", "platform" or empty.
  RemoteTunnelInfo GetRemoteTunnelInfo();
  void SetRemoteTunnelInfo(bool enabled, const std::string& accessType, const std::string& password);
  std::string CreateAccount(const std::string& address, const std::string& group, const std::string& createKey,
                            const std::string& accountName, const std::string& password,
                            const std::string& encryptionKey);
  std::string ReconnectAccount(const std::string& address, const std::string& group, const std::string& accountName,
                               const std::string& password, const std::string& encryptionKey, bool restoreWorkspace);
  // Polls the task's status every 100 ms, showing its status text, until it completes;
  // throws the task's error.
  void WaitForTask(const std::string& taskId);

 private:
  InstalledClient(System& system, std::ostream& out) : system_(system), out_(out) {}

  // A path below the base address as it is sent, and as messages and diagnostic lines show
  // it (they differ where a part came from the agent).
  struct Path {
    Path(const char* path) : sent(path), shown(path) {}
    Path(std::string path) : sent(path), shown(std::move(path)) {}
    Path(std::string sentPath, std::string shownPath) : sent(std::move(sentPath)), shown(std::move(shownPath)) {}
    std::string sent;
    std::string shown;
  };

  std::string genericGet(const Path& path, const std::string& what);
  std::string genericPost(const Path& path, const std::string& what, const std::string* payload);
  std::string genericPut(const Path& path, const std::string& what, const std::string& payload);
  HttpResponse exchange(const std::string& method, const Path& path, const std::string& body,
                        const std::string& what, const std::string& transportMessage);

  System& system_;
  std::ostream& out_;
  std::string installDir_;
  std::string configDir_;
  std::string dataDir_;
  std::string logDir_;
  std::string baseUrl_;
};

// Splits "host[:port]" at its last ":"; a missing or non-numeric port gives 443.
void splitServerAddress(const std::string& address, std::string& serverName, std::int64_t& serverPort);

// Joins a folder and a file name with "\"; an empty folder leaves the name relative.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace agentcli
