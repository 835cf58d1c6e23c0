// Text at the Windows edge. Paths stay UTF-16 from the system call to the file open; log
// lines are UTF-8; the installation's properties files hold text in the system's ANSI
// code page, and so does everything handed to the Java VM: a VM on Windows reads its
// option strings in that code page, and String(byte[]) decodes bytes with it.
#pragma once

#include <string>

namespace agentsvc {

std::string utf8Of(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
std::wstring fromAnsi(const std::string& text);

// A text in the ANSI code page. A character the code page cannot hold becomes "?", never
// a look-alike (which could name another folder); `exact` says whether none had to.
struct AnsiText {
  std::string text;
  bool exact = true;
};
AnsiText ansiOf(const std::wstring& text);

// A path as the Java VM can be given it: in the ANSI code page as it is named, else by its
// short (8.3) name, which the system gives in plain ASCII; where there is no short name
// either (a path that does not exist, a volume that makes none), as ansiOf gives it.
struct AnsiPath {
  enum class Form { AsNamed, ShortName, Inexact };
  std::string text;
  Form form = Form::AsNamed;
};
AnsiPath ansiPathOf(const std::wstring& path);

}  // namespace agentsvc
