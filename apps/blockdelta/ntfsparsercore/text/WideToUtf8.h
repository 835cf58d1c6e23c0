#pragma once

#include <string>
#include <string_view>

namespace ntfsparsercore {

// UTF-16 to UTF-8, joining surrogate pairs. Text read from disk need not be well-formed:
// an unpaired surrogate becomes U+FFFD instead of ending the caller.
std::string WideToUtf8(std::u16string_view text);
// The same for a NUL-terminated text, up to its first NUL; a null pointer gives "".
std::string WideToUtf8(const char16_t* text);

}  // namespace ntfsparsercore
