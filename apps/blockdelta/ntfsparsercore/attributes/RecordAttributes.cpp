// The attribute operations of MftRecord: the walk of one record's headers, the attribute
// list that gathers extents from extension records, and the file's name.
#include <algorithm>
#include <map>
#include <tuple>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/text/WideToUtf8.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/MftTable.h"

namespace ntfsparsercore {

using attributes::Attribute;
using attributes::AttributeRecord;

namespace {

struct AttributeListEntry {
  std::uint32_t type = 0;
  std::uint16_t length = 0;
  std::uint16_t id = 0;
  std::uint64_t startingVcn = 0;
  std::uint64_t recordNumber = 0;
};

// NTFS never writes an attribute list longer than this; a larger size is damage, and a
// sparse list of that size would otherwise be walked a few zero bytes at a time.
constexpr std::uint64_t kMaxAttributeListBytes = 0x40000;

}  // namespace

std::vector<AttributeRecord> MftRecord::walkAttributes() {
  std::vector<AttributeRecord> found;
  if (!inUse_) {
    return found;
  }
  auto self = shared_from_this();
  std::uint64_t position = firstAttribute_;
  // Every header is checked before the walk moves on: it must have been read whole enough
  // to hold its length, that length must move forward and stay inside the record.
  while (position < allocatedSize_) {
    AttributeRecord record(self, position);
    if (record.type > attributes::kMaxAttributeType || record.headerBytesRead < layout::kAttributeHeaderShortest || record.length == 0 ||
        record.length > allocatedSize_ - position) {
      break;
    }
    // Lengths are bounded by the record, so the position never needs to wrap at 65536.
    position += record.length;
    found.push_back(std::move(record));
  }
  return found;
}

std::vector<Attribute> MftRecord::attributes() {
  std::vector<AttributeRecord> records = walkAttributes();
  for (const AttributeRecord& record : records) {
    if (record.type == attributes::kAttributeList) {
      return attributesFromList(record);
    }
  }
  std::vector<Attribute> result;
  result.reserve(records.size());
  for (AttributeRecord& record : records) {
    result.emplace_back(readers_, std::vector<AttributeRecord>{std::move(record)});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const Attribute& a, const Attribute& b) { return a.id < b.id; });
  return result;
}

std::vector<Attribute> MftRecord::attributes(std::uint32_t type) {
  std::vector<Attribute> all = attributes();
  std::vector<Attribute> kept;
  for (Attribute& attribute : all) {
    if (attribute.type == type) kept.push_back(std::move(attribute));
  }
  return kept;
}

std::vector<Attribute> MftRecord::attributesFromList(const AttributeRecord& list) {
  Attribute listAttribute(readers_, {list});
  auto reader = listAttribute.reader();
  std::vector<AttributeListEntry> entries;
  const std::uint64_t size = std::min(reader->size(), kMaxAttributeListBytes);
  for (std::uint64_t position = 0; position < size;) {
    std::uint8_t raw[layout::kListEntryRead] = {};
    if (reader->read(raw, sizeof raw, position) < sizeof raw) break;
    AttributeListEntry entry;
    entry.type = io::LoadLe32(raw + layout::kListEntryType);
    entry.length = io::LoadLe16(raw + layout::kListEntryLength);
    entry.startingVcn = io::LoadLe64(raw + layout::kListEntryStartingVcn);
    entry.recordNumber = layout::LoadRecordNumber(raw + layout::kListEntryRecord);
    entry.id = io::LoadLe16(raw + layout::kListEntryId);
    if (entry.type != 0 && entry.length == 0) break;  // would never move on
    entries.push_back(entry);
    position += entry.type != 0 ? entry.length : layout::kListEntryRead;
    constexpr std::uint64_t kAlign = layout::kListEntryAlignment;
    position = (position + kAlign - 1) & ~(kAlign - 1);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const AttributeListEntry& a, const AttributeListEntry& b) {
    return std::tie(a.type, a.startingVcn) < std::tie(b.type, b.startingVcn);
  });

  using Key = std::tuple<std::uint16_t, std::string, std::uint32_t>;
  std::map<Key, std::vector<AttributeRecord>> groups;
  for (const AttributeListEntry& entry : entries) {
    auto holder = table_->record(entry.recordNumber, false);
    for (AttributeRecord& record : holder->walkAttributes()) {
      if (record.id == entry.id) {
        Key key{record.id, record.name, record.type};
        groups[key].push_back(std::move(record));
      }
    }
  }

  std::vector<Attribute> result;
  for (auto& [key, records] : groups) {
    records.erase(std::unique(records.begin(), records.end(),
                              [](const AttributeRecord& a, const AttributeRecord& b) {
                                return a.startingVcn == b.startingVcn;
                              }),
                  records.end());
    // A resident record has no VCN to order by. A group that mixes one with extents is
    // damaged and kept as listed: ordering it would need a comparison that is not an order.
    const bool anyResident = std::any_of(records.begin(), records.end(),
                                         [](const AttributeRecord& r) { return r.resident; });
    if (!anyResident) {
      std::stable_sort(records.begin(), records.end(), [](const AttributeRecord& a, const AttributeRecord& b) {
        return a.startingVcn < b.startingVcn;
      });
    }
    result.emplace_back(readers_, std::move(records));
  }
  return result;
}

std::string MftRecord::fileName() {
  const std::vector<Attribute> names = attributes(attributes::kFileName);
  // A long name wins over a short one, which is used only when the file has nothing else.
  for (std::uint8_t space : {layout::kNamespacePosix, layout::kNamespaceWin32, layout::kNamespaceWin32AndDos,
                             layout::kNamespaceDos}) {
    for (const Attribute& attribute : names) {
      auto reader = attribute.reader();
      std::uint8_t head[layout::kFileNameFixedPart] = {};
      if (reader->read(head, sizeof head, 0) < sizeof head) break;
      if (head[layout::kFileNameNamespace] != space) continue;
      const std::uint8_t nameUnits = head[layout::kFileNameNameLength];
      std::uint8_t raw[layout::kNameUnitSize * layout::kMaxNameUnits] = {};
      reader->read(raw, layout::kNameUnitSize * nameUnits, layout::kFileNameName);
      return WideToUtf8(layout::LoadName(raw, nameUnits).c_str());
    }
  }
  return {};
}

}  // namespace ntfsparsercore
