// A test's own fake agent web server, made by the fake agent server daemon that ctest
// starts for the run (the fixture named by AGENT_FAKE_SERVER_PORT_FILE).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace agent::test {

// One scripted answer. action: "respond", "hang" (never answer), "drop" (close the
// connection without answering), "close" (answer, then close the connection), "trickle"
// (the whole answer one byte every trickle_ms, then close) or "endless" (a chunked body
// that repeats `body` for ever). Slow answers stop when the client goes, when the
// instance goes, or after a minute.
struct FakeResponse {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  std::string action = "respond";
  // The body is sent this many times over (large answers without a large request).
  int body_repeat = 1;
  int trickle_ms = 100;
  // The length announced in Content-Length; -1: the body's own. Another length ends the
  // connection after the body (an answer cut short, when it announces more).
  int content_length = -1;
};

// An answer with a JSON body and its content type.
FakeResponse jsonResponse(int status, const nlohmann::json& body);

class FakeAgentServer {
 public:
  // Creates an instance listening on its own port of 127.0.0.1; throws std::runtime_error
  // when the daemon cannot be reached.
  FakeAgentServer();
  ~FakeAgentServer();
  FakeAgentServer(const FakeAgentServer&) = delete;
  FakeAgentServer& operator=(const FakeAgentServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string baseUrl() const;

  // Each request matching method and path takes the next response; the last one repeats.
  // A path containing "?" matches the query string too.
  void route(const std::string& method, const std::string& path, const std::vector<FakeResponse>& responses);
  // Every request received so far, in arrival order: method, path, query, headers, body,
  // time_ms, connection.
  nlohmann::json requests() const;
  // Stops listening (connections are refused) / listens again on the same port.
  // closeConnections false lets requests in progress finish.
  void refuse(bool closeConnections = true);
  void accept();
  // Keeps listening but never accepts, with a full accept queue: a new connection neither
  // succeeds nor fails. accept() ends it.
  void stallAccepts();
  // Closes a kept-alive connection once it has waited this long for its next request
  // (0: never); applies to connections made from now on.
  void closeIdleConnectionsAfter(int milliseconds);

 private:
  nlohmann::json control(const std::wstring& method, const std::string& path, const std::string& body = {}) const;

  int controlPort_ = 0;
  std::string id_;
  int port_ = 0;
};

}  // namespace agent::test
