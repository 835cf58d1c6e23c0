// The NTFS image pair beside a test program (images\start.img and images\end.img) offered as two
// shadow copies of one volume: the volume with its diff area and the list that points the
// stand-in vssapi.dll at the pair, in a work folder of the test process's own, since test cases
// may run in parallel processes.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>

#include "diffarea/Generator.h"

namespace blockdelta::testing {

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
