/*
 * Checks how the tray finds its folders, Java runtime, brand names and properties, and how it
 * derives the GUID of an installation. The tests build small installation trees in temporary
 * folders, hand their path to ConfigImpl or to the single functions behind it, and compare
 * resulting paths and printed messages. Several change files after the object under test was
 * built, to tell values that are read again on each request from those that are kept. Messages are
 * collected by a StreamCapture that must exist before the code that prints.
 */
#include "TrayTestSupport.h"

#include "args/Win32ArgsExtractor.h"
#include "config/ConfigImpl.h"
#include "config/InstallationGuid.h"
#include "config/JreFolder.h"
#include "config/QorInstallPathSupplier.h"
#include "config/TrayAutoUpgradeConfig.h"
#include "config/TrayPropertiesModel.h"
#include "config/Utf8.h"

#include <Poco/Exception.h>

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace tray {
namespace {

using test::StreamCapture;
using test::TempFolder;

// Gives the path as UTF-8, the encoding used for texts here, instead of the system's code page,
// which could lose characters of a user's temporary folder.
std::string text(const std::filesystem::path& path) {
    return toUtf8(path.wstring());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps "\n" as a single byte. The stream is a temporary that closes at the end of
    // the statement, so the content is on disk when the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

// Replaces the lookup on the command line by a given folder, so a test decides which installation
// ConfigImpl sees.
struct FixedInstallPath : QorApplicationConfig::InstallPathSupplier {
    explicit FixedInstallPath(Poco::Path path) : path(std::move(path)) {}
    Poco::Path installPath() const override { return path; }
    Poco::Path path;
};

// An installation tree with a Java runtime; the folder's text has no trailing separator.
struct Installation {
    TempFolder root;
    std::filesystem::path folder = root.path();
    // The runtime folder is needed even by tests that never ask for Java, since ConfigImpl cannot
    // be built without one. It uses folder, which is initialised from root and so must be declared
    // after it.
    Installation() { std::filesystem::create_directories(folder / L"zvjre" / L"jre1.8.0_202"); }
    FixedInstallPath supplier() const { return FixedInstallPath(Poco::Path(text(folder))); }
};

TEST(InstallationGuid, MatchesIndependentlyComputedVersion5Uuids) {
    // Computed with Python: uuid.uuid5(uuid.UUID("3f6b2c1e-8d4a-4e59-b7a2-91c05d3e6f84"),
    //                                   "QorTray-" + user + "-" + folder)
    struct Case {
        std::string user, folder, guid;
    };
    // The first two cases differ by the trailing backslash alone and give different GUIDs: the
    // folder's text is used as it stands, not normalised. The third has a user name with a
    // two-byte UTF-8 character.
    const std::vector<Case> cases = {
        {"alice", "C:\\Agent", "044bbd0b-7686-5875-a14b-94379029be15"},
        {"alice", "C:\\Agent\\", "73d0f080-f124-51ae-af96-57fbce109a4a"},
        {"J\xc3\xbcrgen", "D:\\Programme\\Qor\\", "b591cb4b-b6c3-5df1-87ac-2c5c106525f3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guidText(computeInstallationGuid(c.user, c.folder)), c.guid) << c.user << " " << c.folder;
    }
}

TEST(QorInstallPathSupplier, OptionValueOrTheProgramsOwnFolder) {
    auto program = applicationFileModelFor("C:\\Program Files\\Qor\\tray.exe");
    struct Case {
        const wchar_t* commandLine;
        std::string installPath;
        std::string output;
    };
    // An option's value is returned without a trailing separator, the program's own folder with
    // one. Of two values the first is taken. In the last case -min is an option and not a value,
    // so -qor_dir has none and the program's folder serves, though the option is still reported.
    const std::vector<Case> cases = {
        {L"-min", "C:\\Program Files\\Qor\\", ""},
        {L"-qor_dir C:\\Agent", "C:\\Agent",
         "QorInstallPathSupplier: optionExists:\n\tOption arg[0]: C:\\Agent\n"},
        {L"/qor_dir C:\\Agent D:\\Other", "C:\\Agent",
         "QorInstallPathSupplier: optionExists:\n\tOption arg[0]: C:\\Agent\n"},
        {L"-qor_dir -min", "C:\\Program Files\\Qor\\",
         "QorInstallPathSupplier: optionExists:\n\tQorInstallPathSupplier: no args\n"},
    };
    for (const Case& c : cases) {
        StreamCapture output(std::cout);
        const QorInstallPathSupplier supplier(Win32ArgsExtractor(c.commandLine), *program);
        EXPECT_EQ(supplier.installPath().toString(), c.installPath);
        EXPECT_EQ(output.text(), c.output);
    }
}

TEST(ConfigImpl, PathsComeFromTheInstallationFolderAndTheGuidFromUserAndFolderText) {
    Installation installation;
    const auto supplier = installation.supplier();
    // Must be in place before the constructor below, or its output would escape the comparison at
    // the end.
    StreamCapture output(std::cout);
    StreamCapture errors;
    ConfigImpl config(supplier);
    const std::string folder = text(installation.folder);

    EXPECT_EQ(config.installFolder().toString(), folder);
    EXPECT_EQ(config.splashImagePath().toString(), folder + "\\brand\\images\\splash.gif");
    EXPECT_EQ(config.libFolder().toString(), folder + "\\lib");
    EXPECT_EQ(config.webServerJsonPath().toString(), folder + "\\webserver.json");
    EXPECT_EQ(config.brandImagePath("online.ico").toString(), folder + "\\brand\\images\\online.ico");
    EXPECT_EQ(config.guiMainClass(), "com.tobrin.agentconsole.boot.GuiMain");
    EXPECT_EQ(config.jrePathConfig().javawPath().toString(),
              folder + "\\zvjre\\jre1.8.0_202\\bin\\javaw.exe");

    // Computed from the folder text without a trailing separator, as the supplier gave it; with
    // one the GUID would be a different one.
    const auto guid = computeInstallationGuid(currentUserName(), folder);
    EXPECT_EQ(config.installationGuid(), guid);
    // Asked through the base interface as well, which must give the same value as the class
    // itself.
    EXPECT_EQ(static_cast<TrayMessageServiceConfig&>(config).installationGuid(), guid);
    // The whole output is compared, so the line may appear just once although the GUID is asked
    // for twice.
    EXPECT_EQ(output.text(), "Installation GUID for this instance is: " + guidText(guid) + "\n");
}

TEST(JreFolder, LastMatchingFolderInSortedOrderIsChosen) {
    struct Case {
        const char* what;
        std::vector<std::string> folders, files;
        std::string chosen; // empty: none
    };
    // The file jre9 would sort after jre1.8.0_191 and win if files counted. For jre.old the part
    // before the last dot is "jre", which is enough to match, while JRE9 does not match even when
    // it is the sole folder.
    const std::vector<Case> cases = {
        {"newest of two", {"jre1.8.0_191", "jre1.8.0_202"}, {}, "jre1.8.0_202"},
        {"files are not considered", {"jre1.8.0_191"}, {"jre9"}, "jre1.8.0_191"},
        {"case matters", {"jre1.8.0_191", "JRE9"}, {}, "jre1.8.0_191"},
        {"base name before the last dot", {"jre.old"}, {}, "jre.old"},
        {"only a capitalised folder", {"JRE9"}, {}, ""},
        {"only a file", {}, {"jre9"}, ""},
        {"empty", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder zvjre;
        for (const auto& name : c.folders) std::filesystem::create_directory(zvjre.path() / name);
        for (const auto& name : c.files) writeFile(zvjre.path() / name, "");
        const Poco::Path searched(text(zvjre.path()));
        if (c.chosen.empty()) {
            // Caught by hand rather than with EXPECT_THROW because the message has to name the
            // searched folder. ADD_FAILURE covers the case that nothing is thrown; it records the
            // failure and goes on.
            try {
                findJreFolder(searched);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), "No JRE Path found in " + searched.toString());
            }
        } else {
            EXPECT_EQ(findJreFolder(searched).getFileName(), c.chosen);
        }
    }
}

TEST(ConfigImpl, InstallationWithoutJavaRuntimeCannotBeBuilt) {
    TempFolder root;
    const FixedInstallPath supplier{Poco::Path(text(root.path()))};
    EXPECT_THROW(ConfigImpl{supplier}, Poco::PathNotFoundException) << "no zvjre folder";
    std::filesystem::create_directories(root.path() / L"zvjre" / L"JRE9");
    // Now the zvjre folder exists but holds no matching name, which is a different error. Poco's
    // exceptions do not derive from std::runtime_error, so the two expectations tell the cases
    // apart.
    EXPECT_THROW(ConfigImpl{supplier}, std::runtime_error);
}

TEST(ConfigImpl, JavaRuntimeIsLookedForAgainOnEveryRequest) {
    Installation installation;
    const auto supplier = installation.supplier();
    StreamCapture output(std::cout);
    StreamCapture errors;
    ConfigImpl config(supplier);
    // Added after construction. It sorts behind jre1.8.0_202, so the next request must pick it.
    std::filesystem::create_directory(installation.folder / L"zvjre" / L"jre1.8.0_301");
    EXPECT_EQ(config.jrePathConfig().javawPath().toString(),
              text(installation.folder) + "\\zvjre\\jre1.8.0_301\\bin\\javaw.exe");
    std::filesystem::remove_all(installation.folder / L"zvjre");
    // With the folder gone the request fails; an earlier result is not used in its place.
    EXPECT_ANY_THROW(config.jrePathConfig());
}

TEST(ConfigFolder, SetupPropertiesNamesItOrTheInstallationFolderServes) {
    struct Case {
        const char* what;
        std::optional<std::string> setup;
        // Tells a missing value from an empty one: without a value the installation folder is
        // expected, with "" an empty path.
        std::optional<std::string> folder; // empty: the installation folder
        std::string error;
    };
    // The C++ text D:\\\\QorConfig is D:\\QorConfig in the file, which the properties reader turns
    // into D:\QorConfig. A config.dir that is present but empty is taken at its word and does not
    // fall back to the installation folder. Only the missing file is reported, not the missing
    // entry.
    const std::vector<Case> cases = {
        {"no setup.properties", std::nullopt, std::nullopt,
         "QorApplicationConfig: Could not load setup.properties - using defaultFile not found: "},
        {"no config.dir", "group=admins\n", std::nullopt, ""},
        {"config.dir", "config.dir = D:\\\\QorConfig\n", "D:\\QorConfig", ""},
        {"empty config.dir", "config.dir=\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder install;
        if (c.setup) writeFile(install.path() / "setup.properties", *c.setup);
        const Poco::Path installFolder(text(install.path()));
        StreamCapture errors;
        EXPECT_EQ(configFolder(installFolder).toString(), c.folder ? *c.folder : installFolder.toString());
        // Compares just the start of the message, as the rest is not fixed in the table.
        EXPECT_EQ(errors.text().substr(0, c.error.size()), c.error);
        // An empty expected start would match any output, so this checks separately that something
        // is printed exactly when an error is expected.
        EXPECT_EQ(errors.text().empty(), c.error.empty());
    }
}

TEST(BrandData, CustomFileWinsAndAnIncompleteChosenFileGivesNone) {
    const std::string complete = "brandName=Acme\nbrandLongName=Acme Backup Pro\n";
    const std::string custom = "brandName=Custom\nbrandLongName=Custom Backup\n";
    struct Case {
        const char* what;
        std::optional<std::string> customFile, brandFile;
        std::optional<std::pair<std::string, std::string>> names;
        std::string error;
    };
    // The custom file is chosen as a whole: without brandLongName it gives no brand, even though
    // the brand file has both names. A missing brand.properties is reported even when the custom
    // file supplies the names.
    const std::vector<Case> cases = {
        {"brand file alone", std::nullopt, complete, std::pair{"Acme", "Acme Backup Pro"}, ""},
        {"custom file wins", custom, complete, std::pair{"Custom", "Custom Backup"}, ""},
        {"custom file alone", custom, std::nullopt, std::pair{"Custom", "Custom Backup"},
         "QorApplicationConfig: Could not load brand.properties - using default"},
        {"custom file without brandLongName", "brandName=Custom\n", complete, std::nullopt,
         "Error during trying to get brand from configuration: Not found: brandLongName"},
        {"neither", std::nullopt, std::nullopt, std::nullopt,
         "QorApplicationConfig: Could not load brand.properties - using default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder install, configuration;
        // Backslashes are escapes in properties files.
        std::string configDir = text(configuration.path());
        // Doubles every backslash, so the reader gives back the original path. After each
        // insertion the search skips both characters: in C:\a the one at 2 becomes two, and the
        // search resumes at 4. Moving on by one would find the inserted one again without end.
        for (std::size_t at = 0; (at = configDir.find('\\', at)) != std::string::npos; at += 2)
            configDir.insert(at, 1, '\\');
        // Leads the lookup of custombrand.properties to the second folder, away from the
        // installation that holds brand.properties.
        writeFile(install.path() / "setup.properties", "config.dir=" + configDir + "\n");
        if (c.customFile) writeFile(configuration.path() / "custombrand.properties", *c.customFile);
        if (c.brandFile) writeFile(install.path() / "brand" / "brand.properties", *c.brandFile);
        StreamCapture errors;
        const auto brand = loadBrandData(Poco::Path(text(install.path())));
        if (c.names) {
            // ASSERT stops the test here, since the next lines would follow a null pointer.
            ASSERT_NE(brand, nullptr);
            EXPECT_EQ(brand->brandName(), c.names->first);
            EXPECT_EQ(brand->brandLongName(), c.names->second);
        } else {
            EXPECT_EQ(brand, nullptr);
        }
        EXPECT_EQ(errors.text().substr(0, c.error.size()), c.error);
    }
}

TEST(ConfigImpl, BrandIsLoadedUntilFoundThenKeptAndDefaultsStayFixed) {
    Installation installation;
    const auto supplier = installation.supplier();
    StreamCapture output(std::cout);
    StreamCapture errors;
    ConfigImpl config(supplier);
    // Not finding a brand is no error and is not remembered: the file written below is picked up
    // by the same object.
    EXPECT_EQ(config.brand(), nullptr);
    EXPECT_EQ(config.defaultBrandLongName(), "Vantrel Pro Qor (Unbranded)");
    EXPECT_EQ(config.defaultBrandName(), "Vantrel Pro (Unbranded)");

    writeFile(installation.folder / "brand" / "brand.properties", "brandName=Acme\nbrandLongName=Acme Pro\n");
    ASSERT_NE(config.brand(), nullptr);
    EXPECT_EQ(config.brand()->brandLongName(), "Acme Pro");
    writeFile(installation.folder / "brand" / "brand.properties", "brandName=Other\nbrandLongName=Other\n");
    // Once found, the brand stays for the life of the object, so the changed file has no effect.
    EXPECT_EQ(config.brand()->brandLongName(), "Acme Pro");
}

TEST(TrayProperties, ReadFromTheProgramsFolderOnEveryUse) {
    TempFolder programFolder;
    // No tray.exe is created: the model works from the path's text, and just its folder matters
    // for finding tray.properties.
    const auto program = applicationFileModelFor(text(programFolder.path() / "tray.exe"));
    const TrayAutoUpgradeConfig upgrade(program);
    {
        StreamCapture output(std::cout);
        EXPECT_EQ(upgrade.trayApplicationFileName(), std::nullopt);
        // rfind with position 0 looks at the very start alone, so a result of 0 means the text
        // begins this way. Start and end are checked apart because what stands between the
        // parentheses varies.
        EXPECT_EQ(output.text().rfind("Could not read tray property file (", 0), 0u) << output.text();
        EXPECT_NE(output.text().find("). Defaults will be used\n"), std::string::npos);
    }
    // Covers a comment line, blanks around the equals sign and a reference to another entry, which
    // the reader replaces by that entry's value.
    writeFile(programFolder.path() / "tray.properties",
              "# launcher\ntray.application.filename = UiRunner.exe\nother=${tray.application.filename}\n");
    // The same object answered nullopt before the file existed, so it reads the file when asked
    // and not when built.
    EXPECT_EQ(upgrade.trayApplicationFileName(), "UiRunner.exe");
    const auto model = TrayPropertiesModel::create(*program, "tray.properties");
    EXPECT_EQ(model->property("other"), "UiRunner.exe");
    EXPECT_EQ(model->property("absent"), std::nullopt);
}

TEST(ApplicationFileModel, DescribesTheRunningProgram) {
    const auto model = ApplicationFileModel::create();
    wchar_t self[MAX_PATH * 4];
    // A null module means the running program itself. The buffer holds 1040 characters, as the
    // path of a build folder may exceed MAX_PATH.
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    EXPECT_EQ(model->filePath().toString(), toUtf8(self));
    // Ties the test to its program's name: it fails when the executable is called anything else.
    EXPECT_EQ(model->fileName(), "tray_test.exe");
    // The folder's text ends with a separator, so joining the two gives the full path again.
    EXPECT_EQ(model->folder().toString() + model->fileName(), toUtf8(self));
}

TEST(Utf8, ConvertsBothWaysAndRejectsBrokenText) {
    // The four characters take one, two, three and four bytes in UTF-8, ten in all. The last lies
    // beyond 16 bits and is a surrogate pair in Windows' wchar_t, so the wide text has five units.
    const std::wstring wide = L"a\u00fc\u20ac\U0001F600";
    const std::string narrow = "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(toUtf8(wide), narrow);
    EXPECT_EQ(fromUtf8(narrow), wide);
    // Surrogates are valid only as a pair: the first text ends after a high one, the second starts
    // with a low one.
    for (const std::wstring& bad : {std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0xDC00)) + L"x"}) {
        EXPECT_THROW(toUtf8(bad), std::range_error);
    }
    // In turn: a two-byte character cut short, an overlong form of "/", an encoded surrogate
    // (D800), a value just above the last code point 10FFFF, and a byte that does not occur in
    // UTF-8.
    for (const std::string& bad : {std::string("\xc3"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                                   std::string("\xf4\x90\x80\x80"), std::string("\xff")}) {
        try {
            fromUtf8(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), "bad conversion");
        }
    }
}

} // namespace
} // namespace tray
