// A device that never answers: the client end of a named pipe, opened for overlapped reads,
// whose server end writes nothing until the test says so.
#pragma once

#include <windows.h>

#include <string>

namespace blockdelta::testing {

struct StalledPipe {
  // `tag` keeps the pipes of different tests (and test processes) apart.
  explicit StalledPipe(const std::string& tag) {
    const std::string name = "\\\\.\\pipe\\blockdelta-" + tag + "-" + std::to_string(GetCurrentProcessId());
    server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (server != INVALID_HANDLE_VALUE) {
      client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
  }
  ~StalledPipe() {
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;

  bool opened() const { return server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE; }

  HANDLE server = INVALID_HANDLE_VALUE;
  // Handed to the file under test, which closes it.
  HANDLE client = INVALID_HANDLE_VALUE;
};

}  // namespace blockdelta::testing
