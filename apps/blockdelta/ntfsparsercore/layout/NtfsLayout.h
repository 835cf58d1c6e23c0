#pragma once

#include <cstddef>
#include <cstdint>

// Places and sizes of the NTFS structures that the reader decodes. All numbers on disk are
// little-endian. Offsets are from the start of the structure named in each block's heading;
// the bytes read of a structure are named too, and every field lies inside them.
namespace ntfsparsercore::layout {

// The boot sector: the first 512 bytes of the volume.
inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kBootOemId = 3;              // 8: kBootOemIdText
inline constexpr std::size_t kBootBytesPerSector = 11;    // 2
inline constexpr std::size_t kBootSectorsPerCluster = 13; // 1
inline constexpr std::size_t kBootTotalSectors = 40;      // 8: the volume's size in sectors
inline constexpr std::size_t kBootMftCluster = 48;        // 8: the first cluster of the master file table
inline constexpr std::size_t kBootClustersPerRecord = 64; // 1, signed: > 0 clusters, < 0 a record of 2^-v bytes
inline constexpr std::size_t kBootEndMarker = 510;        // 2: kBootEndMarkerValue
inline constexpr char kBootOemIdText[] = "NTFS    ";
inline constexpr std::size_t kBootOemIdSize = sizeof kBootOemIdText - 1;
inline constexpr std::uint16_t kBootEndMarkerValue = 0xAA55;

// The header that FILE and INDX records share: its update-sequence array holds the last two
// bytes of every sector of the record, whose places on disk hold the sequence number instead.
inline constexpr std::size_t kMultiSectorHeaderSize = 8;
inline constexpr std::size_t kMultiSectorSignature = 0;       // 4: kFileSignature or kIndxSignature
inline constexpr std::size_t kUpdateSequenceOffset = 4;       // 2: the array's place in the record
inline constexpr std::size_t kUpdateSequenceWords = 6;        // 2: the sequence number and one word per sector
inline constexpr std::size_t kUpdateSequenceWordSize = 2;     // also the bytes saved from each sector's end
inline constexpr std::uint32_t kFileSignature = 1162627398;  // "FILE"
inline constexpr std::uint32_t kIndxSignature = 1480871497;  // "INDX"

}  // namespace ntfsparsercore::layout
