// Where the running program lies.
#pragma once

#include <optional>
#include <string>

namespace agentsvc {

// The full path of the running program, however long; none when the system cannot say.
std::optional<std::string> modulePath();

// The path cut after its last "\" (so it ends with "\"); empty when it has none.
std::string folderOf(const std::string& path);

}  // namespace agentsvc
