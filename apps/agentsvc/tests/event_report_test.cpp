/*
 * Checks the event log side of the service: which source name and text a report carries, what
 * WindowsEventLog writes to the registry, and how a system error is turned into text. The first
 * two tests hand a recording reporter to the installer object that passes errors on, so nothing
 * reaches the system's log. The registry test uses the real log and reads back the values it
 * registered.
 */
#include <gtest/gtest.h>

#include "recording_scm.h"
#include "win32/module_path.h"
#include "win32/service_installer.h"

namespace agentsvc {
namespace {

TEST(EventReports, CarryTheTextUnderTheServiceName) {
  testing::RecordingEvents events;
  ServiceInstaller identity("Svc-A", "Service A", events);
  identity.logError("StartServiceCtrlDispatcher failed.");
  identity.logError("SetServiceStatus");
  EXPECT_EQ(events.events, (std::vector<std::pair<std::string, std::string>>{
                               {"Svc-A", "StartServiceCtrlDispatcher failed."}, {"Svc-A", "SetServiceStatus"}}));
}

TEST(EventReports, AnUnknownProgramPathIsReportedUnderTheDefaultName) {
  testing::RecordingEvents events;
  auto identity = createServiceInstaller(std::nullopt, events);
  EXPECT_EQ(identity->serviceName(), "VantrelPro-Qor");
  EXPECT_EQ(identity->displayName(), "Vantrel Pro Qor");
  EXPECT_EQ(events.events, (std::vector<std::pair<std::string, std::string>>{
                               {"VantrelPro-Qor", "Failed to get module file name"}}));
}

TEST(EventReports, RegisterTheSourceInTheRegistry) {
  // The process id keeps runs that overlap from sharing a registry key.
  const std::string name = "AgentSvcEventTest-" + std::to_string(GetCurrentProcessId());
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + name;
  WindowsEventLog().reportError(name, "a test report");

  wchar_t messageFile[1024] = {};
  DWORD size = sizeof messageFile;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, std::wstring(key.begin(), key.end()).c_str(), L"EventMessageFile",
                         RRF_RT_REG_SZ, nullptr, messageFile, &size),
            ERROR_SUCCESS);
  // The folder comes with its closing "\", so the file name is appended directly.
  const std::wstring folder = folderOf(modulePath().value());
  EXPECT_EQ(std::wstring(messageFile), folder + L"XEventMessage.dll");
  DWORD types = 0;
  // RegGetValue takes the buffer's size in bytes and overwrites it with the size read, so it is
  // set anew before the second call.
  size = sizeof types;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(types, 31u);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());

}

TEST(EventReports, SystemErrorTextEndsWithTheCodeInHexadecimal) {
  SetLastError(ERROR_SERVICE_EXISTS);
  const std::string text = sysErrorText();
  // " (0x431)" is 8 characters long, and ERROR_SERVICE_EXISTS is 1073, which is 0x431. The size
  // check comes first because size() - 8 would wrap round for a shorter text.
  ASSERT_GT(text.size(), 8u);
  EXPECT_EQ(text.substr(text.size() - 8), " (0x431)");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace agentsvc
