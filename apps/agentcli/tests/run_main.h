// Runs agentcli's front end against the fakes and keeps what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "common/log.h"
#include "tests/fake_system.h"

namespace agentcli::test {

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

inline Run runMain(const std::vector<std::string>& args, FakeSystem& system, FakeConsole& console) {
  std::ostringstream out, err;
  setLogStream(&out);
  console.sink = &out;
  Run run;
  run.code = Main(args, system, console, out, err);
  setLogStream(nullptr);
  console.sink = nullptr;
  run.out = out.str();
  run.err = err.str();
  return run;
}

// An installation in C:\Agent whose web server is at http://127.0.0.1:4000/.
inline FakeSystem installedAgent() {
  FakeSystem system;
  system.files["C:\\Agent\\setup.properties"] = "config.dir=C:\\\\Config\ndefault.log.dir=C:\\\\Logs\n";
  system.files["C:\\Config\\webserver.json"] = R"({"address":"127.0.0.1","port":4000,"protocol":"http"})";
  return system;
}

}  // namespace agentcli::test
