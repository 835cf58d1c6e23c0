// RFC 3339 times ("2021-03-04T05:06:07Z", "2021-03-04T05:06:07.5+02:00").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agentcli {

// An instant with the zone offset it was written in.
struct Timestamp {
  std::int64_t unixSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;        // 0..999999999
  std::int32_t offsetMinutes = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; a zone is required. Throws
// std::invalid_argument with a text that names what is wrong.
Timestamp parseRfc3339(std::string_view text);

// In the timestamp's own offset, with whole seconds.
std::string formatRfc3339(const Timestamp& t);

// In UTC with whole seconds and "Z", as the agent expects in an import request.
std::string formatRfc3339Utc(const Timestamp& t);

}  // namespace agentcli
