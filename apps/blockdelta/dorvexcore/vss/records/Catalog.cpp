/*
 * Reads a diff area's catalog from its record stream into two lists, all of it in the constructor.
 * Each entry starts with an eight-byte type that selects a parser, ends the walk or is passed
 * over. Definitions are then sorted by sequence key, and FindDeclaration leads from a store GUID
 * to that store's offsets.
 */
#include "dorvexcore/vss/records/Catalog.h"

#include <algorithm>

#include "dorvexcore/vss/DiffAreaLayout.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"

namespace dorvexcore::vss::records {

using ntfsparsercore::ReportError;
using ntfsparsercore::io::LoadLe64;
namespace L = layout;

namespace {

// Offsets count from the end of the entry's type, so byte 8 here is byte 16 of the entry.
SnapshotDefinition ParseDefinition(const std::uint8_t* d) {
  SnapshotDefinition definition;
  definition.volumeSize = LoadLe64(d + 0);
  definition.storeGuid = Guid::FromBytes(d + 8);
  definition.sequenceKey = LoadLe64(d + 24);
  return definition;
}

// Bytes 48 to 63 lie between the two bitmap offsets and are left undecoded.
SnapshotDeclaration ParseDeclaration(const std::uint8_t* d) {
  SnapshotDeclaration declaration;
  declaration.blockListOffset = LoadLe64(d + 0);
  declaration.storeGuid = Guid::FromBytes(d + 8);
  declaration.storeHeaderOffset = LoadLe64(d + 24);
  declaration.rangeListOffset = LoadLe64(d + 32);
  declaration.currentBitmapOffset = LoadLe64(d + 40);
  declaration.previousBitmapOffset = LoadLe64(d + 64);
  return declaration;
}

}  // namespace

Catalog::Catalog(VssRecord& record) {
  // The stream is as long as the chain's blocks, so the walk ends with it.
  std::uint8_t typeBytes[8];
  std::uint64_t entry = 0;
  if (record.ReadStream(typeBytes, sizeof typeBytes, entry) != sizeof typeBytes) {
    ReportError(ntfsparsercore::kErrorIo, "Failed to read snapshot");
  } else {
    for (;;) {
      const std::uint64_t type = LoadLe64(typeBytes);
      if (type == L::kCatalogEntryEnd) {
        break;
      }
      if (type == L::kCatalogEntryDefinition) {
        std::uint8_t data[L::kDefinitionSize];
        if (record.ReadStream(data, sizeof data, entry + 8) != sizeof data) {
          ReportError(ntfsparsercore::kErrorIo, "Failed to read snapshot definition");
          break;
        }
        definitions_.push_back(ParseDefinition(data));
      } else if (type == L::kCatalogEntryDeclaration) {
        std::uint8_t data[L::kDeclarationSize];
        if (record.ReadStream(data, sizeof data, entry + 8) != sizeof data) {
          ReportError(ntfsparsercore::kErrorIo, "Failed to read snapshot declaration");
          break;
        }
        declarations_.push_back(ParseDeclaration(data));
      }
      // Entries of other types are stepped over by the same fixed size. A stream that ends without
      // an end entry fails the next read, which stops the loop.
      entry += L::kCatalogEntrySize;
      if (record.ReadStream(typeBytes, sizeof typeBytes, entry) != sizeof typeBytes) {
        ReportError(ntfsparsercore::kErrorIo, "Failed to read snapshot");
        break;
      }
    }
  }
  // Runs after a failed read too. The sort is stable, so keys 7, 3, 7 become 3, 7, 7 with the two
  // sevens in catalog order.
  std::stable_sort(definitions_.begin(), definitions_.end(),
                   [](const SnapshotDefinition& a, const SnapshotDefinition& b) { return a.sequenceKey < b.sequenceKey; });
}

SnapshotDeclaration Catalog::FindDeclaration(const Guid& storeGuid) const {
  for (const auto& declaration : declarations_) {
    if (declaration.storeGuid == storeGuid) {
      return declaration;
    }
  }
  return SnapshotDeclaration{};
}

}  // namespace dorvexcore::vss::records
