/*
 * Answers questions about files by looking up their paths in the NTFS views and combining their
 * cluster runs with the engine's changed-block bitmap. MapFileChanges goes from volume blocks to
 * the blocks of one file; Exclude goes the other way and clears volume blocks that files fill.
 * Both take a file's facts from LayoutAt and leave the bit arithmetic to the functions in the
 * files namespace.
 */
#include "dorvexcore/files/FileChangeTracker.h"

#include <cstring>
#include <optional>
#include <utility>

#include "dorvexcore/files/FileChangesMap.h"
#include "ntfsparsercore/index/PathLookup.h"

namespace dorvexcore {

namespace {

std::optional<files::FileLayout> LayoutAt(const std::shared_ptr<ntfsparsercore::NtfsVolume>& view,
                                          const std::string& path) {
  if (!view) {
    return std::nullopt;
  }
  auto file = ntfsparsercore::OpenFileByPath(view, path);
  if (!file) {
    return std::nullopt;
  }
  files::FileLayout layout;
  layout.size = file->size();
  layout.resident = file->isResident();
  layout.compressed = file->isCompressed();
  layout.sparse = file->isSparse();
  // A resident file keeps its data in its MFT record, so it has no clusters and its run list stays
  // empty; Exclude then clears nothing for it.
  if (!layout.resident) {
    layout.runs = file->runs();
  }
  return layout;
}

}  // namespace

FileChangeTracker::FileChangeTracker(BlockProcessor& engine, std::shared_ptr<ntfsparsercore::NtfsVolume> startView,
                                     std::shared_ptr<ntfsparsercore::NtfsVolume> endView)
    : engine_(engine), start_(std::move(startView)), end_(std::move(endView)) {}

FileChangeTracker::Outcome FileChangeTracker::MapFileChanges(const std::string& path, void* buffer,
                                                             std::uint64_t* size) {
  if (!end_) {
    return Outcome::kNotFound;
  }
  // Both look-ups run whatever the first gives, so each queues its own reports.
  const auto endFile = LayoutAt(end_, path);
  const auto startFile = LayoutAt(start_, path);
  const auto diff = engine_.DiffBitmap();
  // A missing start file is no failure: files::MapFileChanges then sets every bit, as for a new
  // file.
  if (!endFile || !diff) {
    return Outcome::kNotFound;
  }
  const std::uint64_t blockSize = engine_.BlockSize();
  const std::uint64_t bytes = files::FileMapBytes(endFile->size, blockSize);
  if (buffer == nullptr) {
    *size = bytes;
    return Outcome::kSizeAnswered;
  }
  if (*size < bytes) {
    return Outcome::kTooSmall;
  }
  // The map is only built once the caller has shown a buffer as large as it.
  const auto map = files::MapFileChanges(*endFile, startFile, *diff, blockSize, end_->bytesPerCluster());
  if (!map.empty()) {
    std::memcpy(buffer, map.data(), map.size());
  }
  return Outcome::kDone;
}

FileChangeTracker::Outcome FileChangeTracker::Exclude(const std::vector<std::string>& paths,
                                                      std::unique_ptr<BlockProcessor>& excluded) {
  if (!end_) {
    return Outcome::kNotFound;
  }
  std::vector<files::DataRun> runs;
  for (const std::string& path : paths) {
    const auto file = LayoutAt(end_, path);
    if (!file) {
      return Outcome::kNotFound;
    }
    // The runs of all files form one list, so ExcludeRuns can join neighbours: runs of 32768 bytes
    // at 65536 and 98304, from two files, together clear the 65536-byte block 1, which neither
    // fills alone.
    runs.insert(runs.end(), file->runs.begin(), file->runs.end());
  }
  auto engine = std::make_unique<BlockProcessor>(engine_);
  if (const auto diff = engine->DiffBitmap()) {
    files::ExcludeRuns(std::move(runs), *diff, engine->BlockSize());
  }
  excluded = std::move(engine);
  return Outcome::kDone;
}

}  // namespace dorvexcore
