#pragma once

#include <cstdint>
#include <string>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::io {

// The native build's counterpart of SystemFile: a file read with pread, so that the
// portable parts can be run end to end on image files outside Windows.
class FileSource : public ISource {
 public:
  explicit FileSource(int descriptor) : descriptor_(descriptor) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override;

 private:
  int descriptor_;
};

}  // namespace ntfsparsercore::io
