/*
 * Formats a pointer as text of fixed width: on a 64-bit build the address 0x1A2B becomes
 * 0000000000001A2B, and null becomes sixteen zeros.
 */
#include "window/PointerText.h"

#include <cstdint>
#include <iomanip>
#include <sstream>

namespace tray {

std::string pointerText(const void* pointer) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setfill('0') << std::setw(sizeof(void*) * 2)
         << reinterpret_cast<std::uintptr_t>(pointer);
    return text.str();
}

} // namespace tray
