#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builds images of a volume that carries a shadow-copy diff area: the volume header, the
// catalog, and for each store its store information, block list, block range list and
// bitmaps, all in chains of 16384-byte store blocks. Every structure can be broken on
// purpose through the switches of Corruptions, one per kind of fault a reader must survive.
namespace diffarea {

using Guid = std::array<std::uint8_t, 16>;

// From and to the 36-character lower-case text form (platform byte layout).
Guid GuidFromText(const std::string& text);
std::string GuidText(const Guid& guid);

inline constexpr std::uint64_t kBlockSize = 16384;
inline constexpr std::uint64_t kPayloadSize = kBlockSize - 128;
inline constexpr std::uint64_t kHeaderOffset = 0x1E00;
inline constexpr std::uint64_t kEntriesPerCatalogBlock = kPayloadSize / 128;  // 127
inline constexpr std::uint64_t kEntriesPerBlockListBlock = kPayloadSize / 32; // 508

// One entry of a store's block list.
struct BlockListEntry {
  std::uint64_t volumeOffset = 0;    // offset on the tracked volume of the saved 16 KiB unit
  std::uint64_t relativeOffset = 0;
  std::uint64_t storeOffset = 0;     // 0: the generator points it at a data block of its own
  std::uint32_t flags = 0;
  std::uint32_t allocationBitmap = 0;
};

struct Store {
  Guid storeGuid{};
  Guid shadowCopyId{};
  Guid shadowCopySetId{};
  std::uint64_t sequenceKey = 0;   // stores are ordered by it
  std::uint64_t creationTime = 0;  // FILETIME; give each store its own
  std::vector<BlockListEntry> blockList;
  std::vector<std::uint8_t> currentBitmap;   // one bit per 16 KiB unit; padded to the volume
  std::vector<std::uint8_t> previousBitmap;  // empty: the store has none
};

// Each switch breaks one thing; `store` picks the store for the per-store ones.
struct Corruptions {
  bool volumeHeaderGuid = false;     // wrong identifier at 0x1E00
  bool volumeHeaderOffset = false;   // own offset 0x1E01
  bool volumeHeaderType = false;     // record type 2
  bool catalogLoop = false;          // the last catalog block links back to the first
  bool catalogOwnOffset = false;     // the second catalog block names a wrong own offset
  bool catalogBlockGuid = false;     // the second catalog block has a wrong identifier
  bool catalogNoEnd = false;         // no end entry: the last catalog block is full of filler
  bool blockListLoop = false;        // the store's last block-list block links to its first
  bool blockListOwnOffset = false;   // the store's second block-list block has a wrong own offset
  bool blockListDangling = false;    // the store's last block-list block links past the image
  bool storeHeaderUnreadable = false;// the store's declaration names a header past the image
  bool missingDeclaration = false;   // the store has a definition but no declaration
  bool bitmapDangling = false;       // the store's current bitmap offset lies past the image
  std::size_t store = 0;
};

struct Scenario {
  std::uint64_t volumeSize = 8 * 1024 * 1024;  // the tracked volume; the image is at least this long
  Guid volumeGuid{};
  Guid storageGuid{};                          // equal to volumeGuid: the diff area is on the volume
  std::uint64_t catalogFillerEntries = 0;      // type-1 entries ahead of the stores
  std::vector<Store> stores;                   // in catalog order
  Corruptions corrupt;
};

// Where the generator put things, for tests that look at them.
struct StoreLayout {
  std::uint64_t header = 0;
  std::vector<std::uint64_t> blockList;
  std::uint64_t rangeList = 0;
  std::vector<std::uint64_t> currentBitmap;
  std::vector<std::uint64_t> previousBitmap;
};

struct Layout {
  std::vector<std::uint64_t> catalog;        // on the volume that holds the diff area
  std::vector<std::uint64_t> volumeCatalog;  // on the tracked volume when that is another one
  std::vector<StoreLayout> stores;
};

struct Images {
  std::vector<std::uint8_t> volume;   // the tracked volume
  std::vector<std::uint8_t> storage;  // the volume holding the diff area; empty when the same
  Layout layout;
};

Images Build(const Scenario& scenario);

// The fuzzer's compact form of an image: of every 16 KiB block only a window of
// kFuzzWindow bytes is kept (for block 0 the window that ends at 8 KiB, which holds the
// volume header; for the others the one that starts the block, which holds the store block
// header and the first entries of its payload). The rest of the image reads as zeros.
inline constexpr std::uint64_t kFuzzWindow = 2048;
inline std::uint64_t FuzzWindowStart(std::uint64_t block) { return block == 0 ? 8192 - kFuzzWindow : 0; }
std::vector<std::uint8_t> ToFuzzWindows(const std::vector<std::uint8_t>& image);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Ready-made scenarios shared by tests, the fuzzer's seeds and the command-line tool.
// Several stores A, B, C, D (sequence keys 1..4), each with a block list of `entries`
// entries, a catalog spread over several blocks by `fillers` type-1 entries, on a volume of
// `volumeSize` bytes (a multiple of 128 KiB).
Scenario FourStores(std::uint64_t entriesPerStore = 600, std::uint64_t fillers = 200,
                    std::uint64_t volumeSize = 8 * 1024 * 1024);
// The id texts of FourStores' stores (snapshot id and set id of store i).
std::string FourStoresSnapshotId(std::size_t store);
std::string FourStoresSetId(std::size_t store);

}  // namespace diffarea
