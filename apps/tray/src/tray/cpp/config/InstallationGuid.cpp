/*
 * Derives a GUID from the user name and the installation folder by hashing, so the same pair gives
 * the same GUID in every run without anything being stored.
 */
#include "config/InstallationGuid.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tray {

const char* const kInstallationGuidNamespace = "3f6b2c1e-8d4a-4e59-b7a2-91c05d3e6f84";
const char* const kInstallationGuidPrefix = "QorTray-";

boost::uuids::uuid computeInstallationGuid(const std::string& userName,
                                           const std::string& installFolderText) {
    static const boost::uuids::uuid nameSpace =
        boost::uuids::string_generator()(kInstallationGuidNamespace);
    // User "ana" and folder "C:\Qor\" give "QorTray-ana-C:\Qor\". The folder text counts byte for
    // byte: without the last backslash the GUID differs.
    const std::string name = kInstallationGuidPrefix + userName + "-" + installFolderText;
    return boost::uuids::name_generator_sha1(nameSpace)(name.data(), name.size());
}

std::string guidText(const boost::uuids::uuid& guid) {
    return boost::uuids::to_string(guid);
}

} // namespace tray
