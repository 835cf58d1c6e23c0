/*
 * Gives optional access to a properties file in the program's folder. create loads the file and
 * wraps it in a model; if loading fails, it logs the reason and returns a model without any keys.
 * Callers thus get a usable object either way and handle only absent keys.
 */
#include "config/TrayPropertiesModel.h"

#include "config/JreFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <iostream>

namespace tray {
namespace {

class Impl final : public TrayPropertiesModel {
public:
    explicit Impl(Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file) : file_(std::move(file)) {}

    std::optional<std::string> property(const std::string& key) const override {
        // getString throws for an unknown key, so the test comes first and turns absence into an
        // empty optional.
        if (!file_->hasProperty(key)) {
            return std::nullopt;
        }
        return file_->getString(key);
    }

private:
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file_;
};

class NullImpl final : public TrayPropertiesModel {
public:
    std::optional<std::string> property(const std::string&) const override { return std::nullopt; }
};

} // namespace

std::shared_ptr<TrayPropertiesModel> TrayPropertiesModel::create(const ApplicationFileModel& application,
                                                                 const std::string& fileName) {
    try {
        // The constructor reads the file, so a missing one is noticed here and not at the first
        // lookup.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> file(
            new Poco::Util::PropertyFileConfiguration(joinPath(application.folder(), fileName).toString()));
        return std::make_shared<Impl>(std::move(file));
    } catch (const Poco::Exception& error) {
        std::cout << "Could not read tray property file (" << error.message()
                  << "). Defaults will be used" << std::endl;
        return std::make_shared<NullImpl>();
    }
}

} // namespace tray
