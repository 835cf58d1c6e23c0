#pragma once

// Small NTFS structures built byte by byte, for the cases that need a precise corruption.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/volume/MftTable.h"
#include "ntfsparsercore/volume/NtfsVolume.h"
#include "testkit/MemorySource.h"

namespace ntfstest {

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Messages queued since the last drain, oldest first, as "code:text".
inline std::vector<std::string> Drain() {
  std::vector<std::string> newestFirst;
  while (auto record = ntfsparsercore::ErrorQueue::TakeNewest()) {
    newestFirst.push_back(std::to_string(record->code) + ":" + record->text);
  }
  return {newestFirst.rbegin(), newestFirst.rend()};
}

// Drain without the report that every walk of a record's attributes leaves at its end marker.
inline std::vector<std::string> DrainUnexpected() {
  std::vector<std::string> kept;
  for (std::string& m : Drain()) {
    if (m != "3:Unexpected attribute type was expected(4096), actual(4294967295)") kept.push_back(std::move(m));
  }
  return kept;
}

// One attribute header with its value or run list, 8-byte aligned.
struct AttributeSpec {
  std::uint32_t type = 0x80;
  std::uint16_t id = 0;
  std::u16string name;
  bool resident = true;
  std::vector<std::uint8_t> value;  // resident value, or run list
  std::uint64_t startingVcn = 0;
  std::uint64_t dataSize = 0;
  std::uint16_t flags = 0;
  std::uint16_t compressionUnit = 0;
  std::optional<std::uint32_t> lengthOverride;  // the length field written instead of the true one
};

inline std::vector<std::uint8_t> EncodeAttribute(const AttributeSpec& a) {
  const std::size_t headerBytes = a.resident ? 24 : 72;
  const std::size_t nameAt = headerBytes;
  const std::size_t valueAt = (nameAt + 2 * a.name.size() + 7) & ~std::size_t{7};
  std::vector<std::uint8_t> b((valueAt + a.value.size() + 7) & ~std::size_t{7}, 0);
  Put32(b, 0, a.type);
  Put32(b, 4, a.lengthOverride.value_or(static_cast<std::uint32_t>(b.size())));
  b[8] = a.resident ? 0 : 1;
  b[9] = static_cast<std::uint8_t>(a.name.size());
  Put16(b, 10, static_cast<std::uint16_t>(nameAt));
  Put16(b, 12, a.flags);
  Put16(b, 14, a.id);
  for (std::size_t i = 0; i < a.name.size(); ++i) Put16(b, nameAt + 2 * i, a.name[i]);
  if (a.resident) {
    Put32(b, 16, static_cast<std::uint32_t>(a.value.size()));
    Put16(b, 20, static_cast<std::uint16_t>(valueAt));
  } else {
    Put64(b, 16, a.startingVcn);
    Put16(b, 32, static_cast<std::uint16_t>(valueAt));
    Put16(b, 34, a.compressionUnit);
    Put64(b, 48, a.dataSize);
  }
  std::copy(a.value.begin(), a.value.end(), b.begin() + static_cast<std::ptrdiff_t>(valueAt));
  return b;
}

// A file-name value: parent 5, the name in one namespace.
inline std::vector<std::uint8_t> FileNameValue(const std::u16string& name, std::uint8_t space) {
  std::vector<std::uint8_t> v(66 + 2 * name.size(), 0);
  Put64(v, 0, 5);
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = space;
  for (std::size_t i = 0; i < name.size(); ++i) Put16(v, 66 + 2 * i, name[i]);
  return v;
}

// A 1024-byte FILE record with 512-byte sectors, its sector ends moved into the array.
inline std::vector<std::uint8_t> EncodeRecord(const std::vector<AttributeSpec>& attributes, std::uint16_t flags = 1,
                                              std::uint64_t baseRecord = 0) {
  std::vector<std::uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  Put16(r, 4, 48);
  Put16(r, 6, 3);
  Put16(r, 20, 56);
  Put16(r, 22, flags);
  Put32(r, 28, 1024);
  Put64(r, 32, baseRecord);
  std::size_t at = 56;
  for (const AttributeSpec& a : attributes) {
    const std::vector<std::uint8_t> bytes = EncodeAttribute(a);
    std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
    at += bytes.size();
  }
  Put32(r, at, 0xFFFFFFFF);
  Put32(r, 24, static_cast<std::uint32_t>(at + 8));
  const std::uint16_t usn = 0x0707;
  Put16(r, 48, usn);
  for (int sector = 0; sector < 2; ++sector) {
    const std::size_t end = 512 * (sector + 1) - 2;
    r[50 + 2 * sector] = r[end];
    r[51 + 2 * sector] = r[end + 1];
    Put16(r, end, usn);
  }
  return r;
}

// A volume of 4096-byte clusters whose table of 1024-byte records starts at 4096; records
// are placed by number. The volume is made directly, without a boot sector.
struct MemoryVolume {
  std::shared_ptr<blockdelta::testkit::MemorySource> source;
  std::shared_ptr<ntfsparsercore::NtfsVolume> volume;
  std::shared_ptr<ntfsparsercore::MftTable> table;

  explicit MemoryVolume(std::size_t bytes = 1 << 20, std::uint32_t sector = 512)
      : source(std::make_shared<blockdelta::testkit::MemorySource>(std::vector<std::uint8_t>(bytes, 0))),
        volume(std::make_shared<ntfsparsercore::NtfsVolume>(source, sector, 4096, bytes)),
        table(std::make_shared<ntfsparsercore::MftTable>(*volume, source, 4096, 1024)) {}

  void PutRecord(std::uint64_t number, const std::vector<std::uint8_t>& record) {
    std::copy(record.begin(), record.end(), source->Bytes().begin() + static_cast<std::ptrdiff_t>(4096 + 1024 * number));
  }
  void PutBytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), source->Bytes().begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

}  // namespace ntfstest
