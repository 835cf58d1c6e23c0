/*
 * Lists volume names; nullopt means the search could not start, while one that stops later returns
 * the names found by then.
 */
#include "dorvexcore/win32/Win32VolumeEnumerator.h"

#include <windows.h>

namespace dorvexcore {

std::optional<std::vector<std::string>> Win32VolumeEnumerator::ListVolumes() {
  char name[256];
  HANDLE search = FindFirstVolumeA(name, sizeof name);
  if (search == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  // FindFirstVolumeA has already filled the buffer with the first name.
  do {
    name[sizeof name - 1] = '\0';
    names.emplace_back(name);
  } while (FindNextVolumeA(search, name, sizeof name));
  FindVolumeClose(search);
  return names;
}

}  // namespace dorvexcore
