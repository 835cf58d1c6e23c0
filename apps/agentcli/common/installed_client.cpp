/*
 * Finds the agent's folders and base address, then runs requests against its web server. create
 * settles the folders and baseUrl_ that the later requests rely on. A public method builds a path
 * and perhaps a JSON body and hands them to genericGet, genericPost or genericPut, which log, send
 * through exchange and check the status. exchange turns transport errors into FatalErrors, and
 * unmarshal does the same for answers that cannot be decoded. Text from the agent goes through
 * redactSecrets before it is logged or put into a status error.
 */
#include "installed_client.h"

#include <cstdlib>

#include "fatal_error.h"
#include "java_properties.h"
#include "log.h"
#include "request_limits.h"
#include "secret_mask.h"
#include "url.h"

namespace agentcli {
namespace {

// A root keeps its separator, because "C:" alone means the current folder of that drive:
// "C:\a.exe" gives "C:\", while "C:\x\a.exe" gives "C:\x". A bare file name gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// A key that is present with an empty value gives that empty value, not the fallback.
std::string valueOr(const Properties& p, const std::string& key, const std::string& fallback) {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
// once. WaitForTask needs this to blank out a shown text by characters rather than bytes.
size_t codePoints(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// A refused connection means the agent is not running; every other failure keeps its text.
FatalError translateUrlError(const std::exception& error, const std::string& message) {
  if (const auto* transport = dynamic_cast<const TransportError*>(&error); transport && transport->refused()) {
    return Fatalf(exitServiceNotRunning, "Service not running");
  }
  return CausedFatalf(exitFailure, error, message);
}

// A request that changes something (every one but GET), given up at its limit once its
// connection stood, may have reached the agent, and the agent may carry it out still. The
// message's start stays that of every other time-out, for the scripts that look for it; the
// sentence after it tells them to check before they repeat the request. Given up before its
// connection stood, it never reached the agent.
FatalError timedOut(const std::string& method, const RequestTimeout& error, const std::string& message) {
  FatalError plain = CausedFatalf(exitFailure, error, message);
  if (method == "GET" || !error.connected()) return plain;
  // Built from what() rather than message(), so that the cause in parentheses stays in front of
  // the added sentence.
  return Fatalf(exitFailure,
                std::string(plain.what()) + ". The agent may still carry out this request: check before repeating it.");
}

// An answer with another status than the request expects; callers that give a status a
// meaning of its own look at the code, never at the text.
class UnexpectedStatus : public FatalError {
 public:
  // The exit code is 2 whatever the status. GetAccountInfo and UpdateCheck catch this type to give
  // one status a text of their own and rethrow the rest.
  UnexpectedStatus(int status, std::string message) : FatalError(exitFailure, std::move(message)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The agent may repeat a password it was sent, in its body or even its reason phrase; the
// rest of both stays as it came.
UnexpectedStatus unexpectedStatus(const std::string& what, const HttpResponse& response) {
  const std::string message = "Error submitting " + what + " (" + redactSecrets(response.statusText) + ")";
  if (response.body.empty()) return UnexpectedStatus(response.status, message);
  return UnexpectedStatus(response.status, message + "\n" + redactSecrets(response.body));
}

// Runs a decoder on an answer's body. A decoder's std::invalid_argument comes out as a FatalError
// with exit code 2 and the text "Error unmarshalling <what> (<cause>)".
template <typename Decode>
auto unmarshal(const std::string& body, const std::string& what, Decode decode) {
  try {
    return decode(body);
  } catch (const std::exception& e) {
    throw CausedFatalf(exitFailure, e, "Error unmarshalling " + what);
  }
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // Either separator at the end is enough, so "C:\" and "a.txt" give "C:\a.txt" without a doubled
  // backslash.
  char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

void splitServerAddress(const std::string& address, std::string& serverName, std::int64_t& serverPort) {
  // Set first, so that each early return below leaves 443: "host", "host:" and "host:80x" all give
  // the name "host" and port 443, while "host:8443" gives 8443.
  serverPort = 443;
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    serverName = address;
    return;
  }
  serverName = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  // Eighteen characters always fit into 64 bits, whose largest value has nineteen digits, so
  // strtoll below cannot overflow.
  if (port.empty() || port.size() > 18) return;
  size_t start = (port[0] == '+' || port[0] == '-') ? 1 : 0;
  // A sign without digits is no number.
  if (start == port.size()) return;
  for (size_t i = start; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return;
  }
  serverPort = std::strtoll(port.c_str(), nullptr, 10);
}

// The steps depend on each other: the installation folder leads to setup.properties, that file
// names the configuration folder, and agentsvc.properties and webserver.json are read from there.
// The client is returned only once all of them are settled, as an exception on the way discards
// it.
InstalledClient InstalledClient::create(System& system, std::ostream& out, const std::string& url,
                                        const std::string& installDir) {
  InstalledClient client(system, out);
  std::string folder = installDir;
  if (folder.empty()) {
    Log(kDiagnosticLevel, "Finding installation directory based on argv[0]='" + system.firstArgument() + "'");
    std::string program = system.runningProgramPath();
    Log(kDiagnosticLevel, "Finding installation directory based on GetModuleFileName='" + program + "'");
    folder = folderOf(system.canonicalPath(program));
  }
  client.installDir_ = system.canonicalPath(folder);

  Properties setup = parseJavaProperties(system.readFile(joinPath(client.installDir_, "setup.properties")));
  // Without "config.dir" the configuration files are looked for in the installation folder itself.
  client.configDir_ = valueOr(setup, "config.dir", client.installDir_);
  client.dataDir_ = valueOr(setup, "shared.program.data.dir", "");
  std::string defaultLogDir = valueOr(setup, "default.log.dir", "");

  try {
    Properties service = parseJavaProperties(system.readFile(joinPath(client.configDir_, "agentsvc.properties")));
    client.logDir_ = valueOr(service, "log.dir", defaultLogDir);
  } catch (const SystemError& e) {
    // Only a SystemError with code 2 falls back to the default log folder; any other one ends
    // create. The default also applies when the file is read but has no "log.dir".
    if (e.code() != 2) throw;
    client.logDir_ = defaultLogDir;
  }

  // With a url given, webserver.json is not touched, so the client can be created even where that
  // file cannot be read.
  if (url.empty()) {
    WebServerRecord ws = decodeWebServer(system.readFile(joinPath(client.configDir_, "webserver.json")));
    client.baseUrl_ = baseUrlOf(ws.Protocol, ws.Address, ws.Port);
  } else {
    client.baseUrl_ = normalizeBaseUrl(url);
  }
  return client;
}

// The one place where requests are sent. `what` names the subject for a failure while reading the
// body; transportMessage is the caller's text for time-outs and the other failures.
HttpResponse InstalledClient::exchange(const std::string& method, const Path& path, const std::string& body,
                                       const std::string& what, const std::string& transportMessage) {
  // Handlers are tried from top to bottom, so the one for std::exception has to stay last; placed
  // earlier it would take the time-outs and body errors too.
  try {
    return system_.send(HttpRequest{method, baseUrl_ + path.sent, body, baseUrl_ + path.shown});
  } catch (const BodyReadError& e) {
    throw CausedFatalf(exitFailure, e, "Error reading " + what);
  } catch (const RequestTimeout& e) {
    throw timedOut(method, e, transportMessage);
  } catch (const std::exception& e) {
    throw translateUrlError(e, transportMessage);
  }
}

std::string InstalledClient::genericGet(const Path& path, const std::string& what) {
  Log(kDiagnosticLevel, "Getting " + baseUrl_ + path.shown);
  HttpResponse response = exchange("GET", path, "", what, "Error requesting " + what);
  // Logged before the status is checked, so the diagnostic lines also show the body of an answer
  // that is then refused.
  Log(kDiagnosticLevel, "Received " + redactSecrets(response.body));
  if (response.status != 200) throw unexpectedStatus(what, response);
  return response.body;
}

// A null payload sends "{}", so the body is a JSON object even for requests without parameters.
// Success is status 201 here, against 200 for GET and PUT, and the answer's body is returned
// undecoded.
std::string InstalledClient::genericPost(const Path& path, const std::string& what,
                                         const std::string* payload) {
  Log(kDiagnosticLevel, "Posting " + baseUrl_ + path.shown);
  HttpResponse response = exchange("POST", path, payload ? *payload : "{}", what, "Error submitting " + what);
  Log(kDiagnosticLevel, "Received '" + redactSecrets(response.body) + "'");
  if (response.status != 201) throw unexpectedStatus(what, response);
  return response.body;
}

// Only the address and the masked answer are logged, not the payload: SetRemoteTunnelInfo sends a
// password through here.
std::string InstalledClient::genericPut(const Path& path, const std::string& what, const std::string& payload) {
  Log(kDiagnosticLevel, "Putting " + baseUrl_ + path.shown);
  HttpResponse response = exchange("PUT", path, payload, what, "Error putting " + what);
  Log(kDiagnosticLevel, "Received " + redactSecrets(response.body));
  if (response.status != 200) throw unexpectedStatus(what, response);
  return response.body;
}

ClientInfo InstalledClient::GetClientInfo() {
  return unmarshal(genericGet("api/v1/info", "client info"), "client info", decodeClientInfo);
}

AccountInfo InstalledClient::GetAccountInfo() {
  std::string body;
  // The try covers the request alone; decoding comes after it, so its errors keep their own text.
  try {
    body = genericGet("api/v1/account", "account info");
  } catch (const UnexpectedStatus& e) {
    // This error is no FatalError, yet exitCodeOf gives 2 for it, the same code as the
    // UnexpectedStatus it replaces.
    if (e.status() == 404) throw std::runtime_error("No account configured");
    throw;
  }
  return unmarshal(body, "account info", decodeAccountInfo);
}

std::string InstalledClient::Backup() { return genericPost("api/v1/backups", "backup", nullptr); }

// The answer's body is dropped, so the caller gets no id to pass to WaitForTask.
void InstalledClient::VistarScan() { genericPost("api/v1/scans", "scan", nullptr); }

// Both values travel in the query and must be escaped: an "&" in root would otherwise end the
// parameter early and start another one.
std::string InstalledClient::Import(const Timestamp& time, const std::string& root) {
  return genericPost("api/v1/backups/import?backupDate=" + escapeQuery(formatRfc3339Utc(time)) +
                         "&root=" + escapeQuery(root),
                     "import", nullptr);
}

std::string InstalledClient::UpdateCheck() {
  try {
    return genericPost("api/v1/updates", "update check", nullptr);
  } catch (const UnexpectedStatus& e) {
    // Only 503 gets this meaning; every other status is rethrown with its code and body text.
    if (e.status() == 503) throw std::runtime_error("Update check disabled on service");
    throw;
  }
}

RemoteTunnelInfo InstalledClient::GetRemoteTunnelInfo() {
  RemoteTunnelInfo info =
      unmarshal(genericGet("api/v1/remote", "remote tunnel info"), "remote tunnel info", decodeRemoteTunnelInfo);
  // The agent's two names are matched in exact letter case. Any other value, or none, becomes an
  // empty string, so callers see only the three values.
  info.accessType = info.accessType == "CUSTOM" ? "password" : info.accessType == "VELMORA" ? "platform" : "";
  return info;
}

// Translates the caller's names back into the agent's, the reverse of GetRemoteTunnelInfo. When
// enabled is false, accessType is not looked at: "VELMORA" is sent and an unknown type raises no
// error.
void InstalledClient::SetRemoteTunnelInfo(bool enabled, const std::string& accessType, const std::string& password) {
  RemoteTunnelInfo info;
  info.remoteManagementEnabled = enabled;
  if (!enabled || accessType == "platform") {
    info.accessType = "VELMORA";
  } else if (accessType == "password") {
    info.accessType = "CUSTOM";
    // Set for this type only; in the other case password stays empty and encode leaves it out of
    // the body.
    info.password = password;
  } else {
    throw std::runtime_error("Invalid access type " + accessType);
  }
  genericPut("api/v1/remote", "remote tunnel info", encode(info));
}

std::string InstalledClient::CreateAccount(const std::string& address, const std::string& group,
                                           const std::string& createKey, const std::string& accountName,
                                           const std::string& password, const std::string& encryptionKey) {
  CreateAccountInfo info;
  splitServerAddress(address, info.serverName, info.serverPort);
  info.groupName = group;
  info.groupCreateKey = createKey;
  info.accountName = accountName;
  info.accountPassword = password;
  info.accountEncryptionKey = encryptionKey;
  std::string body = encode(info);
  // genericPost takes a pointer, so body has to be a local that lives until the call returns.
  return genericPost("api/v1/account/create", "create account", &body);
}

// Works like CreateAccount, but sends no create key and adds whether the workspace is to be
// restored.
std::string InstalledClient::ReconnectAccount(const std::string& address, const std::string& group,
                                              const std::string& accountName, const std::string& password,
                                              const std::string& encryptionKey, bool restoreWorkspace) {
  ReconnectAccountInfo info;
  splitServerAddress(address, info.serverName, info.serverPort);
  info.groupName = group;
  info.accountName = accountName;
  info.accountPassword = password;
  info.accountEncryptionKey = encryptionKey;
  info.restoreWorkspace = restoreWorkspace;
  std::string body = encode(info);
  return genericPost("api/v1/account/reconnect", "reconnect account", &body);
}

// Each round fetches the status. "Active" updates the shown text, "Completed" fetches the result
// and returns or throws, and any other type just waits for the next round. There is no time limit
// over the whole wait; besides completion, only an exception ends it.
void InstalledClient::WaitForTask(const std::string& taskId) {
  // The id is the agent's whole answer, which may repeat what it was sent (an account's
  // password and keys): the requests carry it as it came, every text shows it masked. It
  // must not be able to reach another path either.
  const std::string shownId = redactSecrets(taskId);
  auto taskPath = [&](const std::string& leaf) {
    return Path("api/v1/tasks/" + escapePathSegment(taskId) + "/" + leaf,
                "api/v1/tasks/" + escapePathSegment(shownId) + "/" + leaf);
  };
  // The text now on the console line, already masked. It tells whether a rewrite is needed and how
  // many characters to blank out.
  std::string shown;
  for (;;) {
    TaskStatus status;
    try {
      status = unmarshal(genericGet(taskPath("status"), "task status"), "task status", decodeTaskStatus);
    } catch (const std::exception& e) {
      // Wrapped gives up the inner exit code: a connection refused during the wait ends with 2,
      // not with 5, though the text still says "Service not running".
      throw Wrapped("Error retrieving status of task " + shownId, e);
    }
    if (status.type == "Active") {
      std::string text = status.StatusString.empty() ? "Busy" : redactSecrets(status.StatusString);
      // Writes only when the text changes, not on every poll.
      if (text != shown) {
        // Returns to the line's start, covers the old text with blanks, returns again and writes
        // the new one. Going from "Scanning" to "Busy", eight blanks keep "ning" from staying
        // behind.
        out_ << '\r' << std::string(codePoints(shown), ' ') << '\r' << text;
        out_.flush();
        shown = text;
      }
    } else if (status.type == "Completed") {
      // Clears the status text before the result is fetched, so that whatever is printed next
      // starts on an empty line.
      out_ << '\r' << std::string(codePoints(shown), ' ') << '\r';
      out_.flush();
      TaskResult result;
      try {
        result = unmarshal(genericGet(taskPath("result"), "task result"), "task result", decodeTaskResult);
      } catch (const std::exception& e) {
        throw Wrapped("Error retrieving result of task " + shownId, e);
      }
      // hasError decides, not the message: an error without text still fails, as "Failed".
      if (!result.hasError) return;
      throw Fatalf(exitFailure, result.ErrorMessage.empty() ? "Failed" : redactSecrets(result.ErrorMessage));
    }
    system_.sleepMs(100);
  }
}

}  // namespace agentcli
