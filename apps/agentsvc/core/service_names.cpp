#include "service_names.h"

namespace agentsvc {

namespace {

bool valueOf(const PropertiesLoader& load, const std::string& path, const char* key, std::string& out) {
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

std::string configFolderOf(const std::string& programFolder, const PropertiesLoader& load) {
  std::string folder;
  if (!valueOf(load, programFolder + "setup.properties", "config.dir", folder) || folder.empty()) {
    return programFolder;
  }
  if (folder.back() != '\\') {
    folder += '\\';
  }
  return folder;
}

ServiceNames readServiceNames(const std::string& programFolder, const PropertiesLoader& load) {
  ServiceNames names;
  valueOf(load, programFolder + "brand\\brand.properties", "brandLongName", names.displayName);
  const std::string configFolder = configFolderOf(programFolder, load);
  valueOf(load, configFolder + "custombrand.properties", "brandLongName", names.displayName);
  valueOf(load, configFolder + "service.properties", "service.name", names.serviceName);
  return names;
}

}  // namespace agentsvc
