/*
 * Resolves a path to a file by listing directories, one component at a time. A listing starts in
 * the directory's index root and descends into index records whenever an entry refers to a
 * sub-node, gathering record numbers in a shared Listing. The path lookup then loads each listed
 * record and compares its name with the component. Damaged index data shortens a listing without a
 * report, whereas a malformed path, or one that treats a file as a directory or a directory as a
 * file, is reported.
 */
#include "ntfsparsercore/index/PathLookup.h"

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/MftTable.h"
#include "ntfsparsercore/volume/NtfsVolume.h"
#include "ntfsparsercore/volume/UsnController.h"

namespace ntfsparsercore {

namespace {

// NTFS index trees are a handful of levels deep; deeper sub-node chains are damage and
// must not exhaust the stack.
constexpr int kMaxIndexDepth = 64;

using ReadFn = std::function<std::uint64_t(void*, std::uint64_t, std::uint64_t)>;
using IndexRecordMap = std::map<std::uint64_t, std::shared_ptr<UsnController>>;

struct Listing {
  // May hold the same number more than once, since a file with several names in a directory has an
  // entry for each.
  std::vector<std::uint64_t> records;
  std::set<std::uint64_t> walkedNodes;  // each sub-node at most once, so cycles end
};

// Where the first entry of a node lies, in the structure that holds the node header at `node`.
std::uint64_t FirstEntry(std::uint64_t node, const std::uint8_t* nodeHeader) {
  return node + std::uint64_t{io::LoadLe32(nodeHeader + layout::kIndexNodeFirstEntry)};
}

IndexRecordMap BuildIndexRecordMap(MftRecord& directory, std::uint64_t indexRecordSize) {
  IndexRecordMap map;
  std::vector<attributes::Attribute> allocations = directory.attributes(attributes::kIndexAllocation);
  // An index record smaller than a sector cannot hold a multi-sector record; 0 would divide.
  if (allocations.empty() || indexRecordSize < directory.volume().bytesPerSector()) return map;
  // Index records hold clusters of the volume, so there are never more than fit on it.
  const std::uint64_t size = std::min(allocations.front().reader()->size(), directory.volume().size());
  // A partial record at the end is dropped: 10240 bytes of 4096-byte records give 2.
  const std::uint64_t count = size / indexRecordSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto controller = std::make_shared<UsnController>(directory.volume(), allocations.front().reader(),
                                                      i * indexRecordSize, layout::kIndxSignature);
    std::uint8_t header[layout::kIndexRecordHeaderRead] = {};
    if (controller->type() == layout::kIndxSignature && controller->read(header, sizeof header, 0) == sizeof header) {
      // The key is the cluster number stated in the record itself, because sub-node references use
      // that number and not the record's position. If two records state the same number, the later
      // one replaces the earlier.
      map[io::LoadLe64(header + layout::kIndexRecordVcn)] = controller;
    }
  }
  return map;
}

// Walks the entries of one node from `position`; `subNode` is called for each sub-node
// reference before the entry that holds it. Ends at the last entry, at an entry that cannot
// be read or that would not move forward, and at `limit`.
void WalkEntries(const ReadFn& read, std::uint64_t position, std::uint64_t limit, Listing& listing,
                 const std::function<void(std::uint64_t)>& subNode) {
  while (position < limit) {
    std::uint8_t entry[layout::kIndexEntryHeaderRead] = {};
    if (read(entry, sizeof entry, position) < sizeof entry) return;
    const std::uint64_t length = io::LoadLe16(entry + layout::kIndexEntryLength);
    const std::uint32_t flags = io::LoadLe32(entry + layout::kIndexEntryFlags);
    // A shorter length, 0 included, would let the walk stand still or step through overlapping
    // entries.
    if (length < layout::kIndexEntryHeaderRead) return;
    if (flags & layout::kIndexEntryHasSubNode) {
      std::uint8_t vcn[layout::kIndexEntrySubNodeSize] = {};
      // The sub-node number takes up the last 8 bytes of the entry: an entry at 64 with length 96
      // has it at 152.
      if (read(vcn, sizeof vcn, position + length - sizeof vcn) < sizeof vcn) return;
      subNode(io::LoadLe64(vcn));
    }
    // Tested only after the sub-node, because the last entry names no file but can still refer to
    // a sub-node holding the names that sort after all the others.
    if (flags & layout::kIndexEntryLast) return;
    listing.records.push_back(layout::LoadRecordNumber(entry + layout::kIndexEntryReference));
    position += length;
  }
}

void WalkNode(const IndexRecordMap& map, std::uint64_t vcn, std::uint64_t indexRecordSize, Listing& listing,
              int depth) {
  // The node is marked before its entries are walked, so a reference back to it from below ends
  // here. A node absent from the map is skipped along with everything beneath it.
  if (depth > kMaxIndexDepth || !listing.walkedNodes.insert(vcn).second) return;
  auto found = map.find(vcn);
  if (found == map.end()) return;
  const std::shared_ptr<UsnController>& node = found->second;
  std::uint8_t header[layout::kIndexNodeHeaderRead] = {};
  if (node->read(header, sizeof header, layout::kIndexRecordNode) < sizeof header) return;
  const ReadFn read = [&node](void* b, std::uint64_t n, std::uint64_t at) { return node->read(b, n, at); };
  // Positions count from the start of the index record, so the record size is the limit; in the
  // index root the limit is the attribute's size.
  WalkEntries(read, FirstEntry(layout::kIndexRecordNode, header), indexRecordSize, listing,
              [&](std::uint64_t child) { WalkNode(map, child, indexRecordSize, listing, depth + 1); });
}

}  // namespace

std::vector<std::uint64_t> listDirectory(MftRecord& directory) {
  Listing listing;
  std::vector<attributes::Attribute> roots = directory.attributes(attributes::kIndexRoot);
  // A record without an index root, such as an ordinary file, lists as empty.
  if (roots.empty()) return {};
  auto root = roots.front().reader();
  std::uint8_t rootHeader[layout::kIndexRootHeaderRead] = {};
  std::uint8_t nodeHeader[layout::kIndexNodeHeaderRead] = {};
  if (root->read(rootHeader, sizeof rootHeader, 0) < sizeof rootHeader ||
      root->read(nodeHeader, sizeof nodeHeader, layout::kIndexRootNode) < sizeof nodeHeader) {
    return {};
  }
  const std::uint64_t indexRecordSize = io::LoadLe32(rootHeader + layout::kIndexRootRecordSize);
  const ReadFn read = [&root](void* b, std::uint64_t n, std::uint64_t at) { return root->read(b, n, at); };
  WalkEntries(read, FirstEntry(layout::kIndexRootNode, nodeHeader), root->size(), listing,
              [&](std::uint64_t vcn) {
                // The map is built only when the root refers to a sub-node, so a directory that
                // fits in its root never reads index records. It is built again for each such
                // reference, while the set of walked nodes lasts for the whole listing.
                const IndexRecordMap map = BuildIndexRecordMap(directory, indexRecordSize);
                WalkNode(map, vcn, indexRecordSize, listing, 1);
              });
  return listing.records;
}

// Empty items at the start or in the middle are kept: "/a/b" gives "", "a" and "b", while "/a/"
// gives just "" and "a". OpenFileByPath relies on the leading empty item to recognise a path that
// starts with the separator.
std::vector<std::string> splitPath(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

std::unique_ptr<io::NtfsFile> OpenFileByPath(const std::shared_ptr<NtfsVolume>& volume, const std::string& path) {
  std::vector<std::string> components = splitPath(path, '/');
  if (components.empty()) {
    ReportError(kErrorNotAsked, "Empty filename");
    return nullptr;
  }
  if (!components.front().empty()) {
    ReportError(kErrorNotAsked, "Invalid filename");
    return nullptr;
  }
  if (!volume) return nullptr;
  // Record 5 is the NTFS root directory, whose index lists the root itself under the name ".". The
  // first pass therefore finds the root again, and "/" alone ends as a report that it is a
  // directory.
  components.front() = ".";
  std::shared_ptr<MftRecord> directory = volume->mft().record(5, true);
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::shared_ptr<MftRecord> match;
    for (std::uint64_t number : listDirectory(*directory)) {
      // The name compared comes from the file's own record, not from the index entry, so every
      // entry up to the match costs loading a record.
      auto candidate = volume->mft().record(number, true);
      std::string name = candidate->fileName();
      for (char& c : name) {
        // Only ASCII letters of the stored name are lowered and the path is left as given, so a
        // path component with an ASCII capital never matches.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (name == components[i]) {
        match = std::move(candidate);
        break;
      }
    }
    // A missing name is an ordinary outcome and returns nothing without a report.
    if (!match) return nullptr;
    const bool last = i + 1 == components.size();
    if (!last && !match->isDirectory()) {
      ReportError(kErrorNotAsked, "It is not a directory %s", components[i].c_str());
      return nullptr;
    }
    if (last) {
      if (match->isDirectory()) {
        ReportError(kErrorNotAsked, "It is a directory %s", components[i].c_str());
        return nullptr;
      }
      return std::make_unique<io::NtfsFile>(match);
    }
    directory = std::move(match);
  }
  // Not reached: there is at least one component, and the last one returns from inside the loop.
  return nullptr;
}

}  // namespace ntfsparsercore
