#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfsparsercore/file/NtfsFile.h"

namespace ntfsparsercore {

class MftRecord;
class NtfsVolume;

// Finds a file by its path inside the volume: components separated by "/", starting with
// "/", in lower case. Nothing when it is not there; a path that names a directory, or runs
// on below a file, is reported.
std::unique_ptr<io::NtfsFile> OpenFileByPath(const std::shared_ptr<NtfsVolume>& volume, const std::string& path);

// Cuts `text` at each separator as a delimited stream read does: no empty last item.
std::vector<std::string> splitPath(const std::string& text, char separator);

// The record numbers of a directory's index entries, in index order.
std::vector<std::uint64_t> listDirectory(MftRecord& directory);

}  // namespace ntfsparsercore
