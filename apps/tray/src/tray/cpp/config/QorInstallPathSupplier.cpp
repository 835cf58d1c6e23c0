/*
 * Decides once, at construction, which folder counts as the installation folder. The command line
 * is parsed for qor_dir, and the program's own folder serves when the option gives no value. The
 * arguments and the application model are used only during construction and need not outlive it.
 */
#include "config/QorInstallPathSupplier.h"

#include "args/Parser.h"

#include <iostream>

namespace tray {
namespace {

Poco::Path chooseInstallPath(const ArgsSupplier& args, const ApplicationFileModel& application) {
    Parser parser;
    parser.addOption(std::make_unique<ArgOption>("qor_dir"));
    parser.parse(args.args());
    if (!parser.optionExists("qor_dir")) {
        return application.folder();
    }
    std::cout << "QorInstallPathSupplier: optionExists:";
    const auto& values = parser.optionValue("qor_dir");
    // The option can be present without a value, so this test must come before front(), which
    // needs a non-empty list.
    if (!values || values->empty()) {
        std::cout << "\n\tQorInstallPathSupplier: no args" << std::endl;
        return application.folder();
    }
    std::cout << "\n\tOption arg[0]: " << values->front() << std::endl;
    return Poco::Path(values->front(), Poco::Path::PATH_WINDOWS);
}

} // namespace

QorInstallPathSupplier::QorInstallPathSupplier(const ArgsSupplier& args,
                                               const ApplicationFileModel& application)
    : installPath_(chooseInstallPath(args, application)) {}

Poco::Path QorInstallPathSupplier::installPath() const {
    return installPath_;
}

} // namespace tray
