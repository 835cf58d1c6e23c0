/*
 * Builds the bytes of a test volume in two passes. Build first has an Allocator hand out block
 * offsets for the catalog and every store, and only then sizes the zeroed image and fills it,
 * because catalog entries and chain links name offsets that must already be known. WriteChain puts
 * down block headers, WriteStream the payload that runs across them, and faults are patched over
 * finished structures or slipped into values as they are written. Whatever is not written stays
 * zero, which the writers rely on for end entries and padding.
 */
#include "diffarea/Generator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace diffarea {
namespace {

constexpr Guid kVssIdentifier = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                 0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};

enum RecordType : std::uint32_t {
  kVolumeHeader = 1,
  kCatalog = 2,
  kBlockList = 3,
  kStoreHeader = 4,
  kRangeList = 5,
  kBitmap = 6,
};

// The Put helpers store little-endian whatever the host's byte order, so 0x0d through Put32
// becomes 0d 00 00 00. None of them grows the vector: it must already reach past the last byte
// written.
void Put16(std::vector<std::uint8_t>& image, std::uint64_t at, std::uint16_t v) {
  image[at] = static_cast<std::uint8_t>(v);
  image[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& image, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t>& image, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutGuid(std::vector<std::uint8_t>& image, std::uint64_t at, const Guid& g) {
  std::memcpy(&image[at], g.data(), g.size());
}

// Hands out 16 KiB blocks from the first one after the volume header's block.
class Allocator {
 public:
  // Advances before returning, so the first block is at 3 * 16384 + 16384 = 65536.
  std::uint64_t Next() { return next_ += kBlockSize; }
  // Gives one block even for a count of 0, so an empty block list still has a chain and callers
  // may use front() and back() unchecked.
  std::vector<std::uint64_t> Chain(std::uint64_t count) {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t i = 0; i < std::max<std::uint64_t>(count, 1); ++i) blocks.push_back(Next());
    return blocks;
  }
  std::uint64_t End() const { return next_ + kBlockSize; }

 private:
  std::uint64_t next_ = 3 * kBlockSize;  // leaves the first 64 KiB to the boot area and header
};

// Rounds up: 600 block-list entries at 508 a block give (600 + 507) / 508 = 2 blocks.
std::uint64_t BlocksFor(std::uint64_t bytes, std::uint64_t perBlock) { return (bytes + perBlock - 1) / perBlock; }

// Writes the headers of a chain of blocks; the payloads are written by the caller.
void WriteChain(std::vector<std::uint8_t>& image, const std::vector<std::uint64_t>& blocks, std::uint32_t type) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint64_t at = blocks[i];
    PutGuid(image, at, kVssIdentifier);
    Put32(image, at + 16, 1);  // version
    Put32(image, at + 20, type);
    Put64(image, at + 24, i * kBlockSize);  // relative offset within the chain
    Put64(image, at + 32, at);
    // A next offset of 0 ends the chain; the loop and dangling faults later overwrite this same
    // field.
    Put64(image, at + 40, i + 1 < blocks.size() ? blocks[i + 1] : 0);
  }
}

// Writes `bytes` into the payload stream of a chain.
void WriteStream(std::vector<std::uint8_t>& image, const std::vector<std::uint64_t>& blocks,
                 const std::vector<std::uint8_t>& bytes) {
  // Fills one payload at a time, stepping over each block header: the 19200 bytes of a 600-entry
  // block list go as 16256 into the first block and 2944 into the second. The chain must be long
  // enough, as blocks is indexed without a check.
  for (std::uint64_t done = 0; done < bytes.size();) {
    const std::uint64_t block = done / kPayloadSize;
    const std::uint64_t within = done % kPayloadSize;
    const std::uint64_t n = std::min<std::uint64_t>(bytes.size() - done, kPayloadSize - within);
    std::memcpy(&image[blocks[block] + 128 + within], &bytes[done], n);
    done += n;
  }
}

void WriteVolumeHeader(std::vector<std::uint8_t>& image, const Guid& volume, const Guid& storage,
                       std::uint64_t catalog, const Corruptions& corrupt) {
  Guid identifier = kVssIdentifier;
  if (corrupt.volumeHeaderGuid) identifier[15] ^= 0xff;
  PutGuid(image, kHeaderOffset, identifier);
  Put32(image, kHeaderOffset + 16, 1);
  Put32(image, kHeaderOffset + 20, corrupt.volumeHeaderType ? 2u : static_cast<std::uint32_t>(kVolumeHeader));
  Put64(image, kHeaderOffset + 24, corrupt.volumeHeaderOffset ? kHeaderOffset + 1 : kHeaderOffset);
  Put64(image, kHeaderOffset + 48, catalog);
  Put64(image, kHeaderOffset + 56, 0x10000000);  // maximum size of the diff area
  PutGuid(image, kHeaderOffset + 64, volume);
  PutGuid(image, kHeaderOffset + 80, storage);
}

struct CatalogEntry {
  std::array<std::uint8_t, 128> bytes{};
};

// Type 2 entry: describes the store without any offsets, so a tracked volume can carry it when the
// diff area is elsewhere. Built in a vector because the Put helpers take one.
CatalogEntry Definition(const Store& store, std::uint64_t volumeSize) {
  CatalogEntry e;
  std::vector<std::uint8_t> b(128);
  Put64(b, 0, 2);
  Put64(b, 8, volumeSize);
  PutGuid(b, 16, store.storeGuid);
  Put64(b, 32, store.sequenceKey);
  Put64(b, 48, store.creationTime);
  std::copy(b.begin(), b.end(), e.bytes.begin());
  return e;
}

// Type 3 entry: gives the first block of each of the store's chains. The storeGuid, repeated from
// the definition, ties the two entries together.
CatalogEntry Declaration(const Store& store, const StoreLayout& layout) {
  CatalogEntry e;
  std::vector<std::uint8_t> b(128);
  Put64(b, 0, 3);
  Put64(b, 8, layout.blockList.front());
  PutGuid(b, 16, store.storeGuid);
  Put64(b, 32, layout.header);
  Put64(b, 40, layout.rangeList);
  Put64(b, 48, layout.currentBitmap.front());
  Put64(b, 64, kBlockSize);  // allocated size
  Put64(b, 72, layout.previousBitmap.empty() ? 0 : layout.previousBitmap.front());
  std::copy(b.begin(), b.end(), e.bytes.begin());
  return e;
}

// Build counts one entry more than it passes when it sizes the chain, so the zeros after the last
// entry act as the end entry.
void WriteCatalog(std::vector<std::uint8_t>& image, const std::vector<std::uint64_t>& blocks,
                  const std::vector<CatalogEntry>& entries, const Corruptions& corrupt) {
  WriteChain(image, blocks, kCatalog);
  std::vector<std::uint8_t> stream(entries.size() * 128);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(&stream[i * 128], entries[i].bytes.data(), 128);
  }
  if (corrupt.catalogNoEnd) {
    // Filler to the end of the last block leaves no room for an end entry.
    std::vector<std::uint8_t> filler(128);
    // A payload holds exactly 127 entries of 128 bytes, so whole fillers end flush with the last
    // block and the stream never outgrows the chain.
    Put64(filler, 0, 1);
    while (stream.size() < blocks.size() * kPayloadSize) stream.insert(stream.end(), filler.begin(), filler.end());
  }
  WriteStream(image, blocks, stream);
  // With a single block the link points back at that block itself. The two faults below need a
  // second block and have no effect without one.
  if (corrupt.catalogLoop) Put64(image, blocks.back() + 40, blocks.front());
  if (blocks.size() > 1 && corrupt.catalogOwnOffset) Put64(image, blocks[1] + 32, blocks[1] + kBlockSize);
  if (blocks.size() > 1 && corrupt.catalogBlockGuid) image[blocks[1] + 3] ^= 0xff;
}

void WriteStore(std::vector<std::uint8_t>& image, const Store& store, const StoreLayout& layout, bool corrupted,
                const Corruptions& corrupt, std::uint64_t imageSize, std::uint64_t dataBlock) {
  // Store information, then the two machine names that readers expect after it.
  WriteChain(image, {layout.header}, kStoreHeader);
  const std::uint64_t info = layout.header + 128;
  PutGuid(image, info + 16, store.shadowCopyId);
  PutGuid(image, info + 32, store.shadowCopySetId);
  Put32(image, info + 48, 0x0d);      // type
  Put32(image, info + 52, 1);         // provider
  Put32(image, info + 56, 0x0001);    // attribute flags
  const char16_t name[] = u"HOST";
  // Each name is a 16-bit byte count, 8, followed by four UTF-16 units without a terminator: 10
  // bytes, so the second name starts at info + 74.
  std::uint64_t at = info + 64;
  for (int i = 0; i < 2; ++i) {
    Put16(image, at, 8);
    for (int c = 0; c < 4; ++c) Put16(image, at + 2 + 2 * c, static_cast<std::uint16_t>(name[c]));
    at += 10;
  }

  WriteChain(image, layout.blockList, kBlockList);
  std::vector<std::uint8_t> list(store.blockList.size() * 32);
  for (std::size_t i = 0; i < store.blockList.size(); ++i) {
    const auto& e = store.blockList[i];
    Put64(list, i * 32 + 0, e.volumeOffset);
    Put64(list, i * 32 + 8, e.relativeOffset);
    Put64(list, i * 32 + 16, e.storeOffset != 0 ? e.storeOffset : dataBlock);
    Put32(list, i * 32 + 24, e.flags);
    Put32(list, i * 32 + 28, e.allocationBitmap);
  }
  WriteStream(image, layout.blockList, list);

  // Only the block header is written; the zeroed payload is an empty list.
  WriteChain(image, {layout.rangeList}, kRangeList);

  WriteChain(image, layout.currentBitmap, kBitmap);
  WriteStream(image, layout.currentBitmap, store.currentBitmap);
  if (!layout.previousBitmap.empty()) {
    WriteChain(image, layout.previousBitmap, kBitmap);
    WriteStream(image, layout.previousBitmap, store.previousBitmap);
  }

  // Block-list faults go in last, over the links and offsets WriteChain wrote. Loop and dangling
  // change the same field of the last block, so dangling wins when both are set.
  if (!corrupted) return;
  const auto& blocks = layout.blockList;
  if (corrupt.blockListLoop) Put64(image, blocks.back() + 40, blocks.front());
  if (corrupt.blockListOwnOffset && blocks.size() > 1) Put64(image, blocks[1] + 32, blocks[1] + 128);
  // Adds a block before rounding down, so the result lies past the image even when its size is
  // already aligned: 8 MiB (0x800000) gives 0x804000.
  if (corrupt.blockListDangling) Put64(image, blocks.back() + 40, (imageSize + kBlockSize) & ~(kBlockSize - 1));
}

}  // namespace

Guid GuidFromText(const std::string& text) {
  Guid g{};
  unsigned b[16];
  // The first three groups are little-endian in memory, hence the swapped indexes: a text starting
  // 5a000001-1001 gives the bytes 01 00 00 5a 01 10. Text of another length, or with fewer than 16
  // parsed bytes, gives an all-zero Guid and no error.
  if (text.size() != 36 ||
      std::sscanf(text.c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[3], &b[2], &b[1], &b[0],
                  &b[5], &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]) != 16) {
    return g;
  }
  for (int i = 0; i < 16; ++i) g[i] = static_cast<std::uint8_t>(b[i]);
  return g;
}

std::string GuidText(const Guid& b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text, 36);
}

Images Build(const Scenario& s) {
  Images out;
  const bool elsewhere = s.storageGuid != s.volumeGuid;
  const Corruptions& corrupt = s.corrupt;
  Allocator alloc;

  // The storage volume's catalog: definitions and declarations; the tracked volume's, when it
  // is another volume, only the definitions.
  std::uint64_t entries = s.catalogFillerEntries + 2 * s.stores.size() + 1;
  if (corrupt.missingDeclaration && !s.stores.empty()) --entries;
  out.layout.catalog = alloc.Chain(BlocksFor(entries, kEntriesPerCatalogBlock));
  const std::uint64_t dataBlock = alloc.Next();  // the saved data that block lists point at
  for (const auto& store : s.stores) {
    StoreLayout layout;
    layout.header = alloc.Next();
    layout.blockList = alloc.Chain(BlocksFor(store.blockList.size(), kEntriesPerBlockListBlock));
    layout.rangeList = alloc.Next();
    // One bit per 16 KiB unit makes a byte cover 128 KiB, so 8 MiB needs 64 bytes. A longer bitmap
    // in the scenario lengthens the chain instead of being cut.
    const std::uint64_t bitmapBytes = s.volumeSize / (kBlockSize * 8);
    layout.currentBitmap = alloc.Chain(BlocksFor(std::max<std::uint64_t>(bitmapBytes, store.currentBitmap.size()), kPayloadSize));
    if (!store.previousBitmap.empty()) {
      layout.previousBitmap =
          alloc.Chain(BlocksFor(std::max<std::uint64_t>(bitmapBytes, store.previousBitmap.size()), kPayloadSize));
    }
    out.layout.stores.push_back(layout);
  }
  if (elsewhere) {
    // The tracked volume keeps its own catalog in its own space.
    Allocator volumeAlloc;
    out.layout.volumeCatalog =
        volumeAlloc.Chain(BlocksFor(s.catalogFillerEntries + s.stores.size() + 1, kEntriesPerCatalogBlock));
  }

  // A shared volume is at least volumeSize long; a separate storage volume ends right after its
  // last block. The defaults of FourStores take 23 blocks, ending at 442368, so there the 8 MiB
  // volume size decides.
  const std::uint64_t storageSize = std::max(alloc.End(), elsewhere ? alloc.End() : s.volumeSize);
  std::vector<std::uint8_t>& storage = elsewhere ? out.storage : out.volume;
  storage.assign(storageSize, 0);

  std::vector<CatalogEntry> catalog;
  CatalogEntry filler;
  filler.bytes[0] = 1;
  for (std::uint64_t i = 0; i < s.catalogFillerEntries; ++i) catalog.push_back(filler);
  for (std::size_t i = 0; i < s.stores.size(); ++i) {
    catalog.push_back(Definition(s.stores[i], s.volumeSize));
    if (corrupt.missingDeclaration && corrupt.store == i) continue;
    // Faults change a copy, so out.layout keeps the real offsets and WriteStore still writes the
    // structures there; only the catalog entry misleads.
    StoreLayout declared = out.layout.stores[i];
    if (corrupt.storeHeaderUnreadable && corrupt.store == i) declared.header = (storageSize + kBlockSize) & ~(kBlockSize - 1);
    if (corrupt.bitmapDangling && corrupt.store == i) {
      declared.currentBitmap.front() = (storageSize + kBlockSize) & ~(kBlockSize - 1);
    }
    catalog.push_back(Declaration(s.stores[i], declared));
  }
  // With two volumes the header faults go into the tracked volume's header, written further down,
  // while the catalog faults stay with the storage catalog.
  WriteVolumeHeader(storage, elsewhere ? s.storageGuid : s.volumeGuid, s.storageGuid, out.layout.catalog.front(),
                    elsewhere ? Corruptions{} : corrupt);
  WriteCatalog(storage, out.layout.catalog, catalog, corrupt);
  for (std::size_t i = 0; i < s.stores.size(); ++i) {
    WriteStore(storage, s.stores[i], out.layout.stores[i], corrupt.store == i, corrupt, storageSize, dataBlock);
  }

  if (elsewhere) {
    out.volume.assign(std::max(s.volumeSize, (out.layout.volumeCatalog.back() + kBlockSize)), 0);
    std::vector<CatalogEntry> definitions;
    for (std::uint64_t i = 0; i < s.catalogFillerEntries; ++i) definitions.push_back(filler);
    for (const auto& store : s.stores) definitions.push_back(Definition(store, s.volumeSize));
    WriteVolumeHeader(out.volume, s.volumeGuid, s.storageGuid, out.layout.volumeCatalog.front(), corrupt);
    WriteCatalog(out.volume, out.layout.volumeCatalog, definitions, Corruptions{});
  }
  return out;
}

std::vector<std::uint8_t> ToFuzzWindows(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> windows;
  // A last block cut short by the end of the image still gives a full window, so block n is found
  // at n * 2048 in the result. Block 0 gives bytes 6144 to 8191, which take in the header at 7680.
  for (std::uint64_t block = 0; block * kBlockSize < image.size(); ++block) {
    const std::uint64_t start = block * kBlockSize + FuzzWindowStart(block);
    for (std::uint64_t i = 0; i < kFuzzWindow; ++i) {
      windows.push_back(start + i < image.size() ? image[start + i] : 0);
    }
  }
  // Trailing all-zero windows add nothing.
  while (windows.size() >= kFuzzWindow &&
         std::all_of(windows.end() - kFuzzWindow, windows.end(), [](std::uint8_t b) { return b == 0; })) {
    // Drops whole windows only, so the length stays a multiple of 2048; an all-zero image ends up
    // empty.
    windows.resize(windows.size() - kFuzzWindow);
  }
  return windows;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace diffarea
