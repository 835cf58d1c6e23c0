#include "dorvexcore/files/FileChangesMap.h"

#include <algorithm>
#include <cstdint>

namespace dorvexcore::files {

namespace {

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// True when any volume block overlapping the bytes [o, o + n) is set in `diff`.
bool Hit(const BitMap& diff, std::uint64_t blockSize, std::uint64_t o, std::uint64_t n) {
  const std::uint64_t endByte = n > UINT64_MAX - o ? UINT64_MAX : o + n;
  const std::uint64_t last = std::min(CeilDiv(endByte, blockSize), diff.BitCount());
  for (std::uint64_t j = o / blockSize; j < last; ++j) {
    if (diff.Test(j)) {
      return true;
    }
  }
  return false;
}

// Sets the map bits of the file blocks that hold file bytes [from, from + length).
void MarkSpan(BitMap& map, std::uint64_t blockSize, std::uint64_t from, std::uint64_t length) {
  if (length == 0) {
    return;
  }
  const std::uint64_t last = std::min((from + (length - 1)) / blockSize, map.BitCount() - 1);
  for (std::uint64_t k = from / blockSize; k <= last; ++k) {
    map.Set(k);
  }
}

// Walks the clusters of one run block by block of the volume, calling `mark` with the file
// position of every piece that overlaps a changed volume block. Returns the new position.
template <class Mark>
std::uint64_t WalkStored(const DataRun& run, std::uint64_t pos, const BitMap& diff, std::uint64_t b, Mark&& mark) {
  std::uint64_t n = run.storedLength;
  std::uint64_t o = run.offset;
  if (pos % b != 0 && n != 0) {
    const std::uint64_t h = std::min(n, b - pos % b);
    if (Hit(diff, b, o, h)) {
      mark(pos);
    }
    pos += h, o += h, n -= h;
  }
  while (n >= b) {
    if (o / b >= diff.BitCount()) {
      // Past the volume's bitmap nothing changed: skip the rest of the whole blocks at once.
      const std::uint64_t whole = n - n % b;
      pos += whole, o += whole, n -= whole;
      break;
    }
    if (Hit(diff, b, o, b)) {
      mark(pos);
    }
    pos += b, o += b, n -= b;
  }
  if (n > 0) {
    if (Hit(diff, b, o, n)) {
      mark(pos);
    }
    pos += n;
  }
  return pos;
}

// Marks the file data that lies elsewhere on the volume at the end than at the start, or
// past the start file's runs, stepping through both run lists `c` bytes at a time.
void MarkMovedData(const FileLayout& end, const FileLayout& start, BitMap& map, std::uint64_t b, std::uint64_t c) {
  std::vector<DataRun> e = end.runs;
  std::vector<DataRun> s = start.runs;
  std::size_t ei = 0;
  std::size_t si = 0;
  std::uint64_t q = 0;
  while (true) {
    while (ei < e.size() && e[ei].length == 0) {
      ++ei;
    }
    while (si < s.size() && s[si].length == 0) {
      ++si;
    }
    if (ei == e.size()) {
      return;
    }
    DataRun& er = e[ei];
    if (si == s.size()) {
      MarkSpan(map, b, q, er.length);
      q += er.length;
      er.length = 0;
      continue;
    }
    DataRun& sr = s[si];
    if (er.length == sr.length && er.offset == sr.offset) {
      q += er.length;
      er.length = 0;
      sr.length = 0;
      continue;
    }
    const bool moved = er.offset != sr.offset;
    // Steps of c bytes in which neither run runs out all decide alike: take them together.
    const std::uint64_t steps = std::min(er.length, sr.length) / c;
    const std::uint64_t take = steps != 0 ? steps * c : std::min(c, er.length);
    if (moved) {
      MarkSpan(map, b, q, take);
    }
    q += take;
    er.length -= take;
    if (er.offset != 0) {
      er.offset += take;
    }
    const std::uint64_t fromStart = steps != 0 ? take : std::min(c, sr.length);
    sr.length -= fromStart;
    if (sr.offset != 0) {
      sr.offset += fromStart;
    }
  }
}

}  // namespace

std::uint64_t FileMapBytes(std::uint64_t fileSize, std::uint64_t blockSize) {
  return CeilDiv(CeilDiv(fileSize, blockSize), 8);
}

std::vector<std::uint8_t> MapFileChanges(const FileLayout& end, const std::optional<FileLayout>& start,
                                         const BitMap& diff, std::uint64_t blockSize, std::uint64_t clusterSize) {
  const std::uint64_t bytes = FileMapBytes(end.size, blockSize);
  if (bytes == 0) {
    return {};
  }
  if (!start || end.resident || start->resident != end.resident || start->compressed != end.compressed) {
    return std::vector<std::uint8_t>(bytes, 0xFF);
  }
  BitMap map(bytes);
  const std::uint64_t b = blockSize;
  const std::uint64_t c = clusterSize == 0 ? b : std::min(clusterSize, b);
  MarkMovedData(end, *start, map, b, c);

  std::uint64_t pos = 0;
  for (const DataRun& run : end.runs) {
    // Offset 0 is the boot sector, never file data: such a run has no clusters.
    if (run.offset == 0) {
      pos += end.compressed ? run.length : run.storedLength;
      continue;
    }
    if (!end.compressed) {
      pos = WalkStored(run, pos, diff, b, [&](std::uint64_t at) { map.Set(at / b); });
      continue;
    }
    // A compression unit is read whole, so any changed cluster of it changes all its blocks.
    bool hit = false;
    WalkStored(run, pos, diff, b, [&](std::uint64_t) { hit = true; });
    if (hit) {
      MarkSpan(map, b, pos, run.length);
    }
    pos += run.length;
  }
  std::vector<std::uint8_t> out(bytes);
  map.CopyTo(out.data());
  return out;
}

void ExcludeRuns(std::vector<DataRun> runs, BitMap& diff, std::uint64_t blockSize) {
  std::erase_if(runs, [](const DataRun& r) { return r.offset == 0; });
  std::stable_sort(runs.begin(), runs.end(), [](const DataRun& a, const DataRun& b) { return a.offset < b.offset; });
  const std::uint64_t b = blockSize;
  for (std::size_t i = 0; i < runs.size();) {
    const std::uint64_t o = runs[i].offset;
    std::uint64_t n = runs[i].storedLength;
    for (++i; i < runs.size() && runs[i].offset == o + n; ++i) {
      n += runs[i].storedLength;
    }
    const std::uint64_t last = std::min((o + n) / b, diff.BitCount());
    for (std::uint64_t j = CeilDiv(o, b); j < last; ++j) {
      diff.Clear(j);
    }
  }
}

}  // namespace dorvexcore::files
