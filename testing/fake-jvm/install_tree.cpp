#include <windows.h>

#include "install_tree.h"

#include <cstdio>
#include <stdexcept>

namespace fakejvm {

namespace {

void createFolders(const std::string& path) {
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

void removeTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string full = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full);
      } else {
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

std::string windowsPathOf(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string fakeJvmDll() { return windowsPathOf(FAKE_JVM_DLL); }

std::string readWholeFile(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
  }
  return content;
}

InstallTree::InstallTree(const std::string& name) {
  char temp[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length > MAX_PATH) {
    throw std::runtime_error("no temporary folder");
  }
  // A loaded fake VM cannot be deleted, so no two trees of a process share a folder.
  static int made = 0;
  root_ = std::string(temp) + "agentsvc-tests\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++made) + "\\";
  removeTree(root_.substr(0, root_.size() - 1));
  createFolders(root_.substr(0, root_.size() - 1));
}

InstallTree::~InstallTree() { removeTree(root_.substr(0, root_.size() - 1)); }

void InstallTree::makeFolder(const std::string& relative) const { createFolders(root_ + relative); }

void InstallTree::writeFile(const std::string& relative, const std::string& content) const {
  const std::string full = root_ + relative;
  createFolders(full.substr(0, full.rfind('\\')));
  std::FILE* file = std::fopen(full.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + full);
  }
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

void InstallTree::copyFile(const std::string& source, const std::string& relative) const {
  const std::string full = root_ + relative;
  createFolders(full.substr(0, full.rfind('\\')));
  if (!CopyFileA(source.c_str(), full.c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + source + " to " + full);
  }
}

void InstallTree::addRuntime(const std::string& runtime, const std::string& vmType) const {
  copyFile(fakeJvmDll(), "zvjre\\" + runtime + "\\bin\\" + vmType + "\\jvm.dll");
}

void InstallTree::addJars(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    writeFile("lib\\" + name, "PK");
  }
}

std::vector<std::string> InstallTree::recordLines() const {
  std::vector<std::string> lines;
  const std::string content = readWholeFile(recordPath());
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    lines.push_back(content.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace fakejvm
