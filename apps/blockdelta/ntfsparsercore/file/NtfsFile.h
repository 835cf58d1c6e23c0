#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore {
class MftRecord;
}

namespace ntfsparsercore::io {

// A file's unnamed data stream. A file without one (a directory, a record not in use)
// reads as an empty resident file.
class NtfsFile : public ISource {
 public:
  explicit NtfsFile(const std::shared_ptr<MftRecord>& record);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override;
  virtual std::vector<attributes::readers::DataRun> runs();
  virtual bool isResident() const;
  virtual bool isCompressed() const;
  virtual bool isSparse() const;

 private:
  std::optional<attributes::Attribute> data_;
  std::shared_ptr<attributes::readers::IReader> reader_;
};

}  // namespace ntfsparsercore::io
