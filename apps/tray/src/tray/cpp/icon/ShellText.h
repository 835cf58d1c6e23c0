#pragma once

#include <cstddef>
#include <string>

namespace tray {

// Copies text into a fixed field of `places` UTF-16 units, the terminating zero included:
// at most places - 1 units, never half of a surrogate pair, always terminated.
void copyShellText(wchar_t* field, std::size_t places, const std::wstring& text);

} // namespace tray
