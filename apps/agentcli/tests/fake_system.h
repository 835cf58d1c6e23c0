// In-memory stand-ins for the operating system and the console.
#pragma once

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "common/system.h"

namespace agentcli::test {

// Lets a test run the client on files, HTTP answers, random bytes and console input held in
// memory, so results don't depend on the machine. A test fills the public members, hands the
// objects to the code under test, then reads what was recorded in requests, sleeps, output and
// passwordReads. Scripted answers for one URL and scripted console lines are queues, so they must
// be listed in the order in which the code will ask for them.
class FakeSystem : public System {
 public:
  // Files by path; a folder exists when a path names it or lies under it.
  std::map<std::string, std::string> files;
  // Checked by readFile before files, so a listed path fails to open even if files holds it;
  // canonicalPath ignores this map.
  std::map<std::string, std::uint32_t> fileErrors;  // path -> Windows error code
  std::string programPath = "C:\\Agent\\agentcli.exe";
  std::string host = "workstation";
  Timestamp clock{1700000000, 0, 0};
  std::vector<HttpRequest> requests;
  std::map<std::pair<std::string, std::string>, std::deque<HttpResponse>> answers;  // (method, url)
  bool refuse = false;
  // A request nobody answers fails as a request whose answer never came, instead of 404.
  bool unansweredFails = false;
  int sleeps = 0;
  std::vector<std::uint8_t> random;

  void answer(const std::string& method, const std::string& url, int status, const std::string& body,
              const std::string& reason = "") {
    answers[{method, url}].push_back(HttpResponse{status, std::to_string(status) + (reason.empty() ? "" : " " + reason), body});
  }

  std::string readFile(const std::string& path) override {
    if (auto e = fileErrors.find(path); e != fileErrors.end()) throw SystemError(e->second, "open " + path + ": error");
    auto it = files.find(path);
    // Windows code 2 means the file is missing, 3 that its folder is. A bare file name has the
    // parent "", which no path like C:\Agent\x lies under, so it gives 3 unless fileErrors says
    // otherwise.
    if (it == files.end()) throw SystemError(folderExists(parentOf(path)) ? 2 : 3, "open " + path + ": not found");
    return it->second;
  }
  std::string canonicalPath(const std::string& path) override {
    if (path == programPath || files.count(path) || folderExists(path)) return path;
    throw SystemError(2, path + ": not found");
  }
  std::string runningProgramPath() override { return programPath; }
  std::string firstArgument() override { return "agentcli"; }
  std::string hostName() override { return host; }
  void randomBytes(std::uint8_t* out, std::size_t count) override {
    // next_ carries on across calls: with random {1,2,3}, two requests for two bytes give 1,2 and
    // then 3,1.
    for (std::size_t i = 0; i < count; ++i) out[i] = random.empty() ? 0 : random[(next_++) % random.size()];
  }
  Timestamp now() override { return clock; }
  void sleepMs(int) override { ++sleeps; }
  HttpResponse send(const HttpRequest& request) override {
    // Recorded before any failure, so refused and unanswered requests count too.
    requests.push_back(request);
    if (refuse) throw TransportError(request.method + " \"" + request.shownUrl + "\": refused", true);
    auto it = answers.find({request.method, request.url});
    if (it == answers.end() || it->second.empty()) {
      if (unansweredFails) throw TransportError(request.method + " \"" + request.shownUrl + "\": no answer", false);
      return HttpResponse{404, "404 Not Found", ""};
    }
    HttpResponse r = it->second.front();
    // The last answer is kept and repeats, so a test need not know how often a finished state is
    // asked for.
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

 private:
  static std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }
  bool folderExists(const std::string& folder) const {
    for (const auto& [path, content] : files) {
      // The added backslash keeps C:\Agent2\x from making C:\Agent exist.
      if (path.rfind(folder + "\\", 0) == 0) return true;
    }
    return false;
  }
  std::size_t next_ = 0;
};

class FakeConsole : public Console {
 public:
  explicit FakeConsole(std::vector<std::string> lines = {}) : lines_(lines.begin(), lines.end()) {}
  std::string output;
  std::ostream* sink = nullptr;  // where the program's other output goes, to keep the order
  int passwordReads = 0;

  void write(const std::string& text) override {
    output += text;
    if (sink) *sink << text;
  }
  std::string readLine() override {
    if (lines_.empty()) throw ConsoleReadError("EOF");
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }
  std::string readPassword() override {
    ++passwordReads;
    // Passwords and plain lines share one queue.
    return readLine();
  }

 private:
  std::deque<std::string> lines_;
};

}  // namespace agentcli::test
