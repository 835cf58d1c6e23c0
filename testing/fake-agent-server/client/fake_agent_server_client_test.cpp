// The Windows side of the fake agent server: a Windows test can script an instance and
// see its requests. Plain WinHTTP plays the program under test.
#include "fake_agent_server.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using agent::test::FakeAgentServer;
using agent::test::FakeResponse;
using agent::test::jsonResponse;

// Outcome of one request: error is non-zero when no response came, and then status stays 0 and
// body empty.
struct Answer {
  DWORD error = 0;
  DWORD status = 0;
  std::string body;
};

Answer send(int port, const wchar_t* method, const wchar_t* path, const std::string& body = {}) {
  Answer a;
  auto close = [](HINTERNET h) { WinHttpCloseHandle(h); };
  std::unique_ptr<void, decltype(close)> session(
      WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0), close);
  std::unique_ptr<void, decltype(close)> connection(
      WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0), close);
  std::unique_ptr<void, decltype(close)> request(
      WinHttpOpenRequest(connection.get(), method, path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0),
      close);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    // Taken before the return closes the handles, since closing them could change the last error.
    a.error = GetLastError();
    return a;
  }
  DWORD size = sizeof a.status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &a.status, &size, WINHTTP_NO_HEADER_INDEX);
  char buffer[4096];
  DWORD got = 0;
  while (WinHttpReadData(request.get(), buffer, sizeof buffer, &got) && got > 0) a.body.append(buffer, got);
  return a;
}

// Three requests meet two scripted responses, so the statuses are 202, 409 and 409: the last
// response repeats.
TEST(FakeAgentServerClient, AnswersScriptedResponsesInOrderAndRecordsRequests) {
  FakeAgentServer server;
  // FakeResponse{409, "busy"} sets only status and body; the other fields keep their defaults.
  server.route("POST", "/api/v1/x", {jsonResponse(202, {{"id", "t1"}}), FakeResponse{409, "busy"}});
  // The route has no "?" in its path, so it matches despite the query string, which is recorded
  // apart from the path.
  Answer first = send(server.port(), L"POST", L"/api/v1/x?y=1", R"({"a":1})");
  Answer second = send(server.port(), L"POST", L"/api/v1/x");
  Answer third = send(server.port(), L"POST", L"/api/v1/x");
  EXPECT_EQ(first.status, 202u);
  EXPECT_EQ(first.body, R"({"id":"t1"})");
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(third.status, 409u);

  nlohmann::json requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/v1/x");
  EXPECT_EQ(requests[0]["query"], "y=1");
  EXPECT_EQ(requests[0]["body"], R"({"a":1})");
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
}

// The route is scripted before refuse() and not again after accept(), so the final "pong" also
// shows that the script and the port survive the pause.
TEST(FakeAgentServerClient, RefusedConnectionsFailUntilAcceptedAgain) {
  FakeAgentServer server;
  server.route("GET", "/ping", {FakeResponse{200, "pong"}});
  server.refuse();
  // Pins the exact error, so a timeout or a dropped connection would not pass for a refusal.
  EXPECT_EQ(send(server.port(), L"GET", L"/ping").error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
  server.accept();
  EXPECT_EQ(send(server.port(), L"GET", L"/ping").body, "pong");
}

// Two instances live at once in one test; a request to one must not show up in the other's record.
TEST(FakeAgentServerClient, InstancesAreIndependent) {
  FakeAgentServer a;
  FakeAgentServer b;
  EXPECT_NE(a.port(), b.port());
  // No route is scripted and the answer is ignored: the request is recorded all the same.
  send(a.port(), L"GET", L"/only-a");
  EXPECT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(b.requests().size(), 0u);
}

}  // namespace
