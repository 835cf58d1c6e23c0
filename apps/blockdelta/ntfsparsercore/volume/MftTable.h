#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore {

class MftRecord;
class NtfsVolume;
namespace attributes::readers {
class ReadersFactory;
}

// The master file table: FILE records by number, each `recordSize` bytes from `baseOffset`
// of `source`. Held by a shared pointer: the records made from it keep it alive.
class MftTable : public std::enable_shared_from_this<MftTable> {
 public:
  MftTable(NtfsVolume& volume, std::shared_ptr<io::ISource> source, std::uint64_t baseOffset,
           std::uint64_t recordSize);

  // Never nothing: a record that cannot be read is a record not in use. With `followBase`,
  // an extension record gives way to its base record.
  std::shared_ptr<MftRecord> record(std::uint64_t number, bool followBase);

  NtfsVolume& volume() const { return volume_; }
  const std::shared_ptr<io::ISource>& source() const { return source_; }
  const std::shared_ptr<attributes::readers::ReadersFactory>& readers() const { return readers_; }
  std::uint64_t recordSize() const { return recordSize_; }

 private:
  NtfsVolume& volume_;
  std::shared_ptr<io::ISource> source_;
  std::shared_ptr<attributes::readers::ReadersFactory> readers_;
  std::uint64_t baseOffset_;
  std::uint64_t recordSize_;
};

}  // namespace ntfsparsercore
