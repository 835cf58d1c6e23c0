#pragma once

#include "args/ArgsSupplier.h"
#include "config/ApplicationConfig.h"
#include "config/ApplicationFileModel.h"

namespace tray {

// The installation folder: the value of "qor_dir", else the running program's folder.
class QorInstallPathSupplier final : public QorApplicationConfig::InstallPathSupplier {
public:
    QorInstallPathSupplier(const ArgsSupplier& args, const ApplicationFileModel& application);
    Poco::Path installPath() const override;

private:
    Poco::Path installPath_;
};

} // namespace tray
