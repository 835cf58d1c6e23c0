// blockdelta_first_walk: what the first walks of a fresh process cost, against a plain read
// of the same blocks in the same process. A caller that starts a process per backup pays
// them every time; the benchmark's grids, which time warm rounds, never see them. Run by
// run-first-walk.sh beside this file:
//
//   blockdelta_first_walk.exe --prepare FOLDER
//   blockdelta_first_walk.exe --measure FOLDER [--kib 64] [--walks 5] [--tag TEXT]
//
// FOLDER holds the pair that make-first-walk-pair.sh writes (start.img, end.img, units.txt).
// --prepare writes beside them the volume that carries their diff area (volume.img, sparse)
// and the list that points the stand-in vssapi.dll at the pair (snapshots.txt).
//
// --measure, in a process that has done nothing else: loads the DLL; reads the changed
// blocks plainly (ReadFile of each block's offset from end.img, the device the walk reads,
// into one reused buffer); walks the pair `walks` times (Init, GetBlock to the end,
// FreeHandle); reads them plainly again. For each it prints the time of Init, of the first
// GetBlock (or ReadFile), of the whole walk (Init and FreeHandle apart), and the memory it
// touched: minor page faults (the pages the process touched for the first time, as Linux
// counts them; Wine's GetProcessMemoryInfo gives no fault count) and the change of the
// resident, peak resident and private bytes that GetProcessMemoryInfo gives. Every walk's
// blocks are checked against those units.txt implies. --tag names this run on the command
// line, so that the process finds its own Linux process under Wine.
//
// Columns: "first ms" the first GetBlock (ReadFile); "walk ms" every GetBlock up to the end
// (the plain read: open, every ReadFile, close); "faultsI" the faults in Init, "faultsW" in
// the walk and FreeHandle, "freshMiB" the latter in 4 KiB pages; "rssdMiB" and "privdMiB"
// the change of resident and private bytes over Init, walk and FreeHandle; "peakMiB" the
// peak resident bytes after it; "before/" and "after/" the plain read's time before and
// after the walks / this walk's time (above 1 the walk is the faster).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/dll/ImagePairShadowCopies.h"
#include "../tests/dll/LoadedLibrary.h"
#include "../tests/dll/NativeVssapi.h"
#include "LargeVolumeImages.h"
#include "diffarea/Generator.h"

namespace {

using blockdelta::testing::LoadedLibrary;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnit = 16384;
constexpr std::uint64_t kPage = 4096;
const char* const kIds[2] = {"7c0000f1-0001-4000-8000-000000000001", "7c0000f1-0001-4000-8000-000000000002"};

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// What units.txt says about each 16 KiB unit of the volume.
struct Units {
  std::uint64_t volumeSize = 0;
  std::set<std::uint64_t> listed, freeAtStart, freeAtEnd;

  bool Read(const std::string& path, std::uint64_t size) {
    volumeSize = size;
    std::ifstream in(path);
    std::string kind;
    std::uint64_t first = 0, end = 0;
    while (in >> kind >> first >> end) {
      auto& into = kind == "listed" ? listed : kind == "free-start" ? freeAtStart : freeAtEnd;
      for (std::uint64_t u = first; u < end; ++u) into.insert(u);
    }
    return !listed.empty();
  }

  // The changed blocks, as the diff area makes them: a unit is changed when the start store
  // saved it, or when it was free at the start and holds data at the end; a block is changed
  // when a changed unit overlaps it.
  std::vector<std::uint64_t> ChangedBlocks(std::uint64_t block) const {
    std::set<std::uint64_t> blocks;
    for (std::uint64_t u = 0; u * kUnit < volumeSize; ++u) {
      if (listed.count(u) || (freeAtStart.count(u) && !freeAtEnd.count(u))) {
        for (std::uint64_t j = u * kUnit / block; j * block < (u + 1) * kUnit; ++j) blocks.insert(j);
      }
    }
    return {blocks.begin(), blocks.end()};
  }

  diffarea::Scenario Scenario() const {
    const std::vector<std::uint64_t> free[2] = {{freeAtStart.begin(), freeAtStart.end()},
                                                {freeAtEnd.begin(), freeAtEnd.end()}};
    return blockdelta::testing::ListedUnitsScenario(volumeSize, kIds, 'f', {listed.begin(), listed.end()}, free);
  }
};

std::uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The stat file of this process's Linux process under Wine: the newest process whose command
// line carries `tag` (a first run that sets the stand-in vssapi.dll up and starts the program
// again carries it too, and is older). Empty outside Wine or without a tag.
std::string OwnLinuxStat(const std::string& tag) {
  if (tag.empty()) return "";
  std::string best;
  unsigned long long bestStart = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  do {
    const std::string name = found.cFileName;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline("Z:\\proc\\" + name + "\\cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(cmdline)), {});
    if (text.find(tag) == std::string::npos) continue;
    std::ifstream stat("Z:\\proc\\" + name + "\\stat");
    std::string line;
    std::getline(stat, line);
    // Field 22, the start time, counted after the command name in parentheses.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) start = std::stoull(field);
    }
    if (best.empty() || start > bestStart) {
      best = "Z:\\proc\\" + name + "\\stat";
      bestStart = start;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return best;
}

struct Memory {
  long long faults = -1;  // minor page faults so far; -1 when unknown
  std::uint64_t resident = 0, peakResident = 0, privateBytes = 0;
};

Memory Sample(const std::string& linuxStat) {
  Memory m;
  if (!linuxStat.empty()) {
    std::ifstream stat(linuxStat);
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i) {
      if (i == 10) m.faults = std::stoll(field);
    }
  }
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    m.resident = counters.WorkingSetSize;
    m.peakResident = counters.PeakWorkingSetSize;
    // The commit charge; Wine fills PagefileUsage (anonymous resident bytes) and leaves
    // PrivateUsage, its copy on Windows, at 0.
    m.privateBytes = counters.PagefileUsage;
  }
  return m;
}

// One row of the report: a plain read or a walk.
struct Row {
  std::string name;
  double initMs = -1, firstMs = 0, walkMs = 0, freeMs = -1;
  std::uint64_t blocks = 0;
  bool ok = false;
  Memory before, afterInit, after;
};

Row PlainRead(const std::string& name, const std::string& device, const std::vector<std::uint64_t>& blocks,
              std::uint64_t block, std::vector<std::uint8_t>& buffer, const std::string& linuxStat) {
  Row row;
  row.name = name;
  row.before = row.afterInit = Sample(linuxStat);
  const auto t0 = Clock::now();
  HANDLE file = CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  row.ok = file != INVALID_HANDLE_VALUE;
  for (std::size_t i = 0; row.ok && i < blocks.size(); ++i) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(blocks[i] * block);
    at.OffsetHigh = static_cast<DWORD>((blocks[i] * block) >> 32);
    DWORD got = 0;
    row.ok = ReadFile(file, buffer.data(), static_cast<DWORD>(block), &got, &at) && got == block;
    if (i == 0) row.firstMs = MsSince(t0);
    row.blocks += row.ok;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  row.walkMs = MsSince(t0);
  row.after = Sample(linuxStat);
  return row;
}

Row Walk(const std::string& name, const LoadedLibrary& dll, const std::string& volume,
         const std::vector<std::uint64_t>& expected, std::uint64_t block, std::vector<std::uint8_t>& buffer,
         std::vector<std::uint64_t>& handedOut, const std::string& linuxStat) {
  Row row;
  row.name = name;
  handedOut.clear();
  row.before = Sample(linuxStat);
  auto t0 = Clock::now();
  void* handle = nullptr;
  const int init = dll.Init(&handle, volume.c_str(), kIds[0], kIds[1], block, BLOCKDELTA_EXTENDED_ERRORS_FLAG);
  row.initMs = MsSince(t0);
  row.afterInit = Sample(linuxStat);
  if (init != 0) return row;
  t0 = Clock::now();
  int result = 0;
  for (bool first = true;; first = false) {
    std::uint64_t size = block, index = 0;
    result = dll.GetBlock(handle, buffer.data(), &size, &index, 0);
    if (first) row.firstMs = MsSince(t0);
    if (result != 0) break;
    handedOut.push_back(index);
  }
  row.walkMs = MsSince(t0);
  t0 = Clock::now();
  dll.FreeHandle(handle);
  row.freeMs = MsSince(t0);
  row.after = Sample(linuxStat);
  row.blocks = handedOut.size();
  row.ok = result == 2 && handedOut == expected;
  return row;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Prepare(const std::string& folder) {
  Units units;
  const std::uint64_t size = FileSize(folder + "end.img");
  if (size == 0 || size != FileSize(folder + "start.img") || !units.Read(folder + "units.txt", size)) {
    std::fprintf(stderr, "no pair in %s: run make-first-walk-pair.sh first\n", folder.c_str());
    return 2;
  }
  if (!blockdelta::bench::SparseFile(folder + "volume.img", size, blockdelta::bench::DiffAreaHead(units.Scenario()))) {
    std::fprintf(stderr, "cannot write %svolume.img\n", folder.c_str());
    return 2;
  }
  std::ofstream list(folder + "snapshots.txt");
  const auto scenario = units.Scenario();
  for (int i = 0; i < 2; ++i) {
    list << '{' << kIds[i] << "} {" << diffarea::GuidText(scenario.stores[i].shadowCopySetId) << "} " << folder
         << (i == 0 ? "start.img" : "end.img") << "\n";
  }
  return list ? 0 : 2;
}

int Measure(const std::string& folder, std::uint64_t kib, int walks, const std::string& tag) {
  const std::uint64_t block = kib * 1024;
  const std::string device = folder + "end.img", volume = folder + "volume.img";
  Units units;
  if (!units.Read(folder + "units.txt", FileSize(device)) || FileSize(volume) == 0) {
    std::fprintf(stderr, "no prepared pair in %s\n", folder.c_str());
    return 2;
  }
  SetEnvironmentVariableA("FAKE_VSS_SNAPSHOTS", (folder + "snapshots.txt").c_str());
  const std::vector<std::uint64_t> expected = units.ChangedBlocks(block);
  // The caller's own memory is all in place before anything is timed: the buffer is touched,
  // and every list has room for what it will hold.
  std::vector<std::uint8_t> buffer(block, 1);
  std::vector<std::uint64_t> handedOut;
  handedOut.reserve(expected.size() + 1);
  std::vector<Row> rows;
  rows.reserve(walks + 3);
  const std::string linuxStat = OwnLinuxStat(tag);

  Row load;
  load.name = "LoadLibrary";
  load.before = load.afterInit = Sample(linuxStat);
  const auto t0 = Clock::now();
  LoadedLibrary dll;
  load.ok = dll.Load();
  load.walkMs = MsSince(t0);
  load.after = Sample(linuxStat);
  if (!load.ok) {
    std::fprintf(stderr, "blockdelta.dll not found beside the program\n");
    return 2;
  }

  rows.push_back(PlainRead("plain before", device, expected, block, buffer, linuxStat));
  for (int w = 1; w <= walks; ++w) {
    rows.push_back(Walk("walk " + std::to_string(w), dll, volume, expected, block, buffer, handedOut, linuxStat));
  }
  rows.push_back(PlainRead("plain after", device, expected, block, buffer, linuxStat));

  std::printf("%llu KiB blocks, %zu changed; LoadLibrary %.1f ms, %lld faults\n", static_cast<unsigned long long>(kib),
              expected.size(), load.walkMs, load.after.faults - load.before.faults);
  std::printf("%-12s %8s %8s %8s %7s %6s %7s %7s %8s %8s %8s %8s %7s %7s\n", "", "Init ms", "first ms", "walk ms",
              "free ms", "blocks", "faultsI", "faultsW", "freshMiB", "rssdMiB", "privdMiB", "peakMiB", "before/",
              "after/");
  const double plainBefore = rows.front().walkMs, plainAfter = rows.back().walkMs;
  int status = 0;
  std::vector<double> walkMs;
  for (const Row& row : rows) {
    const bool walk = row.initMs >= 0;
    if (walk) walkMs.push_back(row.walkMs);
    const long long initFaults = row.afterInit.faults - row.before.faults;
    const long long walkFaults = row.after.faults - row.afterInit.faults;
    const auto mib = [](double bytes) { return bytes / (1024.0 * 1024.0); };
    char init[16] = "-", free[16] = "-", ratios[32] = "";
    if (walk) {
      std::snprintf(init, sizeof init, "%.2f", row.initMs);
      std::snprintf(free, sizeof free, "%.2f", row.freeMs);
      std::snprintf(ratios, sizeof ratios, "%7.2f %7.2f", plainBefore / row.walkMs, plainAfter / row.walkMs);
    }
    std::printf("%-12s %8s %8.2f %8.2f %7s %6llu %7lld %7lld %8.2f %8.2f %8.2f %8.1f %s%s\n", row.name.c_str(), init,
                row.firstMs, row.walkMs, free, static_cast<unsigned long long>(row.blocks), initFaults, walkFaults,
                mib(static_cast<double>(walkFaults * kPage)),
                mib(static_cast<double>(row.after.resident) - static_cast<double>(row.before.resident)),
                mib(static_cast<double>(row.after.privateBytes) - static_cast<double>(row.before.privateBytes)),
                mib(static_cast<double>(row.after.peakResident)), ratios, row.ok ? "" : "  FAILED");
    if (!row.ok) status = 1;
  }
  const double median = Median(walkMs);
  std::printf("plain before / walk: first %.2f, median of %d %.2f; plain after / walk: first %.2f, median %.2f\n",
              plainBefore / walkMs.front(), walks, plainBefore / median, plainAfter / walkMs.front(),
              plainAfter / median);
  // Each message once, with how often it was queued.
  std::vector<std::pair<std::string, int>> messages;
  for (auto e = dll.NextError(); e.first != 0; e = dll.NextError()) {
    const std::string text = std::to_string(e.first) + " " + e.second;
    auto known = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.first == text; });
    if (known == messages.end()) messages.emplace_back(text, 1);
    else ++known->second;
  }
  for (const auto& [text, count] : messages) std::printf("  queued %dx: %s\n", count, text.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int relaunched = blockdelta::testing::RunWithVssapiBesideTheProgram(); relaunched >= 0) {
    return relaunched;
  }
  std::string mode, folder, tag;
  std::uint64_t kib = 64;
  int walks = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--prepare" || option == "--measure") {
      mode = option;
      folder = value.back() == '\\' ? value : value + "\\";
    } else if (option == "--kib") {
      kib = std::stoull(value);
    } else if (option == "--walks") {
      walks = std::max(1, std::stoi(value));
    } else if (option == "--tag") {
      tag = value;
    }
  }
  if (mode == "--prepare") return Prepare(folder);
  if (mode == "--measure") return Measure(folder, kib, walks, tag);
  std::fprintf(stderr, "usage: blockdelta_first_walk.exe --prepare FOLDER | --measure FOLDER [--kib 64] [--walks 5]\n");
  return 2;
}
