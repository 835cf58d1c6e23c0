/*
 * Serves an attribute's bytes from one of two places: a resident value comes from its first
 * record, and other data is gathered by walking the runs decoded from the non-resident records.
 * Both the read and the run listing decode the run lists afresh on each call and stop at the
 * attribute's data size, even where the runs cover more.
 */
#include "ntfsparsercore/attributes/readers/PlainAttributeReader.h"

#include <algorithm>
#include <cstring>

#include "ntfsparsercore/volume/NtfsVolume.h"

namespace ntfsparsercore::attributes::readers {

PlainAttributeReader::PlainAttributeReader(NtfsVolume& volume, Attribute attribute)
    : volume_(volume), attribute_(std::move(attribute)) {}

// Runs are appended in the order of the records, and only the lengths before a run tell where it
// lies in the data, so that order must follow the data.
std::vector<DataRun> PlainAttributeReader::decodedRuns() const {
  std::vector<DataRun> runs;
  for (const AttributeRecord& record : attribute_.records()) {
    // A resident value holds data, not a run list: it has no runs.
    if (record.resident) continue;
    // A byte the record cannot give stays 0, which ends the list after the record's report.
    DecodeRunList([&record](std::uint8_t* into, std::uint64_t n, std::uint64_t at) { record.read(into, n, at); },
                  volume_.bytesPerCluster(), runs);
  }
  return runs;
}

std::vector<DataRun> PlainAttributeReader::runs() {
  std::vector<DataRun> cut;
  std::uint64_t total = 0;
  const std::uint64_t size = attribute_.dataSize;
  for (const DataRun& run : decodedRuns()) {
    if (total >= size) break;
    DataRun kept = run;
    // With two runs of 8192 bytes and a data size of 10000, the second is kept as 1808 bytes. A
    // sparse run keeps its offset of 0.
    kept.length = kept.storedLength = std::min(run.length, size - total);
    total += kept.length;
    cut.push_back(kept);
  }
  return cut;
}

std::uint64_t PlainAttributeReader::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  const std::uint64_t size = attribute_.dataSize;
  if (offset > size || !buffer) return 0;
  length = std::min(length, size - offset);
  if (attribute_.resident) {
    if (offset > attribute_.valueLength || attribute_.records().empty()) return 0;
    return attribute_.records().front().read(buffer, length, offset);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  // Bytes still to pass over before the first wanted one: offset 10000 passes a run of 8192 and
  // starts 1808 bytes into the next.
  std::uint64_t skip = offset;
  for (const DataRun& run : decodedRuns()) {
    if (done >= length) break;
    if (run.length <= skip) {
      skip -= run.length;
      continue;
    }
    const std::uint64_t n = std::min(length - done, run.length - skip);
    if (run.offset == 0) {
      std::memset(out + done, 0, n);
      done += n;
    } else if (skip <= UINT64_MAX - run.offset) {
      done += volume_.read(out + done, n, run.offset + skip);
    }
    skip = 0;
  }
  return done;
}

}  // namespace ntfsparsercore::attributes::readers
