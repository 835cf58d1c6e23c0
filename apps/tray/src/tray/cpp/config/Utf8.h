#pragma once

#include <string>

namespace tray {

// Conversions between UTF-16 (surrogate pairs included) and UTF-8. Text that is not
// valid in its encoding raises std::range_error("bad conversion").
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

} // namespace tray
