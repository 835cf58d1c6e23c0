/*
 * Gathers what the tray knows about its installation: paths below the installation folder, the
 * Java runtime, the user name, the installation GUID and the brand. The ConfigImpl constructor
 * works these out from the folder its supplier names. Later calls look up only two of them again:
 * the path of javaw.exe, and the brand as long as none has been loaded.
 */
#include "config/ConfigImpl.h"

#include "config/InstallationGuid.h"
#include "config/JreFolder.h"
#include "config/Utf8.h"
#include "errors/WinApiException.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <windows.h>

#include <iostream>
#include <vector>

namespace tray {
namespace {

using PropertyFile = Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>;

// The new object starts with a reference count of one, which AutoPtr takes over. Its constructor
// reads the file, so an unreadable file throws a Poco exception from here.
PropertyFile loadProperties(const Poco::Path& path) {
    return PropertyFile(new Poco::Util::PropertyFileConfiguration(path.toString()));
}

} // namespace

// javawPathFor is given the member because the parameter has already been moved from;
// installFolder_ must therefore be declared before javawPath_.
ReloadableJrePathConfig::ReloadableJrePathConfig(Poco::Path installFolder)
    : installFolder_(std::move(installFolder)), javawPath_(javawPathFor(installFolder_)) {}

Poco::Path ReloadableJrePathConfig::javawPath() const {
    return javawPath_;
}

void ReloadableJrePathConfig::reload() {
    // When no runtime is found, javawPathFor throws before the assignment, so the previous path
    // survives a failed reload.
    javawPath_ = javawPathFor(installFolder_);
}

BrandInformation::BrandInformation(std::string brandName, std::string brandLongName)
    : brandName_(std::move(brandName)), brandLongName_(std::move(brandLongName)) {}

const std::string& BrandInformation::brandName() const {
    return brandName_;
}

const std::string& BrandInformation::brandLongName() const {
    return brandLongName_;
}

Poco::Path configFolder(const Poco::Path& installFolder) {
    try {
        const PropertyFile setup = loadProperties(joinPath(installFolder, "setup.properties"));
        return Poco::Path(setup->getString("config.dir"), Poco::Path::PATH_WINDOWS);
    } catch (const Poco::NotFoundException&) {
        // The file was read but has no config.dir: an ordinary case, so nothing is logged. A file
        // that cannot be opened raises a different Poco exception and reaches the general handler
        // below, which has to come second because it would catch this one too.
        return installFolder;
    } catch (const Poco::Exception& error) {
        std::cerr << "QorApplicationConfig: Could not load setup.properties - using default"
                  << error.displayText() << std::endl;
        return installFolder;
    }
}

std::unique_ptr<BrandConfig::Data> loadBrandData(const Poco::Path& installFolder) {
    PropertyFile custom;
    try {
        custom = loadProperties(joinPath(configFolder(installFolder), "custombrand.properties"));
    } catch (const Poco::Exception&) {
        // A custom brand is optional.
    }
    PropertyFile brand;
    try {
        brand = loadProperties(joinPath(installFolder, "brand/brand.properties"));
    } catch (const Poco::Exception& error) {
        std::cerr << "QorApplicationConfig: Could not load brand.properties - using default"
                  << error.displayText() << std::endl;
    }
    // The custom file wins as a whole: if it loads but lacks brandLongName, the result is null,
    // and brand.properties does not fill the gap.
    const PropertyFile& chosen = custom ? custom : brand;
    if (!chosen) {
        return nullptr;
    }
    try {
        std::string brandName = chosen->getString("brandName");
        std::string brandLongName = chosen->getString("brandLongName");
        return std::make_unique<BrandInformation>(std::move(brandName), std::move(brandLongName));
    } catch (const Poco::Exception& error) {
        std::cerr << "Error during trying to get brand from configuration: " << error.displayText()
                  << std::endl;
        return nullptr;
    }
}

std::string currentUserName() {
    std::vector<wchar_t> buffer(64);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (GetUserNameW(buffer.data(), &size)) {
            return toUtf8(std::wstring(buffer.data()));
        }
        // For a short buffer Windows stores the needed length, terminator included, in size: a
        // name of 79 characters gives 80, and the next call fits. If size does not exceed the
        // buffer, a retry could not help, so the error is raised.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) {
            throwLastError();
        }
        buffer.resize(size);
    }
}

// The initialisers build on one another in declaration order: installFolder_ comes before the
// paths made from it, and userName_ before installationGuid_. A missing brand file does not stop
// construction.
ConfigImpl::ConfigImpl(const QorApplicationConfig::InstallPathSupplier& installPath)
    : installFolder_(installPath.installPath()),
      jrePath_(installFolder_),
      splashImagePath_(joinPath(installFolder_, "brand/images/splash.gif")),
      libFolder_(joinPath(installFolder_, "lib")),
      guiMainClass_("com.tobrin.agentconsole.boot.GuiMain"),
      webServerJsonPath_(joinPath(installFolder_, "webserver.json")),
      userName_(currentUserName()),
      installationGuid_(computeInstallationGuid(userName_, installFolder_.toString())),
      brand_(loadBrandData(installFolder_)) {
    std::cout << "Installation GUID for this instance is: " << guidText(installationGuid_) << std::endl;
}

boost::uuids::uuid ConfigImpl::installationGuid() const {
    return installationGuid_;
}

Poco::Path ConfigImpl::splashImagePath() const {
    return splashImagePath_;
}

Poco::Path ConfigImpl::libFolder() const {
    return libFolder_;
}

const JrePathConfig& ConfigImpl::jrePathConfig() {
    // Searches the disk on every call and throws if the runtime has gone. The result refers to the
    // member, so a reference obtained earlier shows the new path too.
    jrePath_.reload();
    return jrePath_;
}

std::string ConfigImpl::guiMainClass() const {
    return guiMainClass_;
}

Poco::Path ConfigImpl::installFolder() const {
    return installFolder_;
}

Poco::Path ConfigImpl::brandImagePath(const std::string& fileName) const {
    return joinPath(joinPath(installFolder_, "brand/images"), fileName);
}

Poco::Path ConfigImpl::webServerJsonPath() const {
    return webServerJsonPath_;
}

const BrandConfig::Data* ConfigImpl::brand() {
    // A loaded brand is never replaced, so a non-null pointer stays valid as long as this object
    // lives. While there is none, each call reads the files again.
    if (!brand_) {
        brand_ = loadBrandData(installFolder_);
    }
    return brand_.get();
}

std::string ConfigImpl::defaultBrandLongName() const {
    return "Vantrel Pro Qor (Unbranded)";
}

std::string ConfigImpl::defaultBrandName() const {
    return "Vantrel Pro (Unbranded)";
}

} // namespace tray
