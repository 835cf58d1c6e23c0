/*
 * Finds the service's names by reading properties files in layers, each value found replacing the
 * one before it. The files are reached only through the loader passed in, and a missing file or
 * key just leaves the earlier value standing.
 */
#include "service_names.h"

namespace agentsvc {

namespace {

// Writes out only on success; readServiceNames ignores the result and relies on this to keep its
// defaults.
bool valueOf(const PropertiesLoader& load, const std::wstring& path, const char* key, std::string& out) {
  cpputil::Properties properties;
  if (!load(path, properties)) {
    return false;
  }
  const cpputil::Property* property = properties.get(key);
  if (property == nullptr) {
    return false;
  }
  out = property->value();
  return true;
}

}  // namespace

std::wstring configFolderOf(const std::wstring& programFolder, const PropertiesLoader& load,
                            const PathOfValue& pathOf) {
  std::string value;
  if (!valueOf(load, programFolder + L"setup.properties", "config.dir", value) || value.empty()) {
    return programFolder;
  }
  std::wstring folder = pathOf(value);
  // File names are appended directly to the folder, so "D:\Cfg" must become "D:\Cfg\".
  if (folder.empty() || folder.back() != L'\\') {
    folder += L'\\';
  }
  return folder;
}

ServiceNames readServiceNames(const std::wstring& programFolder, const PropertiesLoader& load,
                              const PathOfValue& pathOf) {
  ServiceNames names;
  valueOf(load, programFolder + L"brand\\brand.properties", "brandLongName", names.displayName);
  const std::wstring configFolder = configFolderOf(programFolder, load, pathOf);
  // Read after the brand file so that its name wins.
  valueOf(load, configFolder + L"custombrand.properties", "brandLongName", names.displayName);
  valueOf(load, configFolder + L"service.properties", "service.name", names.serviceName);
  return names;
}

}  // namespace agentsvc
