#pragma once

#include <boost/uuid/uuid.hpp>

#include <string>

namespace tray {

// The name-based (SHA-1, version 5) UUID of one user's tray of one installation:
// namespace kInstallationGuidNamespace, name "<prefix><user name>-<installation folder text>".
// Every tray uses the same namespace and prefix, or two trays of one installation would
// not recognise each other.
extern const char* const kInstallationGuidNamespace;
extern const char* const kInstallationGuidPrefix;

boost::uuids::uuid computeInstallationGuid(const std::string& userName,
                                           const std::string& installFolderText);

// 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
std::string guidText(const boost::uuids::uuid& guid);

} // namespace tray
