// The service's identity as the installation names it: service name (also the event
// source) and display name, from the brand, setup and service properties files.
#pragma once

#include <functional>
#include <string>

#include "properties.h"

namespace agentsvc {

inline constexpr const char* kDefaultServiceName = "VantrelPro-Qor";
inline constexpr const char* kDefaultDisplayName = "Vantrel Pro Qor";

struct ServiceNames {
  std::string serviceName = kDefaultServiceName;
  std::string displayName = kDefaultDisplayName;
};

// Folders and files are named as the system names them (UTF-16 on Windows), never
// through the ANSI code page, which would turn a folder named outside it into a
// look-alike that anyone may have made.

// Loads one properties file (true when it could be opened).
using PropertiesLoader = std::function<bool(const std::wstring& path, cpputil::Properties& into)>;

// The path that a properties value names (the value is text in the ANSI code page).
using PathOfValue = std::function<std::wstring(const std::string& value)>;

// The folder that holds the installation's configuration: "config.dir" of setup.properties
// with a closing "\", else the program folder.
std::wstring configFolderOf(const std::wstring& programFolder, const PropertiesLoader& load,
                            const PathOfValue& pathOf);

// Reads the names from the files of a program folder (which ends with "\").
ServiceNames readServiceNames(const std::wstring& programFolder, const PropertiesLoader& load,
                              const PathOfValue& pathOf);

}  // namespace agentsvc
