// Where the running program lies.
#pragma once

#include <optional>
#include <string>

namespace agentsvc {

// The full path of the running program as the system names it (UTF-16: an "A" call
// would turn a folder named outside the ANSI code page into a look-alike that need not
// be this one), however long; none when the system cannot say.
std::optional<std::wstring> modulePath();

// The path cut after its last "\" (so it ends with "\"); empty when it has none.
std::wstring folderOf(const std::wstring& path);

}  // namespace agentsvc
