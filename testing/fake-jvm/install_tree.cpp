/*
 * Builds and clears throw-away installation folders for tests, and converts their paths between
 * UTF-8, UTF-16 and the ANSI code page. A tree's constructor empties and creates its root, the
 * filling methods put files below that root, and the destructor deletes what it can. Paths are
 * kept in UTF-8 and widened just before a system call. Folder creation and deletion ignore
 * failures, so a missing folder shows up when a file in it is written or copied, which throws. The
 * record methods name a file that a fake VM writes and read it back as lines.
 */
#include <windows.h>

#include "install_tree.h"

#include <cstdio>
#include <stdexcept>

namespace fakejvm {

namespace {

// Creates the path one level at a time, because CreateDirectoryW makes just the last folder. The
// search starts at index 3 to pass the drive root: "C:\a\b" creates "C:\a", then "C:\a\b". Folders
// that already exist make the call fail, which is ignored.
void createFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

// Deletes depth first, since RemoveDirectoryW takes only an empty folder. A missing folder is no
// error; a file that cannot be deleted stays, and so do the folders above it.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would recurse into the same folder again or climb to its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full);
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, so it is closed before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

// Takes a root ending with "\" and cuts its last character without looking at it, so `root` must
// not be empty.
std::wstring withoutLastSeparator(const std::string& root) { return wide(root.substr(0, root.size() - 1)); }

}  // namespace

// The first call measures and the second converts. With the length passed explicitly no
// terminating null is counted, and empty text gives an empty result.
std::wstring wide(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

std::string utf8(const std::wstring& wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

std::string windowsPathOf(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ansi(const std::wstring& text, bool* exact) {
  BOOL usedDefault = FALSE;
  const bool utf8 = GetACP() == CP_UTF8;
  // For UTF-8 the system rejects both this flag and the used-default pointer, so neither is passed
  // and `exact` comes out true. Elsewhere the flag stops look-alikes: under cp1252, U+03A9 becomes
  // "?" and is reported instead of passing as "O".
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), size, bytes.data(), length, nullptr, utf8 ? nullptr : &usedDefault);
  if (exact != nullptr) *exact = usedDefault == FALSE;
  return bytes;
}

std::wstring fromAnsi(const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), length);
  return text;
}

namespace {

// Returns the first candidate whose exactness equals `held`. Under cp1252 that is U+00DC for true
// and U+03A9 for false; under a UTF-8 code page nothing is inexact, so false gives an empty
// string.
std::wstring firstLetter(bool held) {
  for (const wchar_t* letter : {L"\u00DC", L"\u00E9", L"\u03A9", L"\u0416", L"\u4E2D"}) {
    bool exact = false;
    ansi(letter, &exact);
    if (exact == held) return letter;
  }
  return {};
}

}  // namespace

std::wstring letterInsideTheCodePage() { return firstLetter(true); }
std::wstring letterOutsideTheCodePage() { return firstLetter(false); }

// The measuring call counts the terminating null and the second does not, so the resize drops it:
// 5, then 4 for "C:\a". A path that does not exist gives an empty string.
std::wstring shortPathOf(const std::wstring& path) {
  std::wstring text(GetShortPathNameW(path.c_str(), nullptr, 0), L'\0');
  text.resize(GetShortPathNameW(path.c_str(), text.data(), static_cast<DWORD>(text.size())));
  return text;
}

std::wstring longPathOf(const std::wstring& path) {
  std::wstring text(GetLongPathNameW(path.c_str(), nullptr, 0), L'\0');
  text.resize(GetLongPathNameW(path.c_str(), text.data(), static_cast<DWORD>(text.size())));
  return text;
}

std::string pathNamedBy(const std::string& ansiBytes) {
  const std::wstring path = fromAnsi(ansiBytes);
  const std::wstring full = longPathOf(path);
  // The long form exists just for a path that is on disk; otherwise the decoded path is returned
  // as it was given.
  return utf8(full.empty() ? path : full);
}

std::string fakeJvmDll() { return windowsPathOf(FAKE_JVM_DLL); }

std::string fakeRuntimeLibraryDll() { return windowsPathOf(FAKE_RUNTIME_LIBRARY_DLL); }

// Reads in binary, so line ends stay as written. A file that cannot be opened gives the same empty
// string as an empty file.
std::string readWholeFile(const std::string& path) {
  std::string content;
  if (std::FILE* file = _wfopen(wide(path).c_str(), L"rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
  }
  return content;
}

InstallTree::InstallTree(const std::string& name) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small.
  if (length == 0 || length > MAX_PATH) {
    throw std::runtime_error("no temporary folder");
  }
  // A loaded fake VM cannot be deleted, so no two trees of a process share a folder.
  static int made = 0;
  // The temporary path already ends with "\". For the name "x" in process 412 the first tree is
  // "agentsvc-tests\x-412-1\". Process ids come round again, so leftovers under that name are
  // removed first.
  root_ = utf8(temp) + "agentsvc-tests\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++made) + "\\";
  removeTree(withoutLastSeparator(root_));
  createFolders(withoutLastSeparator(root_));
}

// Whatever already lies at `folder.root` is deleted here, and the tree is deleted again by the
// destructor.
InstallTree::InstallTree(At folder) : root_(std::move(folder.root)) {
  removeTree(withoutLastSeparator(root_));
  createFolders(withoutLastSeparator(root_));
}

InstallTree::~InstallTree() { removeTree(withoutLastSeparator(root_)); }

void InstallTree::makeFolder(const std::string& relative) const { createFolders(wide(root_ + relative)); }

void InstallTree::writeFile(const std::string& relative, const std::string& content) const {
  const std::wstring full = wide(root_ + relative);
  // The root's own "\" guarantees that rfind finds one, so a file directly in the root works too.
  createFolders(full.substr(0, full.rfind(L'\\')));
  std::FILE* file = _wfopen(full.c_str(), L"wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + root_ + relative);
  }
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// `source` is a full path, not one inside the tree. An existing target is overwritten.
void InstallTree::copyFile(const std::string& source, const std::string& relative) const {
  const std::wstring full = wide(root_ + relative);
  createFolders(full.substr(0, full.rfind(L'\\')));
  if (!CopyFileW(wide(source).c_str(), full.c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + source + " to " + root_ + relative);
  }
}

// With the defaults this gives zvjre\jre1.8.0_202\bin\server\jvm.dll and
// zvjre\jre1.8.0_202\bin\fakecrt.dll: the library lies one folder above the DLL that imports it,
// not beside it.
void InstallTree::addRuntime(const std::string& runtime, const std::string& vmType, const std::string& base) const {
  const std::string bin = base + "zvjre\\" + runtime + "\\bin\\";
  copyFile(fakeJvmDll(), bin + vmType + "\\jvm.dll");
  copyFile(fakeRuntimeLibraryDll(), bin + kRuntimeLibraryName);
}

std::string InstallTree::recordOption() const {
  bool exact = false;
  std::string folder = ansi(wide(root_), &exact);
  // The short name is looked up on disk, which works because the constructor has created the
  // folder.
  if (!exact) folder = ansi(shortPathOf(wide(root_)));
  return "-Dfake.jvm.record=" + folder + "fake-jvm-record.txt";
}

void InstallTree::addJars(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    // The two bytes that open a zip archive are all these files hold, so they can be listed by
    // name but not opened as jars.
    writeFile("lib\\" + name, "PK");
  }
}

// Splits at "\n" without adding an empty line for a final one: "a\nb\n" gives "a" and "b", while
// an empty line in between is kept. With no record file there are no lines.
std::vector<std::string> InstallTree::recordLines() const {
  std::vector<std::string> lines;
  const std::string content = readWholeFile(recordPath());
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    // For a last line without "\n", `end` is npos and substr stops at the end of the content.
    lines.push_back(content.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace fakejvm
