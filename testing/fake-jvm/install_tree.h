// Builds a throw-away installation of the agent for the service host's tests: a program
// folder with properties files, a lib folder of jars and a zvjre folder whose runtimes
// hold the fake jvm.dll.
#pragma once

#include <string>
#include <vector>

namespace fakejvm {

// Paths in these helpers are UTF-8; they reach Windows as UTF-16, so a folder named
// outside the ANSI code page is found as it is named.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// "Z:\..." for a path of the Linux host (Wine maps the host's root to Z:).
std::string windowsPathOf(const std::string& hostPath);

// Text in the ANSI code page, the encoding of a Java VM's options (characters it cannot
// hold become "?"; `exact` says whether there were none), and back.
std::string ansi(const std::wstring& text, bool* exact = nullptr);
std::wstring fromAnsi(const std::string& bytes);
// A letter beyond ASCII that the ANSI code page holds, and one that it cannot hold (Wine's
// code page follows the locale it was started in: under cp1252, U+00DC and U+03A9, whose
// look-alike there is "O"); empty when there is none.
std::wstring letterInsideTheCodePage();
std::wstring letterOutsideTheCodePage();
// The short (8.3) and the long form of an existing path, as the system gives them.
std::wstring shortPathOf(const std::wstring& path);
std::wstring longPathOf(const std::wstring& path);
// The path that bytes a Java VM received or gave name: read in the ANSI code page, as the
// VM reads them, then in full (a short name becomes the long one); UTF-8.
std::string pathNamedBy(const std::string& ansiBytes);

// The fake jvm.dll and the runtime library it imports, as built (Windows paths).
std::string fakeJvmDll();
std::string fakeRuntimeLibraryDll();
inline constexpr const char* kRuntimeLibraryName = "fakecrt.dll";

class InstallTree {
public:
  // A new, empty folder under the temporary folder, named after `name` and the process.
  explicit InstallTree(const std::string& name);
  // A new, empty folder at exactly `root` (which ends with "\").
  struct At {
    std::string root;
  };
  explicit InstallTree(At folder);
  ~InstallTree();
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  // The folder, ending with "\".
  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + relative; }
  std::wstring widePath(const std::string& relative) const { return wide(root_ + relative); }

  // Creates the file (and its folders) with exactly `content`.
  void writeFile(const std::string& relative, const std::string& content) const;
  void makeFolder(const std::string& relative) const;
  void copyFile(const std::string& source, const std::string& relative) const;

  // zvjre\<runtime>\bin\<vmType>\jvm.dll, a copy of the fake, with the library it imports
  // in zvjre\<runtime>\bin; all under the tree's folder `base` (ending with "\") when given.
  void addRuntime(const std::string& runtime = "jre1.8.0_202", const std::string& vmType = "server",
                  const std::string& base = "") const;
  void addJars(const std::vector<std::string>& names) const;

  // The record file the fake VM writes when told so (UTF-8), and the option that tells it
  // (in the ANSI code page: by the tree's short name where the code page cannot hold its
  // name, as the service host gives the VM such paths).
  std::string recordPath() const { return root_ + "fake-jvm-record.txt"; }
  std::string recordOption() const;
  std::vector<std::string> recordLines() const;

private:
  std::string root_;
};

std::string readWholeFile(const std::string& path);

}  // namespace fakejvm
