#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ntfsparsercore/io/LittleEndian.h"

// Places and sizes of the NTFS structures that the reader decodes. All numbers on disk are
// little-endian. Offsets are from the start of the structure named in each block's heading,
// and the trailing comment gives a field's width in bytes first. The bytes read of a
// structure are named too; the static checks keep its last field inside them.
namespace ntfsparsercore::layout {

// The boot sector: the first 512 bytes of the volume.
inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kBootOemId = 3;               // 8: kBootOemIdText
inline constexpr std::size_t kBootBytesPerSector = 11;     // 2
inline constexpr std::size_t kBootSectorsPerCluster = 13;  // 1
inline constexpr std::size_t kBootTotalSectors = 40;       // 8: the volume's size in sectors
inline constexpr std::size_t kBootMftCluster = 48;         // 8: the master file table's first cluster
inline constexpr std::size_t kBootClustersPerRecord = 64;  // 1, signed v: v > 0 clusters, v < 0 2^-v bytes
inline constexpr std::size_t kBootEndMarker = 510;         // 2: kBootEndMarkerValue
inline constexpr char kBootOemIdText[] = "NTFS    ";
inline constexpr std::size_t kBootOemIdSize = sizeof kBootOemIdText - 1;
inline constexpr std::uint16_t kBootEndMarkerValue = 0xAA55;
static_assert(kBootEndMarker + 2 <= kBootSectorSize);

// The header that FILE and INDX records share: its update-sequence array holds the last two
// bytes of every sector of the record, whose places on disk hold the sequence number instead.
inline constexpr std::size_t kMultiSectorHeaderSize = 8;
inline constexpr std::size_t kMultiSectorSignature = 0;      // 4: kFileSignature or kIndxSignature
inline constexpr std::size_t kUpdateSequenceOffset = 4;      // 2: the array's place in the record
inline constexpr std::size_t kUpdateSequenceWords = 6;       // 2: the sequence number and one word per sector
inline constexpr std::size_t kUpdateSequenceWordSize = 2;    // also the bytes saved from each sector's end
inline constexpr std::uint32_t kFileSignature = 1162627398;  // "FILE"
inline constexpr std::uint32_t kIndxSignature = 1480871497;  // "INDX"
static_assert(kUpdateSequenceWords + 2 <= kMultiSectorHeaderSize);

// A file reference: the record number in its low 48 bits, the record's sequence number in
// the top 16, which the reader does not check.
inline constexpr std::size_t kFileReferenceSize = 8;
inline constexpr std::size_t kFileReferenceNumberLow = 0;   // 4: bits 0 to 31 of the record number
inline constexpr std::size_t kFileReferenceNumberHigh = 4;  // 2: bits 32 to 47

inline std::uint64_t LoadRecordNumber(const std::uint8_t* reference) {
  return io::LoadLe32(reference + kFileReferenceNumberLow) |
         (static_cast<std::uint64_t>(io::LoadLe16(reference + kFileReferenceNumberHigh)) << 32);
}

// A FILE record of the master file table: the multi-sector header, then these fields.
inline constexpr std::size_t kFileRecordHeaderRead = 48;
inline constexpr std::size_t kFileRecordFirstAttribute = 20;  // 2: offset of the first attribute header
inline constexpr std::size_t kFileRecordFlags = 22;           // 2: kFileRecordInUse, kFileRecordDirectory
inline constexpr std::size_t kFileRecordAllocatedSize = 28;   // 4: bytes allocated to the record
inline constexpr std::size_t kFileRecordBaseRecord = 32;      // 8: its base record's reference; 0: it is one
inline constexpr std::uint16_t kFileRecordInUse = 0x0001;
inline constexpr std::uint16_t kFileRecordDirectory = 0x0002;
static_assert(kFileRecordBaseRecord + kFileReferenceSize <= kFileRecordHeaderRead);

// A name on disk: little-endian UTF-16 code units, their count in a byte beside it.
inline constexpr std::size_t kNameUnitSize = 2;
inline constexpr std::size_t kMaxNameUnits = 255;

inline std::u16string LoadName(const std::uint8_t* units, std::size_t count) {
  std::u16string name(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    name[i] = static_cast<char16_t>(io::LoadLe16(units + kNameUnitSize * i));
  }
  return name;
}

// Attribute type codes the reader uses.
enum AttributeType : std::uint32_t {
  kAttributeList = 0x20,
  kFileName = 0x30,
  kData = 0x80,
  kIndexRoot = 0x90,
  kIndexAllocation = 0xA0,
};

// An attribute header inside a FILE record: a common part, then the resident or the
// non-resident form, both from offset 16 on.
inline constexpr std::size_t kAttributeHeaderRead = 72;         // the non-resident header, the longer one
inline constexpr std::size_t kAttributeHeaderShortest = 24;     // the common part and the resident form
inline constexpr std::size_t kAttributeHeaderType = 0;          // 4: an AttributeType; 0xFFFFFFFF: no more
inline constexpr std::size_t kAttributeHeaderLength = 4;        // 4: bytes of the whole attribute
inline constexpr std::size_t kAttributeHeaderNonResident = 8;   // 1: 0 resident
inline constexpr std::size_t kAttributeHeaderNameLength = 9;    // 1: UTF-16 code units, 0 unnamed
inline constexpr std::size_t kAttributeHeaderNameOffset = 10;   // 2: from the attribute's start
inline constexpr std::size_t kAttributeHeaderFlags = 12;        // 2: kAttributeCompressed, kAttributeSparse
inline constexpr std::size_t kAttributeHeaderId = 14;           // 2
inline constexpr std::size_t kResidentValueLength = 16;         // 4: bytes of the value
inline constexpr std::size_t kResidentValueOffset = 20;         // 2: from the attribute's start
inline constexpr std::size_t kNonResidentStartingVcn = 16;      // 8: first data cluster this extent maps
inline constexpr std::size_t kNonResidentRunListOffset = 32;    // 2: from the attribute's start
inline constexpr std::size_t kNonResidentCompressionUnit = 34;  // 2: log2 of the unit's clusters
inline constexpr std::size_t kNonResidentDataSize = 48;         // 8: bytes of data; set at VCN 0 only
inline constexpr std::uint16_t kAttributeCompressed = 0x0001;
inline constexpr std::uint16_t kAttributeSparse = 0x8000;
static_assert(kResidentValueOffset + 2 <= kAttributeHeaderShortest);
static_assert(kNonResidentDataSize + 8 <= kAttributeHeaderRead);

// An entry of an attribute list: where one attribute, or one extent of it, is held. Entries
// start at multiples of kListEntryAlignment; their names are not read.
inline constexpr std::size_t kListEntryRead = 26;
inline constexpr std::size_t kListEntryAlignment = 8;
inline constexpr std::size_t kListEntryType = 0;         // 4: an AttributeType; 0 skips kListEntryRead
inline constexpr std::size_t kListEntryLength = 4;       // 2: bytes of the entry
inline constexpr std::size_t kListEntryStartingVcn = 8;  // 8
inline constexpr std::size_t kListEntryRecord = 16;      // 8: file reference of the record holding it
inline constexpr std::size_t kListEntryId = 24;          // 2: the attribute's id in that record
static_assert(kListEntryId + 2 <= kListEntryRead);

// The value of a file-name attribute: a fixed part, then the name. The parent directory's
// reference at its start is not read.
inline constexpr std::size_t kFileNameFixedPart = 66;
inline constexpr std::size_t kFileNameNameLength = 64;            // 1: UTF-16 code units
inline constexpr std::size_t kFileNameNamespace = 65;             // 1: one of the namespaces below
inline constexpr std::size_t kFileNameName = kFileNameFixedPart;  // 2 per code unit
// Namespaces of a file name.
inline constexpr std::uint8_t kNamespacePosix = 0;
inline constexpr std::uint8_t kNamespaceWin32 = 1;
inline constexpr std::uint8_t kNamespaceDos = 2;          // the short name beside a long one
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;  // a long name that is its own short name
static_assert(kFileNameNamespace + 1 <= kFileNameFixedPart);

// The header of one index node's entries, in the index root or in an INDX record.
inline constexpr std::size_t kIndexNodeHeaderRead = 16;
inline constexpr std::size_t kIndexNodeFirstEntry = 0;  // 4: from the node header's start

// The value of an index-root attribute: a root header, then the node header of its entries.
inline constexpr std::size_t kIndexRootRecordSize = 8;  // 4: bytes of each INDX record of the index
inline constexpr std::size_t kIndexRootNode = 16;       // the node header
inline constexpr std::size_t kIndexRootHeaderRead = kIndexRootNode;
static_assert(kIndexRootRecordSize + 4 <= kIndexRootHeaderRead);

// An INDX record of the index allocation: the multi-sector header, these fields, then the
// node header of its entries.
inline constexpr std::size_t kIndexRecordVcn = 16;   // 8: the VCN that sub-node references give
inline constexpr std::size_t kIndexRecordNode = 24;  // the node header
inline constexpr std::size_t kIndexRecordHeaderRead = kIndexRecordNode;
static_assert(kIndexRecordVcn + 8 <= kIndexRecordHeaderRead);

// An index entry: a header, a key that is not read, and, when the entry has a sub-node, that
// node's VCN in the entry's last kIndexEntrySubNodeSize bytes.
inline constexpr std::size_t kIndexEntryHeaderRead = 16;
inline constexpr std::size_t kIndexEntryReference = 0;  // 8: file reference of the file it names
inline constexpr std::size_t kIndexEntryLength = 8;     // 2: bytes of the whole entry
inline constexpr std::size_t kIndexEntryFlags = 12;     // 4: kIndexEntryHasSubNode, kIndexEntryLast
inline constexpr std::size_t kIndexEntrySubNodeSize = 8;
inline constexpr std::uint32_t kIndexEntryHasSubNode = 0x1;
inline constexpr std::uint32_t kIndexEntryLast = 0x2;   // ends the node and names no file
static_assert(kIndexEntryFlags + 4 <= kIndexEntryHeaderRead);

// A run list, at the run-list offset of a non-resident attribute: runs, each a header byte,
// then the run's length in clusters and the signed delta of its first cluster from the
// run before's, both little-endian in the widths the header gives. A header of 0 ends the
// list; a delta of width 0 marks a run without clusters (sparse).
inline constexpr std::uint8_t kRunLengthWidthMask = 0x0F;  // of the header: bytes of the length
inline constexpr unsigned kRunDeltaWidthShift = 4;         // header >> this: bytes of the delta
inline constexpr unsigned kRunFieldMaxWidth = 8;           // wider fields do not fit 64 bits

// LZNT1 data, as the clusters of a compressed unit hold it: chunks, each a header and the
// chunk's data, which gives at most kLznt1ChunkBytes decompressed. A header of 0 ends the
// data in its cluster.
inline constexpr std::size_t kLznt1ChunkHeaderSize = 2;
inline constexpr std::uint16_t kLznt1ChunkSizeMask = 0x0FFF;    // of the header: the data's bytes minus 1
inline constexpr std::uint16_t kLznt1ChunkCompressed = 0x8000;  // clear: the data is stored as it is
inline constexpr std::uint64_t kLznt1ChunkBytes = 4096;

}  // namespace ntfsparsercore::layout
