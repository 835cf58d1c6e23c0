// Images of large volumes for the benchmark programs, as sparse files: only the bytes written
// take disk space, the rest reads as zeros.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diffarea/Generator.h"

namespace blockdelta::bench {

inline bool WriteAt(HANDLE file, std::uint64_t offset, const void* bytes, std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  for (std::uint64_t done = 0; done < length;) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(length - done, 1 << 24));
    if (!WriteFile(file, static_cast<const std::uint8_t*>(bytes) + done, n, &written, nullptr) || written != n) {
      return false;
    }
    done += written;
  }
  return true;
}

// A sparse file of `size` bytes that begins with `head`; with `marked`, every MiB begins with
// its own number, so only those pages take disk space.
inline bool SparseFile(const std::string& path, std::uint64_t size, const std::vector<std::uint8_t>& head = {},
                       bool marked = false) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  bool ok = WriteAt(file, 0, head.data(), head.size());
  for (std::uint64_t at = 0; ok && marked && at < size; at += kMiB) {
    const std::uint64_t mark = at / kMiB + 1;
    ok = WriteAt(file, at, &mark, sizeof mark);
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

// The diff area of `scenario`, whose volume may be far larger than memory should hold: it is
// written for a small volume and its definitions then claim the scenario's size, so the image
// returned is only its head; SparseFile makes it as long as the volume. The stores' bitmaps
// must already have the large volume's length.
inline std::vector<std::uint8_t> DiffAreaHead(diffarea::Scenario scenario) {
  const std::uint64_t volumeSize = scenario.volumeSize;
  scenario.volumeSize = std::min<std::uint64_t>(volumeSize, 16 * 1024 * 1024);
  diffarea::Images images = diffarea::Build(scenario);
  for (std::uint64_t i = 0;; ++i) {
    const std::uint64_t block = images.layout.catalog[i / diffarea::kEntriesPerCatalogBlock];
    const std::uint64_t at = block + 128 + (i % diffarea::kEntriesPerCatalogBlock) * 128;
    std::uint64_t type = 0;
    std::memcpy(&type, &images.volume[at], 8);
    if (type == 0) break;
    if (type == 2) std::memcpy(&images.volume[at + 8], &volumeSize, 8);
  }
  return images.volume;
}

}  // namespace blockdelta::bench
