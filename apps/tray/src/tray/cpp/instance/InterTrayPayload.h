#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tray {

// The WM_COPYDATA payload one tray sends another: the installation GUID's 36-character
// text immediately followed by a command line in UTF-8; no separator, no terminating zero.
// Free of Windows so it can be checked anywhere.

// Shorter payloads are refused before they are looked at.
constexpr std::size_t kInterTrayPayloadMinimum = 16;
// Longer payloads are refused unread: a Windows command line holds at most 32767 UTF-16
// units, at most three UTF-8 bytes each, behind the GUID text.
constexpr std::size_t kInterTrayPayloadMaximum = 36 + 3 * 32767;

std::string buildInterTrayPayload(const boost::uuids::uuid& guid, const std::string& commandLine);

// Reads a GUID from the start of the bytes as a stream extraction would: white space is
// skipped before every character, digits of either case, "-" after the 8th, 12th, 16th and
// 20th digit. On success gives the GUID and how many bytes it took.
struct GuidPrefix {
    boost::uuids::uuid guid;
    std::size_t length;
};
std::optional<GuidPrefix> readGuidPrefix(const char* bytes, std::size_t size);

// The command line of a payload meant for the installation `own`, or nothing when the
// payload is refused: outside the size bounds, not headed by `own`, or not valid UTF-8.
std::optional<std::string> acceptInterTrayPayload(const void* bytes, std::size_t size,
                                                  const boost::uuids::uuid& own);

} // namespace tray
