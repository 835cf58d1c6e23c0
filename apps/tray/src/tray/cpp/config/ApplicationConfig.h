#pragma once

#include <Poco/Path.h>

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>

namespace tray {

namespace QorApplicationConfig {
// The installation folder this tray belongs to.
class InstallPathSupplier {
public:
    virtual Poco::Path installPath() const = 0;
    virtual ~InstallPathSupplier() = default;
};
} // namespace QorApplicationConfig

class TrayApplicationLockConfig {
public:
    virtual boost::uuids::uuid installationGuid() const = 0;
    virtual ~TrayApplicationLockConfig() = default;
};

class TrayMessageServiceConfig {
public:
    virtual boost::uuids::uuid installationGuid() const = 0;
    virtual ~TrayMessageServiceConfig() = default;
};

class TrayIconConfig {
public:
    // <installation folder>/brand/images/<file name>
    virtual Poco::Path brandImagePath(const std::string& fileName) const = 0;
    virtual ~TrayIconConfig() = default;
};

class QorAgentWebServerUriSupplierConfig {
public:
    // webserver.json of the installation folder.
    virtual Poco::Path webServerJsonPath() const = 0;
    virtual ~QorAgentWebServerUriSupplierConfig() = default;
};

class BrandConfig {
public:
    class Data {
    public:
        virtual const std::string& brandName() const = 0;
        virtual const std::string& brandLongName() const = 0;
        virtual ~Data() = default;
    };

    // Null when no brand file gives both names; callers then use the defaults.
    virtual const Data* brand() = 0;
    virtual std::string defaultBrandLongName() const = 0;
    virtual std::string defaultBrandName() const = 0;
    virtual ~BrandConfig() = default;
};

class JrePathConfig {
public:
    virtual Poco::Path javawPath() const = 0;
    virtual ~JrePathConfig() = default;
};

// Everything the tray knows about its installation.
class ApplicationConfig : public TrayApplicationLockConfig,
                          public TrayMessageServiceConfig,
                          public TrayIconConfig,
                          public QorAgentWebServerUriSupplierConfig,
                          public BrandConfig {
public:
    boost::uuids::uuid installationGuid() const override = 0;
    ~ApplicationConfig() override = default;
    virtual Poco::Path splashImagePath() const = 0;
    virtual Poco::Path libFolder() const = 0;
    // Looks for the Java runtime anew; raises when there is none.
    virtual const JrePathConfig& jrePathConfig() = 0;
    virtual std::string guiMainClass() const = 0;
    virtual Poco::Path installFolder() const = 0;
};

} // namespace tray
