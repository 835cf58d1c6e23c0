#pragma once

#include <string>

namespace tray {

// A pointer as upper-case hexadecimal digits, two per byte of a pointer, no prefix.
std::string pointerText(const void* pointer);

} // namespace tray
