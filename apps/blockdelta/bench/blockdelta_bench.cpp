// blockdelta_bench: how fast the DLL hands out changed blocks, against a plain read of the
// same blocks from the same images in the same run. Run by hand under Wine (run-bench.sh
// beside this file starts a Wine session for it):
//
//   blockdelta_bench.exe [--work FOLDER] [--gib 4,32] [--percent 1,10,100] [--kib 4,16,64,128]
//                        [--compare 0,1] [--rounds 2]
//
// For each volume size it makes a start and an end image as sparse files; the end image
// differs from the start only in an 8-byte mark at the start of every MiB, so that a compare
// walk has blocks to skip and blocks to hand out. For each share of changed data it writes a
// diff area whose start store lists the changed units (they come in runs, as files do), so
// every changed block may be compared.
//
// For each block size, with and without compare, it times Init + GetDiffBitmap and, apart
// from them, the walk: GetBlock until the end. The plain read is a ReadFile of every block
// the bitmap marks, from the end image, and with compare from the start image too (a
// compare walk reads both). A first pass of each side (the walk's first) fills the page
// cache; then each side is timed `rounds` times (short cells more often), alternately, and
// its best time counts. Cells whose first passes take over 20 s count those instead. The
// ratio is plain time / walk time: above 1 the walk is the faster. The images are deleted
// at the end.
//
// Warm rounds hide what the first walk of a process pays for its fresh memory, and a caller
// that starts a process per backup pays it every time. So each cell also runs the walk once
// in a fresh process of its own, which does nothing before it but load the DLL (the program
// itself, started with --first-walk VOLUME), once the page cache holds the images: "1st s"
// is that walk's time and "1st ratio" the cell's plain time / that walk's time.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/dll/LoadedLibrary.h"
#include "../tests/dll/NativeVssapi.h"
#include "LargeVolumeImages.h"
#include "diffarea/Generator.h"

namespace {

using blockdelta::bench::DiffAreaHead;
using blockdelta::bench::SparseFile;
using blockdelta::testing::LoadedLibrary;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnit = 16384;
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
const char* const kStartId = "7c0000be-0001-4000-8000-000000000001";
const char* const kEndId = "7c0000be-0001-4000-8000-000000000002";

std::vector<std::uint64_t> List(const std::string& text) {
  std::vector<std::uint64_t> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoull(item));
  return values;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Units changed in runs of 1 to 256 units until `percent` of the volume is covered.
std::vector<bool> ChangedUnits(std::uint64_t units, std::uint64_t percent) {
  std::vector<bool> changed(units, percent >= 100);
  if (percent >= 100) return changed;
  std::mt19937_64 random(units * 131 + percent);
  std::uint64_t marked = 0;
  const std::uint64_t goal = units * percent / 100;
  while (marked < goal) {
    const std::uint64_t length = 1 + random() % 256, start = random() % units;
    for (std::uint64_t u = start; u < std::min(units, start + length) && marked < goal; ++u) {
      if (!changed[u]) {
        changed[u] = true;
        ++marked;
      }
    }
  }
  return changed;
}

// The start store lists every changed unit (so each may be compared); both stores' bitmaps
// are clear.
std::vector<std::uint8_t> DiffAreaImage(std::uint64_t volumeSize, const std::vector<bool>& changed) {
  diffarea::Scenario scenario;
  scenario.volumeSize = volumeSize;
  scenario.volumeGuid = diffarea::GuidFromText("7c0000be-00aa-4000-8000-0000000000aa");
  scenario.storageGuid = scenario.volumeGuid;
  const char* ids[2] = {kStartId, kEndId};
  for (int i = 0; i < 2; ++i) {
    diffarea::Store store;
    store.storeGuid = diffarea::GuidFromText(std::string("7c0000be-0003-4000-8000-00000000000") + char('1' + i));
    store.shadowCopyId = diffarea::GuidFromText(ids[i]);
    store.shadowCopySetId = diffarea::GuidFromText(std::string("7c0000be-0002-4000-8000-00000000000") + char('1' + i));
    store.sequenceKey = i + 1;
    store.currentBitmap.assign(volumeSize / (kUnit * 8), 0);
    scenario.stores.push_back(store);
  }
  for (std::uint64_t u = 0; u < changed.size(); ++u) {
    if (!changed[u]) continue;
    diffarea::BlockListEntry entry;
    entry.volumeOffset = u * kUnit;
    entry.relativeOffset = (u + 1) * kUnit;
    scenario.stores[0].blockList.push_back(entry);
  }
  return DiffAreaHead(scenario);
}

bool Marked(const std::vector<std::uint8_t>& bitmap, std::uint64_t j) { return (bitmap[j / 8] >> (j % 8)) & 1; }

struct Run {
  std::uint64_t blocks = 0;  // handed out by the walk, or read by the plain side
  double seconds = 0;        // the walk alone, or the plain read
  double initSeconds = 0;    // Init + GetDiffBitmap
  std::vector<std::uint8_t> bitmap;
  bool ok = false;
};

Run Library(const LoadedLibrary& dll, const std::string& volume, std::uint64_t block, bool compare) {
  Run run;
  std::vector<std::uint8_t> buffer(block);
  auto t0 = Clock::now();
  void* handle = nullptr;
  if (dll.Init(&handle, volume.c_str(), kStartId, kEndId, block, BLOCKDELTA_EXTENDED_ERRORS_FLAG) != 0) return run;
  std::uint64_t size = 0;
  dll.GetDiffBitmap(handle, nullptr, &size);
  run.bitmap.resize(size);
  dll.GetDiffBitmap(handle, run.bitmap.data(), &size);
  run.initSeconds = Since(t0);
  t0 = Clock::now();
  int result;
  for (;;) {
    std::uint64_t n = block, index = 0;
    result = dll.GetBlock(handle, buffer.data(), &n, &index, compare ? 1 : 0);
    if (result != 0) break;
    ++run.blocks;
  }
  run.seconds = Since(t0);
  dll.FreeHandle(handle);
  run.ok = result == 2;
  return run;
}

Run PlainRead(const std::vector<std::string>& images, const std::vector<std::uint8_t>& bitmap, std::uint64_t block,
              std::uint64_t volumeSize) {
  Run run;
  std::vector<std::uint8_t> buffer(block);
  const auto t0 = Clock::now();
  std::vector<HANDLE> files;
  for (const auto& image : images) {
    files.push_back(CreateFileA(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (files.back() == INVALID_HANDLE_VALUE) return run;
  }
  run.ok = true;
  for (std::uint64_t j = 0; j < bitmap.size() * 8 && j * block < volumeSize; ++j) {
    if (!Marked(bitmap, j)) continue;
    for (HANDLE file : files) {
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(j * block);
      at.OffsetHigh = static_cast<DWORD>((j * block) >> 32);
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min(block, volumeSize - j * block));
      run.ok = run.ok && ReadFile(file, buffer.data(), want, &got, &at) && got == want;
    }
    ++run.blocks;
  }
  for (HANDLE file : files) CloseHandle(file);
  run.seconds = Since(t0);
  return run;
}

// The walk of Library() as the first thing a fresh process does after loading the DLL.
Run FirstWalkOfAProcess(const std::string& volume, std::uint64_t kib, std::uint64_t compare) {
  Run run;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  char program[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string commandLine = "\"" + std::string(program, n) + "\" --first-walk \"" + volume + "\" --kib " +
                            std::to_string(kib) + " --compare " + std::to_string(compare);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const bool started =
      CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  std::string out;
  char chunk[256];
  DWORD got = 0;
  while (started && ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  CloseHandle(readEnd);
  if (!started) return run;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  int ok = 0;
  unsigned long long blocks = 0;
  if (std::sscanf(out.c_str(), "%d %llu %lf", &ok, &blocks, &run.seconds) == 3) {
    run.ok = ok != 0;
    run.blocks = blocks;
  }
  return run;
}

// Blocks a compare walk must hand out: the changed ones that hold a mark.
std::uint64_t MarkedChanged(const std::vector<std::uint8_t>& bitmap, std::uint64_t block, std::uint64_t volumeSize) {
  std::uint64_t n = 0;
  for (std::uint64_t j = 0; j < bitmap.size() * 8 && j * block < volumeSize; ++j) {
    n += Marked(bitmap, j) && (j * block) % kMiB == 0;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int relaunched = blockdelta::testing::RunWithVssapiBesideTheProgram(); relaunched >= 0) {
    return relaunched;
  }
  std::string work = blockdelta::testing::ProgramFolder();
  std::vector<std::uint64_t> gib{4, 32}, percents{1, 10, 100}, kib{4, 16, 64, 128}, compares{0, 1};
  int rounds = 2;
  std::string firstWalkOf;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--first-walk") firstWalkOf = value;
    else if (option == "--work") work = value.back() == '\\' ? value : value + "\\";
    else if (option == "--gib") gib = List(value);
    else if (option == "--percent") percents = List(value);
    else if (option == "--kib") kib = List(value);
    else if (option == "--compare") compares = List(value);
    else if (option == "--rounds") rounds = std::max(1, std::stoi(value));
  }
  LoadedLibrary dll;
  if (!dll.Load()) {
    std::fprintf(stderr, "blockdelta.dll not found beside the program\n");
    return 2;
  }
  if (!firstWalkOf.empty()) {
    const Run run = Library(dll, firstWalkOf, kib.front() * 1024, compares.front() != 0);
    std::printf("%d %llu %.9f\n", run.ok, static_cast<unsigned long long>(run.blocks), run.seconds);
    return 0;
  }
  const std::string start = work + "bench-start.img", end = work + "bench-end.img", volume = work + "bench-volume.img",
                    list = work + "bench-snapshots.txt";
  {
    FILE* out = std::fopen(list.c_str(), "w");
    std::fprintf(out, "{%s} {7c0000be-0002-4000-8000-000000000001} %s\n{%s} {7c0000be-0002-4000-8000-000000000002} %s\n",
                 kStartId, start.c_str(), kEndId, end.c_str());
    std::fclose(out);
  }
  SetEnvironmentVariableA("FAKE_VSS_SNAPSHOTS", list.c_str());
  std::printf("%6s %7s %5s %3s %9s %9s %8s %8s %8s %9s %9s %6s %8s %9s\n", "volume", "changed", "block", "cmp",
              "changed", "handed", "Init s", "walk s", "plain s", "walk MB/s", "plain MB/s", "ratio", "1st s",
              "1st ratio");
  int status = 0;
  for (const auto g : gib) {
    const std::uint64_t size = g * kGiB;
    if (!SparseFile(start, size) || !SparseFile(end, size, {}, true)) {
      std::fprintf(stderr, "cannot make the %llu GiB images in %s\n", static_cast<unsigned long long>(g), work.c_str());
      status = 2;
      break;
    }
    for (const auto percent : percents) {
      const auto changed = ChangedUnits(size / kUnit, percent);
      if (!SparseFile(volume, size, DiffAreaImage(size, changed))) {
        status = 2;
        break;
      }
      for (const auto k : kib) {
        for (const auto compare : compares) {
          const std::uint64_t block = k * 1024;
          std::vector<std::string> images{end};
          if (compare) images.push_back(start);
          Run library = Library(dll, volume, block, compare != 0);
          Run plain = PlainRead(images, library.bitmap, block, size);
          // Short cells get more rounds, up to ten, until a second of timed passes: their
          // best time is otherwise at the mercy of whatever else the machine runs. In cells
          // whose first passes took more than 20 seconds the first passes count: the page
          // cache cannot hold what they read, and the walk, which went first, paid for
          // bringing it in.
          const bool longCell = library.seconds + plain.seconds > 20;
          double timed = 0;
          for (int round = 0; !longCell && (round < rounds || (round < 10 && timed < 1.0)) && library.ok && plain.ok;
               ++round) {
            const Run p = PlainRead(images, library.bitmap, block, size);
            const Run l = Library(dll, volume, block, compare != 0);
            timed += p.seconds + l.seconds;
            if (round == 0 || l.seconds < library.seconds) library = l;
            if (round == 0 || p.seconds < plain.seconds) plain = p;
          }
          const Run first = library.ok && plain.ok ? FirstWalkOfAProcess(volume, k, compare) : Run{};
          const std::uint64_t expected = compare ? MarkedChanged(library.bitmap, block, size) : plain.blocks;
          if (!library.ok || !plain.ok || library.blocks != expected || !first.ok || first.blocks != expected) {
            std::printf("%4lluGiB %6llu%% %4lluK %3d  failed (library %d, %llu blocks; plain %d, %llu blocks; first "
                        "walk %d, %llu blocks; %llu expected)\n",
                        static_cast<unsigned long long>(g), static_cast<unsigned long long>(percent),
                        static_cast<unsigned long long>(k), static_cast<int>(compare), library.ok,
                        static_cast<unsigned long long>(library.blocks), plain.ok,
                        static_cast<unsigned long long>(plain.blocks), first.ok,
                        static_cast<unsigned long long>(first.blocks), static_cast<unsigned long long>(expected));
            for (auto e = dll.NextError(); e.first != 0; e = dll.NextError()) std::printf("  %u %s\n", e.first, e.second.c_str());
            status = 1;
            continue;
          }
          const double mb = static_cast<double>(plain.blocks * block * images.size()) / 1e6;
          std::printf("%4lluGiB %6llu%% %4lluK %3d %9llu %9llu %8.3f %8.3f %8.3f %9.0f %9.0f %6.2f %8.3f %9.2f\n",
                      static_cast<unsigned long long>(g), static_cast<unsigned long long>(percent),
                      static_cast<unsigned long long>(k), static_cast<int>(compare),
                      static_cast<unsigned long long>(plain.blocks), static_cast<unsigned long long>(library.blocks),
                      library.initSeconds, library.seconds, plain.seconds, mb / library.seconds, mb / plain.seconds,
                      plain.seconds / library.seconds, first.seconds, plain.seconds / first.seconds);
          std::fflush(stdout);
          while (dll.NextError().first != 0) {
          }
        }
      }
    }
    if (status == 2) break;
  }
  DeleteFileA(start.c_str());
  DeleteFileA(end.c_str());
  DeleteFileA(volume.c_str());
  DeleteFileA(list.c_str());
  return status;
}
