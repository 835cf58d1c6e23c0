// Building the agent web server's addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agentcli {

// "<protocol>://<address>:<port>/"; an IPv6 address that is not bracketed yet is
// bracketed, so that its colons are not read as the port's. The protocol must be "http" or
// "https" (in any case) and the address a host name or an address, so that neither can
// carry the requests to another host, port or path: anything else throws
// std::invalid_argument naming the field of webserver.json.
std::string baseUrlOf(const std::string& protocol, const std::string& address, std::uint16_t port);

// The base address with exactly one "/" at its end, whether the user wrote one or not.
std::string normalizeBaseUrl(std::string url);

// Escapes text for one path segment: only unreserved characters stay, and a segment
// of dots is escaped too, so that it can never climb to a parent path.
std::string escapePathSegment(std::string_view text);

// Escapes text for a query value as HTML forms do ("+" for a blank, %XX otherwise).
std::string escapeQuery(std::string_view text);

}  // namespace agentcli
