/*
 * Searches the disk with wildcard Find calls for the runtime to host and for files such as jars.
 * findJreHome checks each folder on the way down before listSubdirectories scans the last one, so
 * a failure tells which level is missing. Both listings return bare names, not paths, and a caller
 * that needs a path puts the folder in front again.
 */
#include "jre_search.h"

#include <windows.h>

#include <algorithm>

#include "text.h"

namespace agentsvc {

namespace {

std::wstring withSeparator(std::wstring folder) {
  if (folder.empty() || folder.back() != L'\\') {
    folder += L'\\';
  }
  return folder;
}

}  // namespace

bool isDirectory(const std::wstring& path) {
  if (path.empty()) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
  // missing path would pass as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::wstring> listSubdirectories(const std::wstring& folder, const std::wstring& pattern) {
  if (folder.empty()) {
    throw std::string("Parent search directory cannot be empty");
  }
  if (pattern.empty()) {
    throw std::string("Glob pattern cannot be empty");
  }
  const std::wstring searchPath = withSeparator(folder) + pattern;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(searchPath.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only this code means an empty result; a folder that does not exist gives
    // ERROR_PATH_NOT_FOUND and throws.
    if (error == ERROR_FILE_NOT_FOUND) {
      return {};  // the folder exists and nothing in it matches
    }
    throw "Could not search for sub-directories. The system reported error code " + std::to_string(error);
  }
  std::vector<std::wstring> names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may overwrite it. FindNextFileW returns zero both at the end and
  // on a failure, and only this code tells them apart.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    throw "Error iterating sub-directories of " + utf8Of(folder) + " using pattern " + utf8Of(pattern);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring findJreHome(const std::wstring& workingFolder) {
  if (!isDirectory(workingFolder)) {
    throw "Backup client installation directory not found: " + utf8Of(workingFolder);
  }
  const std::wstring container = withSeparator(workingFolder) + L"zvjre";
  if (!isDirectory(container)) {
    throw "Java container directory not found: " + utf8Of(container);
  }
  const std::vector<std::wstring> runtimes = listSubdirectories(container, L"jre*");
  if (runtimes.empty()) {
    throw std::string("Java container directory don't seem to have any JRE directories.");
  }
  // Names compare as text, not as version numbers: jre17 comes after jre11, and jre8 after both,
  // since "8" is greater than "1".
  return container + L"\\" + runtimes.back();
}

std::vector<std::wstring> listFiles(const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return {};
    }
    throw "Could not search for jars in lib folder. The system reported error code " + std::to_string(error);
  }
  std::vector<std::wstring> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    throw "Error scanning lib folder for jars using pattern: " + utf8Of(pattern) +
        ". The system reported error code: " + std::to_string(error);
  }
  // Unlike in listSubdirectories, the names stay in the order the file system gave them.
  return names;
}

}  // namespace agentsvc
