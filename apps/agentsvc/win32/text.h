// Text at the Windows edge. Paths stay UTF-16 from the system call to the file open;
// log lines and everything handed to Java are UTF-8; the installation's properties files
// hold text in the system's ANSI code page.
#pragma once

#include <string>

namespace agentsvc {

std::string utf8Of(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
std::wstring fromAnsi(const std::string& text);

}  // namespace agentsvc
