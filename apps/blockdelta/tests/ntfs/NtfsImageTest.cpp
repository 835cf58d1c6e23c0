// Images made by ntfs-3g's own tools (make-ntfs-images.sh, at build time) read back through
// the reader: files found by path and their bytes compared with the files copied in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/index/PathLookup.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/MftTable.h"
#include "ntfsparsercore/volume/NtfsVolume.h"
#include "tests/ntfs/NtfsFixtures.h"

namespace {

using ntfsparsercore::ErrorQueue;
using ntfsparsercore::NtfsVolume;
using ntfsparsercore::OpenFileByPath;
using ntfstest::Drain;
using ntfstest::DrainUnexpected;

const std::string kImages = NTFS_TEST_IMAGES;

// A file that can't be opened gives an empty vector, which shows up as a size mismatch in the
// caller.
std::vector<std::uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<NtfsVolume> Open(const std::string& image) {
  ntfsparsercore::io::SourceFactory factory;
  return ntfsparsercore::OpenNtfsVolume(factory.open(kImages + "/" + image), 52428800);
}

// Reads the whole file in pieces of `piece` bytes, so pieces start inside runs and units.
std::vector<std::uint8_t> ReadAll(ntfsparsercore::io::NtfsFile& file, std::uint64_t piece) {
  // The last piece is cut to what remains: 100000 bytes in pieces of 7777 are twelve full reads
  // and one of 6676. A short read is reported with its offset, and the loop goes on, since a fatal
  // assertion can't be used in a function that returns a value.
  std::vector<std::uint8_t> bytes(file.size());
  for (std::uint64_t at = 0; at < bytes.size(); at += piece) {
    const std::uint64_t n = std::min<std::uint64_t>(piece, bytes.size() - at);
    EXPECT_EQ(file.read(bytes.data() + at, n, at), n) << at;
  }
  return bytes;
}

class NtfsImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue is reached through static calls and shared by the whole process, so each test
    // replaces it and doesn't see messages left by an earlier one.
    ErrorQueue::Destroy();
    ErrorQueue::Create();
  }
  void TearDown() override { ErrorQueue::Destroy(); }
};

TEST_F(NtfsImageTest, FilesReadBackByteExact) {
  struct Case {
    const char* image;
    const char* path;
    const char* source;
    bool resident, sparse, compressed;
    // A lower bound only, because the tools that make the image choose the exact layout.
    std::size_t minRuns;
  };
  const Case cases[] = {
      {"plain.img", "/small.txt", "small.txt", true, false, false, 0},
      {"plain.img", "/random.bin", "random.bin", false, false, false, 1},
      {"plain.img", "/$extend/inner.bin", "random.bin", false, false, false, 1},
      {"plain.img", "/fragmented.bin", "fragmented.bin", false, false, false, 10},
      {"plain.img", "/sparse.bin", "sparse.bin", false, true, false, 2},
      {"compressed.img", "/text.txt", "text.txt", false, false, true, 5},
      {"compressed.img", "/mixed.bin", "mixed.bin", false, false, true, 4},
      {"compressed.img", "/random.bin", "random.bin", false, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto volume = Open(c.image);
    ASSERT_NE(volume, nullptr);
    auto file = OpenFileByPath(volume, c.path);
    ASSERT_NE(file, nullptr);
    const auto expected = Slurp(kImages + "/src/" + c.source);
    // Fatal, because the offsets of the reads past the end below are worked out from the expected
    // size.
    ASSERT_EQ(file->size(), expected.size());
    EXPECT_EQ(file->isResident(), c.resident);
    EXPECT_EQ(file->isSparse(), c.sparse);
    EXPECT_EQ(file->isCompressed(), c.compressed);
    // 7777 is a multiple of neither the sector nor the cluster size, so most pieces begin in the
    // middle of a cluster, while the 1 MiB pieces cross many runs in one call.
    for (std::uint64_t piece : {std::uint64_t{1} << 20, std::uint64_t{7777}}) {
      // Compared as a plain condition, so a failure doesn't print the whole contents of both
      // buffers.
      EXPECT_TRUE(ReadAll(*file, piece) == expected) << piece;
    }
    if (!c.resident) {
      const auto runs = file->runs();
      EXPECT_GE(runs.size(), c.minRuns);
      std::uint64_t total = 0;
      for (const auto& run : runs) total += run.length;
      // Holes count with their full length and the last run ends at the data size, so the lengths
      // add up to the file size even when it isn't a whole number of clusters.
      EXPECT_EQ(total, expected.size());
    }
    // Past the end nothing comes back, and a read across it is cut.
    std::uint8_t b[16];
    EXPECT_EQ(file->read(b, 16, expected.size() + 1), 0u);
    EXPECT_EQ(file->read(b, 16, expected.size() - 4), 4u);
  }
  // Checked once after all cases: reading intact files must queue nothing but the end marker
  // reports that are filtered out.
  EXPECT_EQ(DrainUnexpected(), std::vector<std::string>{});
}

// The runs of a file's data as ntfsinfo prints them: VCN, LCN (or <HOLE>) and length, in clusters.
std::vector<ntfsparsercore::attributes::readers::DataRun> RunsByNtfsinfo(const std::string& image, const std::string& path) {
  std::vector<ntfsparsercore::attributes::readers::DataRun> runs;
  FILE* pipe = popen(("ntfsinfo -v -F '" + path + "' " + kImages + "/" + image + " 2>/dev/null").c_str(), "r");
  // The empty result fails the caller's check, so a tool that can't be started is not taken for a
  // file without runs.
  if (!pipe) return runs;
  char line[512];
  bool inData = false, inList = false;
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    // Each attribute heading sets the flag anew, so a run list printed for another attribute ahead
    // of the data is not collected.
    if (text.find("Dumping attribute") != std::string::npos) inData = text.find("$DATA") != std::string::npos;
    if (inData && text.find("Runlist:") != std::string::npos) inList = true;
    unsigned long long vcn = 0, lcn = 0, length = 0;
    if (!inData || !inList) continue;
    // The line "0x4 0x100 0x2" becomes 8192 bytes at offset 1048576. A hole line stops this
    // pattern after the VCN, as "<HOLE>" is no hexadecimal number, and so reaches the second one.
    if (std::sscanf(line, " 0x%llx 0x%llx 0x%llx", &vcn, &lcn, &length) == 3) {
      runs.push_back({length * 4096, lcn * 4096, length * 4096});
    } else if (std::sscanf(line, " 0x%llx <HOLE> 0x%llx", &vcn, &length) == 2) {
      // Offset 0 is how the reader marks a hole, so the same value is used here.
      runs.push_back({length * 4096, 0, length * 4096});
    }
  }
  pclose(pipe);
  return runs;
}

TEST_F(NtfsImageTest, RunsAgreeWithNtfsinfo) {
  struct Case {
    const char* path;
    std::uint64_t size;
  };
  auto volume = Open("plain.img");
  for (const Case& c : {Case{"/fragmented.bin", 12 * 4096}, Case{"/sparse.bin", 300000}, Case{"/random.bin", 100000}}) {
    SCOPED_TRACE(c.path);
    auto expected = RunsByNtfsinfo("plain.img", c.path);
    ASSERT_FALSE(expected.empty());
    // Ours are cut where they reach the data size.
    std::uint64_t total = 0;
    for (auto& run : expected) {
      // The tool counts whole clusters. For 300000 bytes it gives 74 clusters, or 303104 bytes, so
      // the last run loses 3104. The total never exceeds the size, so the subtraction can't wrap.
      run.length = run.storedLength = std::min(run.length, c.size - total);
      total += run.length;
    }
    // Runs allocated wholly past the data size were cut to length 0 above, and the reader is
    // expected to leave them out.
    expected.erase(std::remove_if(expected.begin(), expected.end(), [](const auto& r) { return r.length == 0; }),
                   expected.end());
    auto file = OpenFileByPath(volume, c.path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->runs(), expected);
  }
}

TEST_F(NtfsImageTest, CompressionUnitsTellStoredFromCompressed) {
  // Files do not own their volume: it is held while they are read.
  auto volume = Open("compressed.img");
  auto file = OpenFileByPath(volume, "/mixed.bin");
  ASSERT_NE(file, nullptr);
  const auto units = file->runs();
  // 64 KiB of random bytes are stored whole; the 70000 repetitive bytes after them fit
  // in one or two clusters.
  ASSERT_GE(units.size(), 2u);
  EXPECT_EQ(units[0].length, 65536u);
  // Stored length equal to length means the unit was kept uncompressed.
  EXPECT_EQ(units[0].storedLength, 65536u);
  EXPECT_NE(units[0].offset, 0u);
  EXPECT_EQ(units[1].length, 65536u);
  EXPECT_LT(units[1].storedLength, 65536u);
  // The first unit fills all 65536 bytes of its clusters, so the next one, laid down right after
  // it, starts exactly that far on.
  EXPECT_EQ(units[1].offset, units[0].offset + 65536);

  auto text = OpenFileByPath(volume, "/text.txt");
  for (const auto& unit : text->runs()) {
    // Two clusters of 4096 bytes at most for each unit of the repetitive text.
    EXPECT_LE(unit.storedLength, 8192u);
  }
}

TEST_F(NtfsImageTest, PathsAreCheckedAndReported) {
  auto volume = Open("plain.img");
  ASSERT_NE(volume, nullptr);
  // Opening the volume may queue messages of its own, which would otherwise be counted against the
  // first path.
  Drain();
  struct Case {
    const char* path;
    bool found;
    std::vector<std::string> messages;
  };
  // Names must match in exact case, and one trailing slash is accepted. A name that isn't there
  // gives null without a message, while a malformed path or an entry of the wrong kind also queues
  // a message with code 2.
  const Case cases[] = {
      {"/small.txt", true, {}},
      {"/small.txt/", true, {}},
      {"/Small.txt", false, {}},
      {"/$Extend/inner.bin", false, {}},
      {"/nothing.txt", false, {}},
      {"//small.txt", false, {}},
      {"small.txt", false, {"2:Invalid filename"}},
      {"", false, {"2:Empty filename"}},
      {"/", false, {"2:It is a directory ."}},
      {"/$extend", false, {"2:It is a directory $extend"}},
      {"/$extend/", false, {"2:It is a directory $extend"}},
      {"/small.txt/more", false, {"2:It is not a directory small.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = OpenFileByPath(volume, c.path);
    EXPECT_EQ(file != nullptr, c.found);
    // Draining empties the queue too, so every case sees only its own messages.
    EXPECT_EQ(DrainUnexpected(), c.messages);
  }
}

TEST_F(NtfsImageTest, LargeDirectoryIsListedThroughItsIndexRecords) {
  auto volume = Open("plain.img");
  ASSERT_NE(volume, nullptr);
  // Thirty names of 202 characters take over 12000 bytes in UTF-16, more than fits in the
  // directory's own file record, so the lookup has to go through the index records outside it.
  const std::string prefix(200, 'n');
  for (int i = 1; i <= 30; ++i) {
    char suffix[3];
    std::snprintf(suffix, sizeof suffix, "%02d", i);
    auto file = OpenFileByPath(volume, "/" + prefix + suffix);
    ASSERT_NE(file, nullptr) << i;
    const auto bytes = ReadAll(*file, 4096);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("file ") + suffix + "\n");
  }
  // The root lists every entry once, in key order, as ntfsls does.
  auto root = volume->mft().record(5, true);
  std::vector<std::string> names;
  for (std::uint64_t number : ntfsparsercore::listDirectory(*root)) {
    // The index yields record numbers only, so each name is taken from the record it points to.
    // This also shows that the numbers are right.
    names.push_back(volume->mft().record(number, true)->fileName());
  }
  std::vector<std::string> listed;
  {
    FILE* pipe = popen(("ntfsls -a -s " + kImages + "/plain.img 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string name(line);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      listed.push_back(name);
    }
    pclose(pipe);
  }
  std::vector<std::string> ours = names;
  // The root contains an entry for itself named ".", and ntfsls may print both "." and "..". They
  // are removed from the lists so that only real entries are compared.
  ours.erase(std::remove(ours.begin(), ours.end(), "."), ours.end());
  for (const char* self : {".", ".."}) listed.erase(std::remove(listed.begin(), listed.end(), self), listed.end());
  // Sorting keeps duplicates, so a name returned twice still makes the lists differ.
  std::sort(ours.begin(), ours.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_TRUE(ours == listed) << ours.size() << " names against " << listed.size();
  // Thirty long names and at least ten other entries, so two lists that came out equally short
  // can't pass.
  EXPECT_GE(names.size(), 30u + 10u);
}

TEST_F(NtfsImageTest, DirectoryAndUnusedRecordsReadAsEmptyFiles) {
  auto volume = Open("plain.img");
  ASSERT_NE(volume, nullptr);
  // The root's record has no file data to offer, and the wrapper must then act as an empty
  // resident file: no runs, and reads that return 0.
  ntfsparsercore::io::NtfsFile directory(volume->mft().record(5, true));
  EXPECT_EQ(directory.size(), 0u);
  EXPECT_TRUE(directory.isResident());
  EXPECT_TRUE(directory.runs().empty());
  std::uint8_t b[8];
  EXPECT_EQ(directory.read(b, 8, 0), 0u);
  // A null record is accepted and behaves the same way.
  ntfsparsercore::io::NtfsFile none(nullptr);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.isResident());
  EXPECT_EQ(volume->bytesPerSector(), 512u);
  EXPECT_EQ(volume->bytesPerCluster(), 4096u);
  EXPECT_LE(volume->size(), 8u << 20);
  // The volume may be smaller than 8 MiB by less than one cluster: 8388096 bytes, one sector
  // short, is within the bounds. NTFS keeps its backup boot sector after the sectors it counts.
  EXPECT_GT(volume->size(), (8u << 20) - 4096);
}

}  // namespace
