// Finding the Java runtime under the installation's "zvjre" folder and the jars of the
// lib folder. Failures are thrown as texts (std::string), which the caller logs.
#pragma once

#include <string>
#include <vector>

namespace agentsvc {

bool isDirectory(const std::string& path);

// The names of the sub-folders of `folder` that match the wildcard `pattern`, sorted
// byte-wise.
std::vector<std::string> listSubdirectories(const std::string& folder, const std::string& pattern);

// The runtime folder: the last "jre*" folder (in byte order) of workingFolder\zvjre.
std::string findJreHome(const std::string& workingFolder);

// The names of the files (not folders) that match `pattern` (a full wildcard path);
// none when nothing matches. Other failures throw a text.
std::vector<std::string> listFiles(const std::string& pattern);

}  // namespace agentsvc
