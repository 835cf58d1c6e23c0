/*
 * Reads a file by descriptor with positioned reads, so no call depends on a current file position.
 * SourceFactory::open makes the descriptor and passes it to a FileSource, which closes it when
 * destroyed.
 */
#include "ntfsparsercore/posix/FileSource.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace ntfsparsercore::io {

FileSource::~FileSource() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

std::uint64_t FileSource::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (descriptor_ < 0) {
    ReportError(kErrorNotAsked, "Invalid handle");
    return 0;
  }
  // A larger offset would not fit the signed off_t that pread takes.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  std::uint64_t done = 0;
  while (done < length) {
    // Pieces of at most 1 GiB keep each count within ssize_t, even where that has 32 bits.
    const std::uint64_t chunk = std::min<std::uint64_t>(length - done, 1u << 30);
    const ssize_t got = ::pread(descriptor_, out + done, static_cast<size_t>(chunk),
                                static_cast<off_t>(offset + done));
    // A signal that interrupts the call before any data came is no failure, so the same piece is
    // asked for again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

std::uint64_t FileSource::size() {
  struct stat info {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0 || info.st_size < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::shared_ptr<ISource> SourceFactory::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    ReportError(kErrorIo, "Open file(%s) failed - %d.", path.c_str(), errno);
    return nullptr;
  }
  return std::make_shared<FileSource>(descriptor);
}

}  // namespace ntfsparsercore::io
