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

// Where a path given to the Java VM stands: alone, or in one of the VM's lists of paths
// separated by ";" (the class path, the library path, PATH, and the VM's own home, from
// which it makes its boot class and library paths), where a ";" of the path's own would
// cut it in two, each piece naming another folder.
enum class PathUse { Alone, InAList };

// A path as the Java VM can be given it: in the ANSI code page as it is named, else by its
// short (8.3) name, which the system makes of plain ASCII letters without ";". Where neither
// form is exact (a path that does not exist, a volume that makes no short names), the text
// is as ansiOf gives it and the form says why it cannot serve.
struct AnsiPath {
  enum class Form { AsNamed, ShortName, OutsideTheCodePage, HoldsTheListSeparator };
  std::string text;
  Form form = Form::AsNamed;
  bool exact() const { return form == Form::AsNamed || form == Form::ShortName; }
};
AnsiPath ansiPathOf(const std::wstring& path, PathUse use = PathUse::Alone);

// Why a path of that form cannot be given exactly, for a log line: "it holds ...".
std::string whyNotExact(AnsiPath::Form form);

// Where short names come from: the system's GetShortPathNameW, which gives the long name of
// a component that has no short one. A test stands in for a volume that makes none by
// returning the path unchanged. Returns the source it replaces.
using ShortPathSource = std::wstring (*)(const std::wstring& path);
ShortPathSource setShortPathSource(ShortPathSource source);

}  // namespace agentsvc
