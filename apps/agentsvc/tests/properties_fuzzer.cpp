/*
 * Feeds arbitrary bytes from libFuzzer to the property parser, the functions that read settings
 * from its result, and the unescaping of values.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/invoker_settings.h"
#include "core/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cpputil::Properties properties;
  properties.parse(text);
  agentsvc::heapMbFromMemory(properties);
  agentsvc::extraVmOptions(properties);
  agentsvc::unescapeValue(text);
  return 0;
}
