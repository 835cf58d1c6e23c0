/*
 * Feeds arbitrary bytes to the property lookup, the trimming and the argument quoting; results are
 * dropped, so only a crash or sanitizer report counts.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/command_line.h"
#include "core/tray_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  traystarter::trimSpaces(traystarter::propertyFrom(text, "tray.application.filename", "UiRunner.exe"));
  std::wstring wide(text.begin(), text.end());
  traystarter::quoteArgument(wide);
  return 0;
}
