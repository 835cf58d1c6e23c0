#pragma once

namespace ntfsparsercore::attributes::readers {

template <typename ReadFn>
void DecodeRunList(ReadFn read, std::uint64_t bytesPerCluster, std::vector<DataRun>& out) {
  std::uint64_t position = 0;
  std::int64_t cluster = 0;
  for (;;) {
    std::uint8_t header = 0;
    read(&header, 1, position);
    ++position;
    if (header == 0) return;
    const unsigned lengthBytes = header & layout::kRunLengthWidthMask;
    const unsigned deltaBytes = header >> layout::kRunDeltaWidthShift;
    if (lengthBytes > layout::kRunFieldMaxWidth || deltaBytes > layout::kRunFieldMaxWidth) return;
    std::uint8_t field[layout::kRunFieldMaxWidth] = {};
    read(field, lengthBytes, position);
    position += lengthBytes;
    std::uint64_t clusters = 0;
    for (unsigned i = 0; i < lengthBytes; ++i) clusters |= static_cast<std::uint64_t>(field[i]) << (8 * i);
    DataRun run;
    if (__builtin_mul_overflow(clusters, bytesPerCluster, &run.length)) return;
    if (deltaBytes > 0) {
      std::uint8_t delta[layout::kRunFieldMaxWidth] = {};
      read(delta, deltaBytes, position);
      position += deltaBytes;
      std::uint64_t raw = 0;
      for (unsigned i = 0; i < deltaBytes; ++i) raw |= static_cast<std::uint64_t>(delta[i]) << (8 * i);
      const bool negative = (delta[deltaBytes - 1] & 0x80) != 0;
      if (deltaBytes < layout::kRunFieldMaxWidth && negative) raw |= ~std::uint64_t{0} << (8 * deltaBytes);
      if (__builtin_add_overflow(cluster, static_cast<std::int64_t>(raw), &cluster)) return;
      if (cluster < 0 ||
          __builtin_mul_overflow(static_cast<std::uint64_t>(cluster), bytesPerCluster, &run.offset)) {
        return;
      }
    }
    run.storedLength = run.length;
    out.push_back(run);
  }
}

}  // namespace ntfsparsercore::attributes::readers
