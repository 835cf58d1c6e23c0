#include "jre_search.h"

#include <windows.h>

#include <algorithm>

namespace agentsvc {

namespace {

std::string withSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '\\') {
    folder += '\\';
  }
  return folder;
}

}  // namespace

bool isDirectory(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::string> listSubdirectories(const std::string& folder, const std::string& pattern) {
  if (folder.empty()) {
    throw std::string("Parent search directory cannot be empty");
  }
  if (pattern.empty()) {
    throw std::string("Glob pattern cannot be empty");
  }
  const std::string searchPath = withSeparator(folder) + pattern;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(searchPath.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return {};  // the folder exists and nothing in it matches
    }
    throw "Could not search for sub-directories. The system reported error code " + std::to_string(error);
  }
  std::vector<std::string> names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    throw "Error iterating sub-directories of " + folder + " using pattern " + pattern;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string findJreHome(const std::string& workingFolder) {
  if (!isDirectory(workingFolder)) {
    throw "Backup client installation directory not found: " + workingFolder;
  }
  const std::string container = withSeparator(workingFolder) + "zvjre";
  if (!isDirectory(container)) {
    throw "Java container directory not found: " + container;
  }
  const std::vector<std::string> runtimes = listSubdirectories(container, "jre*");
  if (runtimes.empty()) {
    throw std::string("Java container directory don't seem to have any JRE directories.");
  }
  return container + "\\" + runtimes.back();
}

std::vector<std::string> listFiles(const std::string& pattern) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return {};
    }
    throw "Could not search for jars in lib folder. The system reported error code " + std::to_string(error);
  }
  std::vector<std::string> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    throw "Error scanning lib folder for jars using pattern: " + pattern +
        ". The system reported error code: " + std::to_string(error);
  }
  return names;
}

}  // namespace agentsvc
