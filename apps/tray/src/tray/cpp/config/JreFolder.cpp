/*
 * Builds paths below the installation folder and finds the bundled Java runtime by listing a
 * folder, so the runtime's exact folder name need not be known.
 */
#include "config/JreFolder.h"

#include <Poco/File.h>
#include <Poco/SortedDirectoryIterator.h>

#include <boost/format.hpp>

#include <optional>
#include <regex>
#include <stdexcept>

namespace tray {

Poco::Path joinPath(const Poco::Path& folder, const std::string& relative) {
    Poco::Path joined(folder);
    // "C:\Qor" parses with "Qor" as a file name; this makes it a folder, so that joining "lib"
    // gives "C:\Qor\lib".
    joined.makeDirectory();
    joined.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    return joined;
}

Poco::Path findJreFolder(const Poco::Path& folder) {
    static const std::regex jreName("jre.*", std::regex::ECMAScript);
    std::optional<Poco::Path> chosen;
    const Poco::SortedDirectoryIterator end;
    for (Poco::SortedDirectoryIterator entry(folder); entry != end; ++entry) {
        // The folder test keeps out a file such as jre.zip, whose base name "jre" would match.
        // Each match replaces the one before: of jre17 and jre21, jre21 remains.
        if (entry->isDirectory() && std::regex_match(entry.path().getBaseName(), jreName)) {
            chosen = entry.path();
        }
    }
    if (!chosen) {
        throw std::runtime_error((boost::format("No JRE Path found in %1%") % folder.toString()).str());
    }
    return *chosen;
}

Poco::Path javawPathFor(const Poco::Path& installFolder) {
    return joinPath(findJreFolder(joinPath(installFolder, "zvjre")), "bin/javaw.exe");
}

} // namespace tray
