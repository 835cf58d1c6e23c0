#pragma once

#include <cstdint>

// Places and sizes of the shadow-copy diff area on a volume. All numbers on disk are
// little-endian; GUIDs are in the platform's layout.
namespace dorvexcore::vss::layout {

// The volume header: 96 bytes read at a fixed place of every volume with shadow copies.
inline constexpr std::uint64_t kVolumeHeaderOffset = 0x1E00;
inline constexpr std::uint64_t kVolumeHeaderSize = 96;
inline constexpr std::size_t kVolumeHeaderIdentifier = 0;   // 16: VssIdentifierGuid
inline constexpr std::size_t kVolumeHeaderRecordType = 20;  // 4: must be 1
inline constexpr std::size_t kVolumeHeaderOwnOffset = 24;   // 8: must be kVolumeHeaderOffset
inline constexpr std::size_t kVolumeHeaderCatalog = 48;     // 8: first store block of the catalog
inline constexpr std::size_t kVolumeHeaderVolumeGuid = 64;  // 16: this volume
inline constexpr std::size_t kVolumeHeaderStorageGuid = 80; // 16: the volume holding the diff area
inline constexpr std::uint32_t kVolumeHeaderType = 1;

// A store block: 16384 bytes, a 128-byte header of which the first 52 are read, then payload.
inline constexpr std::uint64_t kStoreBlockSize = 16384;
inline constexpr std::uint64_t kStoreBlockHeaderSize = 128;
inline constexpr std::uint64_t kStoreBlockHeaderRead = 52;
inline constexpr std::uint64_t kStoreBlockPayload = kStoreBlockSize - kStoreBlockHeaderSize;  // 16256
inline constexpr std::size_t kStoreBlockIdentifier = 0;  // 16: VssIdentifierGuid
inline constexpr std::size_t kStoreBlockOwnOffset = 32;  // 8: the block's own position
inline constexpr std::size_t kStoreBlockNext = 40;       // 8: next block, 0 ends the chain

// Catalog: 128-byte entries in the payload stream, each starting with an 8-byte type.
inline constexpr std::uint64_t kCatalogEntrySize = 128;
inline constexpr std::uint64_t kCatalogEntryEnd = 0;
inline constexpr std::uint64_t kCatalogEntryDefinition = 2;
inline constexpr std::uint64_t kCatalogEntryDeclaration = 3;
inline constexpr std::uint64_t kDefinitionSize = 48;   // read from entry offset 8
inline constexpr std::uint64_t kDeclarationSize = 72;  // read from entry offset 8

// Store information: 48 bytes at stream offset 0 of the store header chain.
inline constexpr std::uint64_t kHeaderRecordSize = 48;

// Store block list: 32-byte entries in the payload stream.
inline constexpr std::uint64_t kIndexRecordSize = 32;
inline constexpr std::uint32_t kIndexFlagSkip = 0x4;
inline constexpr std::uint32_t kIndexFlagCounts = 0x2;

// The diff area's unit: bitmaps and block lists count 16384-byte units of the volume.
inline constexpr std::uint64_t kUnitSize = 16384;
inline constexpr unsigned kUnitShift = 14;

}  // namespace dorvexcore::vss::layout
