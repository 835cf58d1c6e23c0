// The driver as built, loaded under Wine as a kernel-driver service, asked through its
// device the way a user-mode caller asks it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "open_files.h"

namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

constexpr wchar_t kDevicePath[] = L"\\\\.\\VantrelAgentDriver";

// Wine shows the Linux root as drive Z:.
std::wstring WindowsPathOf(const char *linux_path) {
  std::wstring path = L"Z:";
  for (const char *c = linux_path; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

struct Image {
  const char *name;
  const char *path;
  // Why a request that reaches the kernel cannot be answered here; null: it can.
  const char *cannot_answer;
};

void PrintTo(const Image &image, std::ostream *out) { *out << image.name; }

// Wine loads the shipped image (it binds imports it lacks to stubs), so the device comes
// and goes; but a request that gets past the control code calls SeCaptureSubjectContext,
// a stub that aborts winedevice.exe, and then the tagged object-manager calls Wine lacks.
const Image kImages[] = {
    {"BuiltForWine", AGENTDRV_WINE_SYS, nullptr},
    {"AsShipped", AGENTDRV_SHIPPED_SYS,
     "Wine 8's ntoskrnl.exe aborts in SeCaptureSubjectContext and lacks ObReferenceObjectByHandleWithTag "
     "and ObfDereferenceObjectWithTag"},
};

struct Reply {
  bool ok;
  DWORD error;
  DWORD returned;
  std::vector<uint8_t> buffer;
};

Reply Ask(HANDLE device, DWORD code, DWORD length) {
  Reply reply{false, 0, 0xDEAD, std::vector<uint8_t>(length + 1, 0xAB)};
  reply.ok = DeviceIoControl(device, code, nullptr, 0, length ? reply.buffer.data() : nullptr, length,
                             &reply.returned, nullptr) != FALSE;
  reply.error = reply.ok ? 0 : GetLastError();
  return reply;
}

// The device, once the starting driver has made it.
Handle OpenDevice() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE device = CreateFileW(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) return Handle(device);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// True once the stopped driver's device has gone.
bool DeviceGone() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE device = CreateFileW(kDevicePath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    CloseHandle(device);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class DriverService : public ::testing::TestWithParam<Image> {
 protected:
  void SetUp() override {
    manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager_) << GetLastError();
    name_ = L"AgentDrvTest" + std::to_wstring(GetCurrentProcessId());
    std::wstring path = WindowsPathOf(GetParam().path);
    service_.reset(CreateServiceW(manager_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service_) << GetLastError();
    ASSERT_TRUE(StartServiceW(service_.get(), 0, nullptr)) << GetLastError();
    started_ = true;
  }

  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status;
      if (started_) {
        EXPECT_TRUE(ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
      }
      EXPECT_TRUE(DeleteService(service_.get())) << GetLastError();
    }
  }

  ServiceHandle manager_;
  ServiceHandle service_;
  std::wstring name_;
  bool started_ = false;
};

uint32_t Le32(const std::vector<uint8_t> &bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

#define SKIP_UNLESS_ANSWERED_HERE()                                       \
  if (const char *reason = GetParam().cannot_answer) GTEST_SKIP() << reason

TEST_P(DriverService, AnswersAWellFormedListForEveryBufferThatHoldsARecord) {
  SKIP_UNLESS_ANSWERED_HERE();
  Handle device = OpenDevice();
  ASSERT_TRUE(device) << GetLastError();
  for (DWORD length : {40u, 72u, 8u + 32u * 1000u, 65536u + 8u}) {
    SCOPED_TRACE(length);
    Reply reply = Ask(device.get(), IOCTL_QUERY_OPEN_FILES, length);
    if (!reply.ok) {
      EXPECT_EQ(reply.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      // The whole list or nothing: not even the count of a list that did not fit.
      EXPECT_EQ(reply.buffer, std::vector<uint8_t>(length + 1, 0xAB));
      continue;
    }
    uint32_t count = Le32(reply.buffer, 0);
    std::printf("%lu-byte buffer: %u open files listed\n", static_cast<unsigned long>(length), count);
    EXPECT_EQ(Le32(reply.buffer, 4), 0u);
    ASSERT_LE(8 + 32ull * count, length);
    EXPECT_EQ(reply.returned, 8 + 32 * count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *record = reply.buffer.data() + 8 + 32 * i;
      EXPECT_LE(record[0], 1);
      EXPECT_LE(record[1], 1);
      EXPECT_TRUE(record[0] || record[1]);
      for (int b = 2; b < 8; ++b) EXPECT_EQ(record[b], 0);
    }
    EXPECT_EQ(reply.buffer[length], 0xAB);  // nothing past the caller's buffer
  }
}

struct RefusalCase {
  DWORD code;
  DWORD length;
  DWORD error;
};

void ExpectRefusals(HANDLE device, const std::vector<RefusalCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << std::dec << c.length);
    Reply reply = Ask(device, c.code, c.length);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    if (c.length) {
      EXPECT_EQ(reply.buffer[0], 0xAB);
    }
  }
}

TEST_P(DriverService, RefusesOtherControlCodes) {
  Handle device = OpenDevice();
  ASSERT_TRUE(device) << GetLastError();
  ExpectRefusals(device.get(), {{0xA0002804u, 4096, ERROR_INVALID_FUNCTION},
                                {0x00222000u, 4096, ERROR_INVALID_FUNCTION},
                                {0xA000E800u, 4096, ERROR_INVALID_FUNCTION}});
}

TEST_P(DriverService, RefusesBuffersTooShortForARecord) {
  SKIP_UNLESS_ANSWERED_HERE();
  Handle device = OpenDevice();
  ASSERT_TRUE(device) << GetLastError();
  ExpectRefusals(device.get(), {{IOCTL_QUERY_OPEN_FILES, 0, ERROR_BAD_LENGTH},
                                {IOCTL_QUERY_OPEN_FILES, 8, ERROR_BAD_LENGTH},
                                {IOCTL_QUERY_OPEN_FILES, 39, ERROR_BAD_LENGTH}});
}

TEST_P(DriverService, DeviceGoesAwayWhenTheDriverStops) {
  {
    Handle device = OpenDevice();
    ASSERT_TRUE(device) << GetLastError();
  }
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  started_ = false;
  EXPECT_TRUE(DeviceGone()) << GetLastError();
}

INSTANTIATE_TEST_SUITE_P(Images, DriverService, ::testing::ValuesIn(kImages),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs the system's sc.exe with the arguments; its exit code, or -1 when it did not run.
long RunSc(const std::wstring &arguments) {
  std::wstring line = L"sc.exe " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

// Stops and deletes a service made by sc when it goes, so that a failed check does not leave
// it behind in the prefix; once the test has removed it, this finds nothing to do.
struct ScServiceRemover {
  const std::wstring &name;
  ~ScServiceRemover() {
    RunSc(L"stop " + name);
    RunSc(L"delete " + name);
  }
};

// A first user's way in: sc makes the kernel-driver service and starts it, the device
// answers, and sc stops and deletes the service again (the image built for Wine, the one
// that can answer here).
TEST(ScCommands, CreateStartStopAndDeleteTheDriversService) {
  const std::wstring name = L"AgentDrvSc" + std::to_wstring(GetCurrentProcessId());
  const ScServiceRemover remover{name};
  ASSERT_EQ(RunSc(L"create " + name + L" type= kernel start= demand binPath= " + WindowsPathOf(AGENTDRV_WINE_SYS)), 0);
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager) << GetLastError();
  {
    ServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(service) << GetLastError();
    std::vector<uint8_t> buffer(8192);
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed))
        << GetLastError();
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
  }
  EXPECT_EQ(RunSc(L"start " + name), 0);
  {
    Handle device = OpenDevice();
    ASSERT_TRUE(device) << GetLastError();
    Reply reply = Ask(device.get(), IOCTL_QUERY_OPEN_FILES, 8 + 32 * 4096);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.returned, 8 + 32 * Le32(reply.buffer, 0));
  }
  EXPECT_EQ(RunSc(L"stop " + name), 0);
  EXPECT_TRUE(DeviceGone()) << GetLastError();
  EXPECT_EQ(RunSc(L"delete " + name), 0);
  ServiceHandle gone(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  EXPECT_FALSE(gone);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Runs the system's cmd.exe /c with the commands; what they wrote to standard output.
std::string RunCmd(const std::wstring &commands) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return "";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Handle reader(read_end);
  std::wstring line = L"cmd.exe /c \"" + commands + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  if (!started) return "";
  Handle process_handle(process.hProcess);
  CloseHandle(process.hThread);
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  WaitForSingleObject(process_handle.get(), 30000);
  return output;
}

// The page's way under Wine, where the prefix's services end with its last program: the whole
// sequence in one cmd, which keeps the driver running from its start to its stop.
TEST(ScCommands, OneCmdKeepsTheServiceRunningFromItsStartToItsStop) {
  const std::wstring name = L"AgentDrvCmd" + std::to_wstring(GetCurrentProcessId());
  const ScServiceRemover remover{name};
  const std::string output =
      RunCmd(L"sc create " + name + L" type= kernel start= demand binPath= " + WindowsPathOf(AGENTDRV_WINE_SYS) +
             L" & sc start " + name + L" & sc query " + name + L" & sc stop " + name + L" & sc delete " + name);
  // The states sc start, sc query and sc stop show, in that order.
  std::vector<std::string> states;
  for (size_t at = output.find("STATE"); at != std::string::npos; at = output.find("STATE", at + 1)) {
    const size_t end = output.find_first_of("\r\n", at);
    states.push_back(output.substr(at, end - at));
  }
  ASSERT_EQ(states.size(), 3u) << output;
  EXPECT_NE(states[0].find("RUNNING"), std::string::npos) << output;
  EXPECT_NE(states[1].find("RUNNING"), std::string::npos) << output;
  EXPECT_EQ(states[2].find("RUNNING"), std::string::npos) << output;
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ServiceHandle gone(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  EXPECT_FALSE(gone);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
