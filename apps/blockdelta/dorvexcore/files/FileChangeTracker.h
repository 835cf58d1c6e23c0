#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dorvexcore/blocks/BlockProcessor.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace dorvexcore {

// Translates between a handle's changed-block bitmap and single files, through the NTFS
// views of the start and end shadow copies (either may be absent). Made for one call.
class FileChangeTracker {
 public:
  enum class Outcome { kDone, kSizeAnswered, kTooSmall, kNotFound };

  FileChangeTracker(BlockProcessor& engine, std::shared_ptr<ntfsparsercore::NtfsVolume> startView,
                    std::shared_ptr<ntfsparsercore::NtfsVolume> endView);
  virtual ~FileChangeTracker() = default;

  // The changed-block map of the file at `path` (one bit per file block). With no buffer,
  // *size becomes the map's byte count; with a smaller *size nothing is copied.
  Outcome MapFileChanges(const std::string& path, void* buffer, std::uint64_t* size);
  // Clears from the shared changed-block bitmap the blocks that lie wholly in the named
  // files' clusters and makes the new engine over it in `excluded`. Nothing is cleared when
  // a path is not found.
  Outcome Exclude(const std::vector<std::string>& paths, std::unique_ptr<BlockProcessor>& excluded);

 private:
  BlockProcessor& engine_;
  std::shared_ptr<ntfsparsercore::NtfsVolume> start_;
  std::shared_ptr<ntfsparsercore::NtfsVolume> end_;
};

}  // namespace dorvexcore
