/*
 * Runs the real ServiceSession against a fake agent on the loopback address and checks what
 * arrives through its success and error commands, over which connections, and within what time. A
 * request is handed to the session and answered later, so a test passes in two Recorders and waits
 * on both for the outcome, which is turned into one string to compare. The fixture writes
 * webserver.json with the fake agent's port and creates the session at its first use, so limits
 * must be set before that. The connection numbers the server notes and the count of webserver.json
 * reads show when the session reuses, replaces or looks up its connection anew. The last test puts
 * the monitor and a message window on top, where results arrive only while the test pumps
 * messages.
 */
#include "Recorder.h"
#include "TrayTestSupport.h"
#include "dto/AgentTaskDto.h"
#include "dto/JsonUtils.h"
#include "dto/TrayDto.h"
#include "monitor/ServiceStatusMonitor.h"
#include "session/HttpResponseException.h"
#include "session/ServiceSessionFactory.h"
#include "webserver/QorAgentWebServerUriSupplier.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <fake_agent_server.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;
using agent::test::FakeResponse;
using agent::test::jsonResponse;
using tray::ServiceSessionFactory;
using tray::dto::agent::AgentTaskDto;
using tray::dto::agent::TrayDto;
using tray::test::Recorder;
using Session = ServiceSessionFactory::Session;

// webserver.json through the real supplier, counting how often it is read.
class CountingSupplier final : public tray::AgentWebServerUriSupplier {
public:
    // The counter is shared because the factory takes ownership of the supplier, while the fixture
    // still has to read the count. It is atomic so that reading it does not depend on which thread
    // loads the address.
    CountingSupplier(std::wstring path, std::shared_ptr<std::atomic<int>> loads)
        : supplier_(std::move(path)), loads_(std::move(loads)) {}
    bool hasUri() const override { return supplier_.hasUri(); }
    // Counts before delegating, so an attempt that throws is counted too. The test of unusable
    // addresses relies on this when it expects two loads for two failed polls.
    void loadUri() override {
        ++*loads_;
        supplier_.loadUri();
    }
    const Poco::URI& getUri() const override { return supplier_.getUri(); }
    void resetUri() override { supplier_.resetUri(); }

private:
    tray::QorAgentWebServerUriSupplier supplier_;
    std::shared_ptr<std::atomic<int>> loads_;
};

// What an error command received: its type's name and its text.
std::string describe(const std::exception_ptr& error) {
    // The order of the handlers matters: Poco::Exception derives from std::exception, so the
    // general handler has to come last or the Poco name would be lost. A status error gives, for
    // example, "HTTP Response Error 503", and a Poco error its name, a colon and its message. The
    // pointer must not be null, as std::rethrow_exception requires.
    try {
        std::rethrow_exception(error);
    } catch (const tray::exception::HttpResponseException& e) {
        return std::string(e.what()) + " " + std::to_string(e.status());
    } catch (const Poco::Exception& e) {
        return std::string(e.name()) + ": " + e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// 18 bytes long: at one byte every 100 ms the body alone takes 1.8 s, beyond the 1500 ms and 800
// ms deadlines used below.
const std::string kTrayBody = R"({"version": "7.1"})";

// The interval applies to the bytes of the whole answer, headers included, so the sending time is
// about the answer's length times intervalMs.
FakeResponse trickling(int intervalMs, const std::string& body = kTrayBody, int repeat = 1) {
    FakeResponse response{200, body};
    response.action = "trickle";
    response.trickle_ms = intervalMs;
    response.body_repeat = repeat;
    return response;
}

class AgentSession : public ::testing::Test {
protected:
    // The member server_ is constructed before this body runs, so its port is already known here.
    AgentSession() { writeWebServerJson(R"({"address": "127.0.0.1", "port": )" + std::to_string(server_.port()) + "}"); }

    // Truncates the old content, so a test can call it again to move the agent's address while a
    // session is alive.
    void writeWebServerJson(const std::string& content) {
        std::ofstream(folder_.path() / L"webserver.json", std::ios::trunc) << content;
    }

    // Creates the factory and the session at the first call and again after session_ was reset. A
    // test that changes limits_ must do so before that call, because the limits are handed over at
    // creation.
    std::shared_ptr<Session> session() {
        if (!session_) {
            factory_ = std::make_unique<ServiceSessionFactory>(
                std::make_unique<CountingSupplier>((folder_.path() / L"webserver.json").wstring(), loads_));
            session_ = factory_->createSession(limits_);
        }
        return session_;
    }

    // One GET "tray" as poll() gives it, and how long its answer took.
    std::pair<std::string, std::chrono::milliseconds> timedPoll() {
        // The measured time includes the waits of up to 5 ms by which outcome() alternates between
        // the two recorders, so it can slightly exceed the session's own time.
        const auto start = std::chrono::steady_clock::now();
        std::string outcome = poll();
        return {outcome, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

    // One GET "tray": the version on success, else the error's description.
    std::string poll() {
        auto ok = std::make_shared<Recorder<std::shared_ptr<const TrayDto>>>();
        auto failed = std::make_shared<Recorder<std::exception_ptr>>();
        // The call hands over the request and the two commands; the answer is picked up below. The
        // recorders are shared pointers, so the session can hold them beyond this function if no
        // answer comes in time.
        session()->getTray(ok, failed);
        return outcome(*ok, *failed, [](const auto& tray) { return "tray " + tray->version(); });
    }

    template <class Value, class Show>
    static std::string outcome(Recorder<Value>& ok, Recorder<std::exception_ptr>& failed, Show show) {
        // Looks at both recorders in turn, 5 ms each, because either may be called. When one has a
        // call the other must still be empty, which catches a request answered both ways by then.
        // The 10 s end exceeds the deadlines of 1500 ms and 2000 ms set in these tests, so a
        // timeout of the session shows as its own error and not as "no answer".
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (auto call = ok.next(5ms)) {
                EXPECT_EQ(0, failed.count());
                return show(std::get<0>(*call));
            }
            if (auto call = failed.next(5ms)) {
                EXPECT_EQ(0, ok.count());
                return describe(std::get<0>(*call));
            }
        }
        return "no answer";
    }

    // Gives the connection number of each request in order of arrival. {1, 2, 2} means that the
    // second request came over a new connection, which the third one reused.
    std::vector<int> connections() const {
        std::vector<int> numbers;
        for (const auto& request : server_.requests()) {
            numbers.push_back(request["connection"].get<int>());
        }
        return numbers;
    }

    // Members are destroyed in reverse order: the session goes first, then its factory, and the
    // server and the folder with webserver.json last. A request still running at the end of a test
    // therefore does not outlive the agent it talks to.
    tray::test::TempFolder folder_;
    FakeAgentServer server_;
    std::shared_ptr<std::atomic<int>> loads_ = std::make_shared<std::atomic<int>>(0);
    ServiceSessionFactory::RequestLimits limits_ = ServiceSessionFactory::kDefaultLimits;
    std::unique_ptr<ServiceSessionFactory> factory_;
    std::shared_ptr<Session> session_;
};

// An agent that answers within 30 s, however slowly, is never cut off by the shipped bounds.
static_assert(ServiceSessionFactory::kRequestDeadline > std::chrono::seconds(30));

TEST_F(AgentSession, PollsOverOneKeptAliveConnection) {
    // One scripted answer serves all three polls, since the last answer of a route is repeated.
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("tray 7.1", poll());
    }
    const auto requests = server_.requests();
    ASSERT_EQ(3u, requests.size());
    for (const auto& request : requests) {
        EXPECT_EQ("GET", request["method"]);
        EXPECT_EQ("/api/v1/tray", request["path"]);
    }
    EXPECT_EQ((std::vector<int>{1, 1, 1}), connections());
    // The address is read for the first connection and not once per poll.
    EXPECT_EQ(1, *loads_);
}

TEST_F(AgentSession, ReconnectsWhenTheAgentClosesTheConnection) {
    FakeResponse closing = jsonResponse(200, nlohmann::json::parse(kTrayBody));
    closing.action = "close";
    server_.route("GET", "/api/v1/tray", {closing, jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("tray 7.1", poll());
    EXPECT_EQ("tray 7.1", poll());
    EXPECT_EQ("tray 7.1", poll());
    // The first answer closes connection 1, so the second poll opens connection 2 and the third
    // stays on it. The poll itself succeeds, and the address is not read again.
    EXPECT_EQ((std::vector<int>{1, 2, 2}), connections());
    EXPECT_EQ(1, *loads_);
}

// A status error proves that the address is right, so a new connection is enough: the load count
// stays at 1, unlike after a refused connection.
TEST_F(AgentSession, AnUnexpectedStatusClosesTheConnectionButKeepsTheAddress) {
    server_.route("GET", "/api/v1/tray",
                  {FakeResponse{503, "busy"}, jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("HTTP Response Error 503", poll());
    EXPECT_EQ("tray 7.1", poll());
    EXPECT_EQ((std::vector<int>{1, 2}), connections());
    EXPECT_EQ(1, *loads_);
}

TEST_F(AgentSession, AnUnreadableBodyFailsThePollAndKeepsTheConnection) {
    server_.route("GET", "/api/v1/tray",
                  {jsonResponse(200, {{"versionX", "1"}, {"padding", std::string(20000, 'x')}}),
                   jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("Runtime exception: Could not extract field [version] in json context [TrayDto]", poll());
    EXPECT_EQ("tray 7.1", poll());
    // Both polls share connection 1. Unread bytes of the 20000 of padding would stand before the
    // second answer, so the good second poll also shows that the first body was consumed.
    EXPECT_EQ((std::vector<int>{1, 1}), connections());
}

TEST_F(AgentSession, ARefusedConnectionNamesTheAddressAndRereadsWebServerJson) {
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("tray 7.1", poll());
    server_.refuse();
    const std::string refused = "Connection refused: TrayHTTPClientSession: Could not create client session to http://127.0.0.1:" +
                                std::to_string(server_.port());
    // The kept connection fails first (on sending, or on receiving, after which the
    // library's own reconnect is refused); at the latest the second poll after that makes a
    // new session and names the address.
    int polls = 1;
    // The comparison runs before the count is tested, so there are at most three polls. The loop
    // ends early at the first one that names the address.
    while (poll() != refused && polls < 3) {
        ++polls;
    }
    EXPECT_LE(polls, 3);
    // How often the file was read in the loop depends on how the kept connection failed, so the
    // count is taken afresh here. From this state one more refused poll must add exactly one load.
    const int loadsWhileRefused = *loads_;
    EXPECT_EQ(refused, poll());
    EXPECT_EQ(loadsWhileRefused + 1, *loads_);
    server_.accept();
    // The same session recovers once the agent accepts again; nothing has to be recreated.
    EXPECT_EQ("tray 7.1", poll());
}

TEST_F(AgentSession, AChangedAddressIsPickedUpAfterAFailedSend) {
    FakeAgentServer moved;
    moved.route("GET", "/api/v1/tray", {jsonResponse(200, {{"version", "8.0"}})});
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("tray 7.1", poll());
    writeWebServerJson(R"({"address": "127.0.0.1", "port": )" + std::to_string(moved.port()) + "}");
    // The file already names the other server, but the kept connection still works, so the address
    // is not looked up and the old agent answers.
    EXPECT_EQ("tray 7.1", poll());
    server_.refuse();
    // Allows up to three polls for the failing connection to be dropped and the new address to be
    // read, and stops at the first answer from the moved agent. The check after the loop is one
    // more poll, which must also reach it.
    for (int i = 0; i < 3 && poll() != "tray 8.0"; ++i) {
    }
    EXPECT_EQ("tray 8.0", poll());
}

TEST_F(AgentSession, AnAddressWithoutAUsableUriFailsEachSendAndIsReadAgain) {
    struct Case {
        std::string webServerJson;
        std::string failure;
    };
    const Case cases[] = {
        {R"({"address": "127.0.0.1", "port": 0})", "Bad URI syntax: bad or invalid port number: 0"},
        {R"({"address": "127.0.0.1", "port": 80, "protocol": "https"})", "Unknown URI scheme: https"},
        {R"({"port": 80})",
         "Runtime exception: Could not extract field [address] in json context [WebServerDto]"},
    };
    // All cases share one session, so a failed address must not stick: the file rewritten for the
    // next case has to take effect on the next poll.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webServerJson);
        writeWebServerJson(c.webServerJson);
        const int before = *loads_;
        EXPECT_EQ(c.failure, poll());
        EXPECT_EQ(c.failure, poll());
        // Two polls mean two reads: a failed lookup is not remembered. The count goes from 0 to 2,
        // then to 4 and to 6 over the three cases.
        EXPECT_EQ(before + 2, *loads_);
    }
    // The failures come before a connection is used, so the server that is running the whole time
    // has seen nothing.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentSession, ActiveTaskAnswers) {
    // The script is a task first, then 204 for the remaining requests. An agent without an active
    // task thus reaches the caller through the error command, not as an empty task.
    server_.route("GET", "/api/v1/tray/activeTask",
                  {jsonResponse(200, {{"id", "t-1"}, {"taskType", "ROLLUP"}}), FakeResponse{204}});
    const auto activeTask = [this] {
        auto ok = std::make_shared<Recorder<std::shared_ptr<const AgentTaskDto>>>();
        auto failed = std::make_shared<Recorder<std::exception_ptr>>();
        session()->getActiveTask(ok, failed);
        return outcome(*ok, *failed, [](const auto& task) {
            // The task type is shown as the number of its enumerator, so the expected "2" depends
            // on the order in AgentTask.
            return "task " + task->id() + " " + std::to_string(static_cast<int>(task->taskType()));
        });
    };
    EXPECT_EQ("task t-1 2", activeTask());
    EXPECT_EQ("HTTP Response Error 204", activeTask());
    EXPECT_EQ("HTTP Response Error 204", activeTask());
    const auto requests = server_.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("/api/v1/tray/activeTask", requests[0]["path"]);
    // An unexpected status closes the connection.
    EXPECT_EQ((std::vector<int>{1, 1, 2}), connections());
}

// The result is wrapped in brackets so that blanks, line ends or an empty id show in the
// comparison. Like outcome(), it gives up after 10 s.
std::string startBackup(Session& session, tray::types::AgentTask task = tray::types::AgentTask::Backup) {
    auto ok = std::make_shared<Recorder<std::string>>();
    auto failed = std::make_shared<Recorder<std::exception_ptr>>();
    session.startTask(task, ok, failed);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (auto call = ok->next(5ms)) {
            return "id [" + std::get<0>(*call) + "]";
        }
        if (auto call = failed->next(5ms)) {
            return describe(std::get<0>(*call));
        }
    }
    return "no answer";
}

TEST_F(AgentSession, StartsABackupAndHandsBackTheWholeBodyAsTaskId) {
    // Three answers for three starts: only status 201 with a non-empty body gives an id. A 200 is
    // refused even though it has a body, and a 201 without one fails on reading the id.
    server_.route("POST", "/api/v1/backups",
                  {FakeResponse{201, " 1f3a-77 \n"}, FakeResponse{200, "x"}, FakeResponse{201, ""}});
    // The blanks and the line end belong to the id; nothing is trimmed.
    EXPECT_EQ("id [ 1f3a-77 \n]", startBackup(*session()));
    EXPECT_EQ("HTTP Response Error 200", startBackup(*session()));
    EXPECT_EQ("ServiceSessionFactory::doStartTask: Error: Could not stream taskId", startBackup(*session()));
    const auto requests = server_.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST", requests[0]["method"]);
    EXPECT_EQ("", requests[0]["body"]);
}

TEST_F(AgentSession, StartsNoOtherTaskThanBackup) {
    using tray::types::AgentTask;
    for (const auto& [task, name] : {std::pair{AgentTask::Restore, "RESTORE"}, std::pair{AgentTask::Rollup, "ROLLUP"},
                                     std::pair{AgentTask::Archive, "ARCHIVE"}}) {
        EXPECT_EQ(std::string("Not implemented: ServiceSessionFactory::doStartTask: ") + name + "not implemented",
                  startBackup(*session(), task));
    }
    // The refusal comes from the session itself, before anything is sent.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentSession, CancelsATaskWhoseIdStaysOneEscapedPathSegment) {
    struct Case {
        std::string taskId;
        std::string path;
        std::string answer;
        std::string out;
        std::string err;
    };
    // The ids contain what would change the request if sent raw: slashes and dots would leave the
    // tasks path, ? and # would start a query or fragment, and CR LF would begin a new header
    // line. Escaped, "/" becomes %2F and CR LF %0D%0A. The last case also has an empty answer,
    // which is reported on the error stream but still counts as cancelled.
    const Case cases[] = {
        {"9b2e-41", "/api/v1/tasks/9b2e-41/cancel", "cancelled",
         "ServiceSessionFactory::doCancelTask: Response: cancelled\n", ""},
        {"../../backups?x=1#y", "/api/v1/tasks/..%2F..%2Fbackups%3Fx%3D1%23y/cancel", "ok",
         "ServiceSessionFactory::doCancelTask: Response: ok\n", ""},
        {"a b\r\nX-Injected: 1", "/api/v1/tasks/a%20b%0D%0AX-Injected%3A%201/cancel", "", "",
         "ServiceSessionFactory::doCancelTask: Failed to read response from stream\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taskId);
        server_.route("POST", c.path, {FakeResponse{200, c.answer}});
        auto ok = std::make_shared<Recorder<>>();
        auto failed = std::make_shared<Recorder<std::exception_ptr>>();
        std::optional<Recorder<>::Call> done;
        {
            tray::test::StreamCapture out(std::cout);
            tray::test::StreamCapture err(std::cerr);
            session()->cancelTask(c.taskId, ok, failed);
            // The text is compared right after the success command was heard and before the
            // captures end, so the session has to write its message before it calls that command.
            done = ok->next();
            EXPECT_EQ(c.out, out.text());
            EXPECT_EQ(c.err, err.text());
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(0, failed->count());
        const auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        // The query is put back onto the path before comparing. An unescaped "?" would otherwise
        // end up in the query, where a look at the path alone would miss it.
        EXPECT_EQ(c.path, requests.back()["path"].get<std::string>() +
                              (requests.back()["query"].get<std::string>().empty()
                                   ? ""
                                   : "?" + requests.back()["query"].get<std::string>()));
        EXPECT_FALSE(requests.back()["headers"].contains("X-Injected"));
    }
}

TEST_F(AgentSession, EndsPromptlyWhileARequestHangs) {
    server_.route("GET", "/api/v1/tray", {FakeResponse{200, "", {}, 0, "hang"}});
    auto hungOk = std::make_shared<Recorder<std::shared_ptr<const TrayDto>>>();
    auto hungFailed = std::make_shared<Recorder<std::exception_ptr>>();
    auto queuedOk = std::make_shared<Recorder<std::shared_ptr<const TrayDto>>>();
    auto queuedFailed = std::make_shared<Recorder<std::exception_ptr>>();
    session()->getTray(hungOk, hungFailed);
    session()->getTray(queuedOk, queuedFailed);
    // Waits up to 5 s (500 times 10 ms) until the first request has arrived, so that the reset
    // below meets a request in progress.
    for (int i = 0; i < 500 && server_.requests().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The second request stays queued behind the hanging one: requests of a session go out one at
    // a time.
    ASSERT_EQ(1u, server_.requests().size());
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    // Dropping the session has to break off the hanging request, since the default deadline of
    // more than 30 s would otherwise hold up the end of the tray.
    session_.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s);
    EXPECT_EQ(0, hungOk->count());
    // The counts are read without waiting, so the broken-off request must have reported its
    // failure before the reset returned. The queued one is dropped without a call to either
    // command.
    EXPECT_EQ(1, hungFailed->count());
    EXPECT_EQ(0, queuedOk->count());
    EXPECT_EQ(0, queuedFailed->count());
}

TEST_F(AgentSession, EndsPromptlyWhileManyRequestsAreQueued) {
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    // Destroy the session while its worker is somewhere between connecting and answering:
    // teardown must neither crash nor wait for the queue.
    for (int round = 0; round < 20; ++round) {
        auto ok = std::make_shared<Recorder<std::shared_ptr<const TrayDto>>>();
        auto failed = std::make_shared<Recorder<std::exception_ptr>>();
        for (int i = 0; i < 5; ++i) {
            session()->getTray(ok, failed);
        }
        // The pause runs through 0, 1, 2 and 3 ms, five rounds each, to catch the worker at
        // different points.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        const auto start = std::chrono::steady_clock::now();
        // Resetting both makes the next round's session() build a new factory and session, which
        // then has to connect from the start.
        session_.reset();
        factory_.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // Fewer than five calls are fine, because queued requests are dropped; more would mean
        // that a request was answered twice.
        EXPECT_LE(ok->count() + failed->count(), 5);
    }
}

// Each misbehaviour of an agent ends the poll within the request's deadline as a failure,
// after which the session talks to the agent as before.
TEST_F(AgentSession, AMisbehavingAgentFailsThePollWithinTheDeadlineAndTheNextPollWorks) {
    // Set before the first poll creates the session. The size limit keeps its default, which is
    // the 1048576 bytes in the expected text.
    limits_.deadline = 1500ms;
    const std::string timedOut = "Timeout: the agent did not answer within 1500 ms";
    const std::string tooLarge = "The agent's answer exceeds the limit of 1048576 bytes";
    // Chunks of 64 KiB: the limit comes after 16 of them, so that the cost of each chunk on a
    // loaded machine never lets the deadline come first (1000 chunks of 1000 bytes did).
    FakeResponse endlessGarbage{200, std::string(64 * 1024, 'x')};
    endlessGarbage.action = "endless";
    FakeResponse endlessJson{200, R"({"version": "7.1", "padding": ")" + std::string(64 * 1024, 'x')};
    endlessJson.action = "endless";
    FakeResponse oversized{200, std::string(64 * 1024, ' ')};
    oversized.body_repeat = 1600;  // 100 MiB
    const FakeResponse hanging{200, "", {}, 0, "hang"};
    struct Case {
        const char* name;
        std::function<void()> misbehave;
        std::string outcome;
    };
    const auto answerOnce = [this](FakeResponse bad) {
        // The bad answer is followed by a good one on purpose: if the session silently repeated
        // the request, the poll would return "tray 7.1" and the expected failure would not show.
        // The answer is captured by value because the function runs after answerOnce has returned.
        return [this, bad] { server_.route("GET", "/api/v1/tray", {bad, jsonResponse(200, nlohmann::json::parse(kTrayBody))}); };
    };
    const Case cases[] = {
        {"trickle (one byte every 100 ms)", answerOnce(trickling(100)), timedOut},
        {"endless chunked body, unreadable", answerOnce(endlessGarbage), tooLarge},
        {"endless chunked body, read into", answerOnce(endlessJson), tooLarge},
        {"100 MiB body", answerOnce(oversized), tooLarge},
        {"no answer at all", answerOnce(hanging), timedOut},
        {"full accept queue", [this] { server_.stallAccepts(); }, timedOut},
    };
    // Gives the first case a kept connection to start from; the good poll that ends each case does
    // the same for the next one.
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    EXPECT_EQ("tray 7.1", poll()) << "a session with a kept connection";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.misbehave();
        const auto [outcome, took] = timedPoll();
        EXPECT_EQ(c.outcome, outcome);
        // Within the deadline, give or take the scheduling of a loaded machine.
        EXPECT_LT(took, limits_.deadline + 1000ms);
        std::cout << "| " << c.name << " | " << outcome << " | " << took.count() << " ms |" << std::endl;
        // Ends the stalled accepts of the last case, without which the recovery poll below could
        // not connect. For the other cases the server was accepting already.
        server_.accept();
        server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
        EXPECT_EQ("tray 7.1", poll());
    }
}

TEST_F(AgentSession, ASlowButWorkingAgentIsNotCutOff) {
    // The deadline covers the whole answer. Both agents stay below its 2000 ms: one is silent for
    // 1000 ms, the other needs some 450 ms for its bytes.
    limits_.deadline = 2000ms;
    FakeResponse late = jsonResponse(200, nlohmann::json::parse(kTrayBody));
    late.delay_ms = 1000;
    // The trickled answer is about 90 bytes: some 450 ms.
    for (const FakeResponse& slow : {late, trickling(5)}) {
        SCOPED_TRACE(slow.action);
        server_.route("GET", "/api/v1/tray", {slow});
        EXPECT_EQ("tray 7.1", poll());
    }
}

TEST_F(AgentSession, AnAnswerOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
    const std::string prefix = R"({"version": "7.1", "padding": ")";
    const std::string suffix = R"("})";
    // A small limit keeps the test quick. It is set before the first poll, because the session
    // receives its limits when it is created.
    limits_.maxAnswerBytes = 4096;
    struct Case {
        std::int64_t size;
        std::string outcome;
    };
    for (const Case& c : {Case{4096, "tray 7.1"}, Case{4097, "The agent's answer exceeds the limit of 4096 bytes"}}) {
        SCOPED_TRACE(c.size);
        // The padding fills the body up to the exact size: prefix and suffix take 31 + 2 = 33
        // bytes, so 4096 needs 4063 x's and 4097 needs 4064. The limit is inclusive, and the body
        // stays valid JSON, so just the size decides the outcome.
        const std::string body =
            prefix + std::string(static_cast<std::size_t>(c.size) - prefix.size() - suffix.size(), 'x') + suffix;
        server_.route("GET", "/api/v1/tray", {FakeResponse{200, body}});
        EXPECT_EQ(c.outcome, poll());
    }
    // A refused answer is not read: its connection goes.
    EXPECT_EQ((std::vector<int>{1, 1}), connections());
}

// A GET can be repeated without effect on the agent, so the session sends it again on a new
// connection. A repeated backup start could run two backups, so that failure is handed to the
// caller.
TEST_F(AgentSession, AConnectionTheAgentClosedWhileIdleIsReplacedForAPollButNotForABackupStart) {
    server_.closeIdleConnectionsAfter(200);
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    server_.route("POST", "/api/v1/backups", {FakeResponse{201, "t-9"}});
    EXPECT_EQ("tray 7.1", poll());
    // 500 ms of silence is well beyond the server's 200 ms, so the kept connection is closed by
    // the time the next request uses it.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ("tray 7.1", poll());
    EXPECT_EQ((std::vector<int>{1, 2}), connections());

    // Starting a backup is not repeated on a guess: it fails, and the next start works.
    std::this_thread::sleep_for(500ms);
    // The text is left open because the closed connection may be noticed while sending or while
    // receiving. What matters is that no id comes back.
    EXPECT_NE("id [t-9]", startBackup(*session()));
    EXPECT_EQ("id [t-9]", startBackup(*session()));
    const auto requests = server_.requests();
    // Two starts but one POST at the server: the failed one was not received as a request, and the
    // session did not repeat it.
    EXPECT_EQ(1, std::count_if(requests.begin(), requests.end(),
                               [](const auto& request) { return request["method"] == "POST"; }));
}

// Quitting the tray destroys the session while its worker may be connecting: on a new
// session, or on a kept one whose connection the library makes again inside a send.
TEST_F(AgentSession, EndsPromptlyWhileConnecting) {
    server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "reconnecting a kept session" : "connecting a new session");
        // The first round left the server stalled, so it has to accept again before a poll can set
        // up the connection that this round wants to lose.
        if (kept) {
            server_.accept();
            ASSERT_EQ("tray 7.1", poll());
        }
        server_.stallAccepts();
        auto ok = std::make_shared<Recorder<std::shared_ptr<const TrayDto>>>();
        auto failed = std::make_shared<Recorder<std::exception_ptr>>();
        session()->getTray(ok, failed);
        // Long enough for the worker to be inside its connection attempt, and far below the
        // default deadline of more than 30 s, so no timeout of its own can end the request before
        // the teardown.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(0, ok->count() + failed->count()) << "still connecting";

        const auto start = std::chrono::steady_clock::now();
        session_.reset();
        factory_.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Bounded well below the deadline, so the teardown has to interrupt the attempt and not
        // wait for it. The failure count is left open.
        EXPECT_LT(took, 500ms);
        EXPECT_EQ(0, ok->count());
        std::cout << "teardown while " << (kept ? "reconnecting a kept session" : "connecting a new session")
                  << ": " << took.count() << " ms" << std::endl;
    }
}

// The tray's status as a person sees it, through the monitor: each misbehaviour of the agent
// is reported absent within the request's deadline, tick after tick, instead of the presence
// freezing on one endless poll; an agent that closes idle connections stays present.
TEST_F(AgentSession, TheMonitorReportsAMisbehavingAgentAbsentWithinTheDeadlineAndKeepsPolling) {
    // Must be set before session() is called for the monitor below. Together with the tick of 300
    // ms it puts an absence at about 1100 ms at the latest, well inside the 2500 ms allowed.
    limits_.deadline = 800ms;
    const auto good = [this] {
        server_.accept();
        server_.route("GET", "/api/v1/tray", {jsonResponse(200, nlohmann::json::parse(kTrayBody))});
    };
    const auto answer = [this](FakeResponse bad) {
        return [this, bad] { server_.route("GET", "/api/v1/tray", {bad}); };
    };
    FakeResponse endless{200, std::string(1000, 'x')};
    endless.action = "endless";
    FakeResponse oversized{200, std::string(64 * 1024, ' ')};
    // 1600 times 64 KiB is 100 MiB, a hundred times the default limit.
    oversized.body_repeat = 1600;
    // Every kept connection is closed before the next tick.
    server_.closeIdleConnectionsAfter(150);
    good();

    // Declared in this order so that the monitor is destroyed before the executor and the window
    // it was given.
    tray::MessageOnlyWindow window(HWND_MESSAGE, "TrayAbsenceTest");
    tray::WindowCmdExecutor executor(window);
    tray::ServiceStatusMonitor monitor(executor, window, session(), 300ms);
    // The command takes a reference, but Recorder stores decayed types, so each value is copied
    // and can be read after the call has ended.
    auto presence = std::make_shared<Recorder<const tray::AgentPresenceSubject::Data&>>();
    monitor.subscribe(presence);
    tray::test::StreamCapture errors;
    // The next presence value published, and when, within the limit.
    const auto next = [&](std::chrono::milliseconds limit) -> std::optional<std::pair<bool, std::chrono::milliseconds>> {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < start + limit) {
            tray::test::pumpPending();
            if (auto call = presence->next(0ms)) {
                return std::pair{std::get<0>(*call).isPresent(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - start)};
            }
            // Sleeps until a message comes, but no longer than 10 ms, so that the time limit is
            // still checked when nothing arrives.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return std::nullopt;
    };
    // Skips present values and returns the time from its own start to the first absent one. The
    // limit applies anew to each value, so an empty result means that a whole limit passed in
    // silence.
    const auto nextAbsent = [&](std::chrono::milliseconds limit) -> std::optional<std::chrono::milliseconds> {
        const auto start = std::chrono::steady_clock::now();
        // A poll already on its way may still come back present.
        while (const auto heard = next(limit)) {
            if (!heard->first) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            }
        }
        return std::nullopt;
    };

    // Four values are expected although the presence does not change, so the monitor has to
    // publish the result of each poll. The agent closes an idle connection after 150 ms and the
    // tick is 300 ms, so these polls keep meeting a closed connection and must still come back
    // present.
    for (int i = 0; i < 4; ++i) {
        const auto heard = next(2s);
        ASSERT_TRUE(heard);
        EXPECT_TRUE(heard->first) << "poll " << i << " on a connection the agent closed while idle";
    }
    std::cout << "| idle close | present on every poll |" << std::endl;

    struct Case {
        const char* name;
        std::function<void()> misbehave;
    };
    const Case cases[] = {
        {"trickle", answer(trickling(100))},
        {"endless chunked body", answer(endless)},
        {"100 MiB body", answer(oversized)},
        {"full accept queue", [this] { server_.stallAccepts(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.misbehave();
        // The poll that meets the misbehaviour first may wait one tick, then its deadline.
        const auto first = nextAbsent(2500ms);
        ASSERT_TRUE(first) << "presence frozen";
        // The next tick polls again, and meets it again.
        const auto second = nextAbsent(2500ms);
        // One absence could be followed by silence if the failed poll blocked the next tick. A
        // second one shows that polling continues while the agent still misbehaves.
        ASSERT_TRUE(second) << "polling stopped";
        good();
        bool present = false;
        while (const auto heard = next(3s)) {
            // The assignment inside the condition is intended: it keeps the last value heard.
            // Absent values from polls that began before the agent recovered are passed over, and
            // present stays false if 3 s go by without a value.
            if ((present = heard->first)) {
                break;
            }
        }
        EXPECT_TRUE(present) << "the agent's return is seen";
        std::cout << "| " << c.name << " | absent after " << first->count() << " ms, again after "
                  << second->count() << " ms |" << std::endl;
    }
}

}  // namespace
