#pragma once

#include <Poco/Path.h>

namespace tray {

// The last folder, in POCO's sorted directory order, whose base name matches "jre.*".
// Raises std::runtime_error "No JRE Path found in <folder>" when there is none; an error
// of the listing itself passes unchanged.
Poco::Path findJreFolder(const Poco::Path& folder);

// findJreFolder(<installation folder>/zvjre) joined with bin/javaw.exe.
Poco::Path javawPathFor(const Poco::Path& installFolder);

// <folder>/<relative>, whether or not the folder's text ends with a separator.
Poco::Path joinPath(const Poco::Path& folder, const std::string& relative);

} // namespace tray
