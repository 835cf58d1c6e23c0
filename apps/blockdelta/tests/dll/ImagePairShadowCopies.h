// The NTFS image pair beside a test program (images\start.img and images\end.img) offered as two
// shadow copies of one volume: the volume with its diff area and the list that points the
// stand-in vssapi.dll at the pair, in a work folder of the test process's own, since test cases
// may run in parallel processes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diffarea/Generator.h"

namespace blockdelta::testing {

// The whole of an image file (or any file) beside the test program.
inline std::vector<std::uint8_t> ReadImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Two shadow copies of a volume of `size` bytes, the start store listing `listed` (16 KiB
// units, ascending); `freeUnits[i]`, where given, are the units free when store i was taken
// (none otherwise). `tag` tells the identifiers of one program's stores from another's.
inline diffarea::Scenario ListedUnitsScenario(std::uint64_t size, const char* const shadowCopyIds[2], char tag,
                                              const std::vector<std::uint64_t>& listed,
                                              const std::vector<std::uint64_t> (&freeUnits)[2] = {}) {
  constexpr std::uint64_t kUnit = 16384;
  diffarea::Scenario scenario;
  scenario.volumeSize = size;
  scenario.volumeGuid = diffarea::GuidFromText(std::string("7c0000aa-0001-4000-8000-0000000000") + tag + 'a');
  scenario.storageGuid = scenario.volumeGuid;
  for (int i = 0; i < 2; ++i) {
    diffarea::Store store;
    store.storeGuid = diffarea::GuidFromText(std::string("7c000003-0001-4000-8000-0000000000") + tag + char('1' + i));
    store.shadowCopyId = diffarea::GuidFromText(shadowCopyIds[i]);
    store.shadowCopySetId =
        diffarea::GuidFromText(std::string("7c000002-0001-4000-8000-0000000000") + tag + char('1' + i));
    store.sequenceKey = i + 1;
    store.creationTime = 0x01da000000000000ull + i;
    store.currentBitmap.assign(size / (kUnit * 8), 0);
    for (auto u : freeUnits[i]) {
      store.currentBitmap[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
    }
    scenario.stores.push_back(store);
  }
  for (auto u : listed) {
    diffarea::BlockListEntry entry;
    entry.volumeOffset = u * kUnit;
    entry.relativeOffset = (scenario.stores[0].blockList.size() + 1) * kUnit;
    scenario.stores[0].blockList.push_back(entry);
  }
  return scenario;
}

class ImagePairShadowCopies {
 public:
  // The scenario's first store is the start image's shadow copy, its second the end image's.
  bool Write(const diffarea::Scenario& scenario, const std::string& programFolder, const std::string& workName,
             const char* const shadowCopyIds[2]) {
    work_ = programFolder + workName + "-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(work_.c_str(), nullptr);
    if (!diffarea::WriteFile(VolumePath(), diffarea::Build(scenario).volume)) return false;
    std::ofstream list(ListPath());
    for (int i = 0; i < 2; ++i) {
      list << '{' << shadowCopyIds[i] << "} {" << diffarea::GuidText(scenario.stores[i].shadowCopySetId) << "} "
           << programFolder << "images\\" << (i == 0 ? "start.img" : "end.img") << "\n";
    }
    list.close();
    SetEnvironmentVariableA("FAKE_VSS_SNAPSHOTS", ListPath().c_str());
    return true;
  }

  void Remove() {
    DeleteFileA(VolumePath().c_str());
    DeleteFileA(ListPath().c_str());
    RemoveDirectoryA(work_.c_str());
  }

  // The work folder, ending in a backslash.
  const std::string& Folder() const { return work_; }
  std::string VolumePath() const { return work_ + "volume.img"; }

 private:
  std::string ListPath() const { return work_ + "snapshots.txt"; }

  std::string work_;
};

}  // namespace blockdelta::testing
