// UTF-8 inside agentcli, UTF-16 at the Windows calls.
#pragma once

#include <string>

namespace agentcli::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// The system's text for a Windows error code (modulePath: a module with its own
// message table, such as winhttp.dll), without the trailing line break.
std::string errorText(unsigned long code, const wchar_t* module = nullptr);

}  // namespace agentcli::win32
