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

// Loads one properties file (true when it could be opened).
using PropertiesLoader = std::function<bool(const std::string& path, cpputil::Properties& into)>;

// The folder that holds the installation's configuration: "config.dir" of setup.properties
// with a closing "\", else the program folder.
std::string configFolderOf(const std::string& programFolder, const PropertiesLoader& load);

// Reads the names from the files of a program folder (which ends with "\").
ServiceNames readServiceNames(const std::string& programFolder, const PropertiesLoader& load);

}  // namespace agentsvc
