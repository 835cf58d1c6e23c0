// Finding the Java runtime under the installation's "zvjre" folder and the jars of the
// lib folder. Paths are UTF-16; failures are thrown as texts (std::string, UTF-8), which
// the caller logs.
#pragma once

#include <string>
#include <vector>

namespace agentsvc {

bool isDirectory(const std::wstring& path);

// The names of the sub-folders of `folder` that match the wildcard `pattern`, sorted
// by code unit (byte-wise for the ASCII names of runtimes).
std::vector<std::wstring> listSubdirectories(const std::wstring& folder, const std::wstring& pattern);

// The runtime folder: the last "jre*" folder (in that order) of workingFolder\zvjre.
std::wstring findJreHome(const std::wstring& workingFolder);

// The names of the files (not folders) that match `pattern` (a full wildcard path);
// none when nothing matches. Other failures throw a text.
std::vector<std::wstring> listFiles(const std::wstring& pattern);

}  // namespace agentsvc
