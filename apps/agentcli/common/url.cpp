/*
 * Builds addresses from a checked base address, escaped path segments and escaped query values.
 * The escapers work byte by byte, so a non-ASCII character in UTF-8 becomes several %XX groups. A
 * bad protocol or address throws std::invalid_argument, while the other functions take whatever
 * text they are given.
 */
#include "url.h"

#include <algorithm>
#include <stdexcept>

namespace agentcli {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendPercent(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::string baseUrlOf(const std::string& protocol, const std::string& address, std::uint16_t port) {
  std::string scheme;
  // Lower-cased for the comparison alone; the returned address keeps the protocol as it was
  // written.
  for (char c : protocol) scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (scheme != "http" && scheme != "https") {
    throw std::invalid_argument("webserver.json: protocol must be http or https");
  }
  // Each of these ends the host part of an address, or starts a user name before it; a
  // backslash does so for some of Windows' readers of addresses.
  const bool hostOnly = !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as blanks.
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7F' || c == '/' || c == '\\' || c == '?' || c == '#' ||
           c == '@';
  });
  if (!hostOnly) {
    throw std::invalid_argument("webserver.json: address must be a host name or an address, without blanks, "
                                "\"/\", \"\\\", \"?\", \"#\" or \"@\"");
  }
  std::string host = address;
  if (host.find(':') != std::string::npos && !(host.size() >= 2 && host.front() == '[' && host.back() == ']')) {
    host = "[" + host + "]";
  }
  return protocol + "://" + host + ":" + std::to_string(port) + "/";
}

std::string normalizeBaseUrl(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

std::string escapePathSegment(std::string_view text) {
  // ".." becomes "%2E%2E", while "a.b" keeps its dot. Empty text also sets this flag but still
  // yields an empty result.
  bool onlyDots = text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c) && !(onlyDots && c == '.')) {
      out += static_cast<char>(c);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string escapeQuery(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // A literal "+" is not unreserved and becomes "%2B", which keeps it distinct from a blank.
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

}  // namespace agentcli
