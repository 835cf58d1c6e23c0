/*
 * Drives one fake web server instance through the daemon's control port on 127.0.0.1. The
 * constructor reads that port from a file, creates an instance and keeps the returned id and port;
 * the other calls put the id in their path, and the destructor deletes the instance. They all go
 * through control(), which makes one blocking HTTP exchange with a JSON body and turns every
 * failure into an exception, so a test stops at the call that went wrong.
 */
#include "fake_agent_server.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace agent::test {
namespace {

// HINTERNET is a void pointer, hence the unique_ptr of void below. unique_ptr skips the closer for
// null, so a failed open needs no cleanup.
struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Reads GetLastError itself, so call it directly after the failed WinHTTP call, before anything
// else can change the error.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("fake agent server: " + what + " (error " + std::to_string(GetLastError()) + ")");
}

// Each byte becomes one wide character without decoding, so the text has to be ASCII.
std::wstring widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

int readControlPort() {
  const char* file = std::getenv("AGENT_FAKE_SERVER_PORT_FILE");
  if (file == nullptr || *file == '\0') {
    throw std::runtime_error("fake agent server: AGENT_FAKE_SERVER_PORT_FILE is not set (register the test with FAKE_AGENT_SERVER)");
  }
  std::ifstream in(file);
  int port = 0;
  // Port 0 and numbers above 65535 are rejected here, since control() later narrows the value to a
  // 16-bit INTERNET_PORT. Text after the number is ignored.
  if (!(in >> port) || port <= 0 || port > 65535) {
    throw std::runtime_error(std::string("fake agent server: no control port in ") + file);
  }
  return port;
}

}  // namespace

FakeResponse jsonResponse(int status, const nlohmann::json& body) {
  FakeResponse r;
  r.status = status;
  r.body = body.dump();
  r.headers["Content-Type"] = "application/json";
  return r;
}

// controlPort_ has to be set in the initializer list because control() in the body already uses
// it. at() throws when the answer lacks a field.
FakeAgentServer::FakeAgentServer() : controlPort_(readControlPort()) {
  nlohmann::json created = control(L"POST", "/instances");
  id_ = created.at("id").get<std::string>();
  port_ = created.at("port").get<int>();
}

FakeAgentServer::~FakeAgentServer() {
  // An exception leaving a destructor would end the whole test program, so a failed delete is
  // swallowed.
  try {
    control(L"DELETE", "/instances/" + id_);
  } catch (const std::exception&) {
    // The daemon stops idle instances itself; nothing more to do here.
  }
}

std::string FakeAgentServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeAgentServer::route(const std::string& method, const std::string& path,
                            const std::vector<FakeResponse>& responses) {
  // Starting from an explicit array keeps an empty list of responses as [] in the request rather
  // than null.
  nlohmann::json list = nlohmann::json::array();
  for (const FakeResponse& r : responses) {
    list.push_back({{"status", r.status}, {"body", r.body}, {"headers", r.headers},
                    {"delay_ms", r.delay_ms}, {"action", r.action},
                    {"body_repeat", r.body_repeat}, {"trickle_ms", r.trickle_ms},
                    {"content_length", r.content_length}});
  }
  // dump() throws on text that is not valid UTF-8, so a response body with arbitrary bytes cannot
  // be scripted.
  control(L"PUT", "/instances/" + id_ + "/routes",
          nlohmann::json{{"method", method}, {"path", path}, {"responses", list}}.dump());
}

nlohmann::json FakeAgentServer::requests() const {
  return control(L"GET", "/instances/" + id_ + "/requests");
}

void FakeAgentServer::refuse(bool closeConnections) {
  control(L"POST", "/instances/" + id_ + "/refuse",
          nlohmann::json{{"close_connections", closeConnections}}.dump());
}

void FakeAgentServer::accept() {
  control(L"POST", "/instances/" + id_ + "/accept");
}

void FakeAgentServer::stallAccepts() {
  control(L"POST", "/instances/" + id_ + "/stall");
}

void FakeAgentServer::closeIdleConnectionsAfter(int milliseconds) {
  control(L"POST", "/instances/" + id_ + "/options", nlohmann::json{{"idle_close_ms", milliseconds}}.dump());
}

// Opens a new session, connection and request for each call, so calls share no WinHTTP state. The
// handles close in reverse order on every way out, exceptions included. Returns the parsed answer,
// or a null JSON value when the answer is empty.
nlohmann::json FakeAgentServer::control(const std::wstring& method, const std::string& path,
                                        const std::string& body) const {
  Internet session(WinHttpOpen(L"fake-agent-server-client", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHttpOpen");
  // Milliseconds for resolving, connecting, sending and receiving; a daemon that does not respond
  // fails the test instead of blocking it.
  WinHttpSetTimeouts(session.get(), 5000, 5000, 10000, 10000);
  Internet connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(controlPort_), 0));
  if (!connection) fail("WinHttpConnect");
  Internet request(WinHttpOpenRequest(connection.get(), method.c_str(), widen(path).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) fail("WinHttpOpenRequest");
  const wchar_t* headers = body.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : L"Content-Type: application/json\r\n";
  // A header length of -1 makes WinHTTP measure the null-terminated string itself; without a body
  // there are no headers and the length is 0.
  if (!WinHttpSendRequest(request.get(), headers, body.empty() ? 0 : static_cast<DWORD>(-1L),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0)) {
    fail("sending " + path);
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail("receiving " + path);
  // Stays 0 if the status cannot be read, which the check for 200 below then reports as a failure.
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string answer;
  for (;;) {
    char buffer[8192];
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) fail("reading " + path);
    // A successful read of zero bytes marks the end of the answer.
    if (got == 0) break;
    answer.append(buffer, got);
  }
  // Checked only after the body is read, so that the message can carry the daemon's own
  // explanation.
  if (status != 200) {
    throw std::runtime_error("fake agent server: " + path + " answered " + std::to_string(status) + ": " + answer);
  }
  return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer);
}

}  // namespace agent::test
