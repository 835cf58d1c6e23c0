#pragma once

#include "config/ApplicationConfig.h"

#include <memory>
#include <string>

namespace tray {

// The javaw.exe of the installation's Java runtime, looked for again on request.
class ReloadableJrePathConfig final : public JrePathConfig {
public:
    explicit ReloadableJrePathConfig(Poco::Path installFolder);
    Poco::Path javawPath() const override;
    void reload();

private:
    Poco::Path installFolder_;
    Poco::Path javawPath_;
};

class BrandInformation final : public BrandConfig::Data {
public:
    BrandInformation(std::string brandName, std::string brandLongName);
    const std::string& brandName() const override;
    const std::string& brandLongName() const override;

private:
    std::string brandName_;
    std::string brandLongName_;
};

// setup.properties' config.dir, else the installation folder; read anew on every call.
Poco::Path configFolder(const Poco::Path& installFolder);
// custombrand.properties of the configuration folder, else brand/brand.properties of
// the installation folder; null when the chosen file lacks a name.
std::unique_ptr<BrandConfig::Data> loadBrandData(const Poco::Path& installFolder);
// Raises WinApiException when the name cannot be had.
std::string currentUserName();

class ConfigImpl final : public ApplicationConfig {
public:
    // Raises when the installation has no Java runtime, or the user name cannot be had.
    explicit ConfigImpl(const QorApplicationConfig::InstallPathSupplier& installPath);

    boost::uuids::uuid installationGuid() const override;
    Poco::Path splashImagePath() const override;
    Poco::Path libFolder() const override;
    const JrePathConfig& jrePathConfig() override;
    std::string guiMainClass() const override;
    Poco::Path installFolder() const override;
    Poco::Path brandImagePath(const std::string& fileName) const override;
    Poco::Path webServerJsonPath() const override;
    const Data* brand() override;
    std::string defaultBrandLongName() const override;
    std::string defaultBrandName() const override;

private:
    Poco::Path installFolder_;
    ReloadableJrePathConfig jrePath_;
    Poco::Path splashImagePath_;
    Poco::Path libFolder_;
    std::string guiMainClass_;
    Poco::Path webServerJsonPath_;
    std::string userName_;
    boost::uuids::uuid installationGuid_;
    std::unique_ptr<BrandConfig::Data> brand_;
};

} // namespace tray
