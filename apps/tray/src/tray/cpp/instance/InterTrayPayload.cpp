/*
 * Builds and checks the message by which one tray hands its command line to another. The sender
 * joins GUID text and command line; the receiver parses the GUID from the front, compares it with
 * its own and takes the remaining bytes as the command line. Refusals are reported as an empty
 * optional, not as an exception.
 */
#include "instance/InterTrayPayload.h"

#include "config/InstallationGuid.h"
#include "config/Utf8.h"

#include <stdexcept>

namespace tray {

std::string buildInterTrayPayload(const boost::uuids::uuid& guid, const std::string& commandLine) {
    return guidText(guid) + commandLine;
}

namespace {

bool isStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<GuidPrefix> readGuidPrefix(const char* bytes, std::size_t size) {
    std::size_t at = 0;
    // The next character that is not white space, or nothing at the end.
    const auto next = [&]() -> std::optional<char> {
        // Skips before a character, not after it, so white space behind the last digit stays in
        // the command line.
        while (at < size && isStreamSpace(bytes[at])) {
            ++at;
        }
        if (at == size) {
            return std::nullopt;
        }
        return bytes[at++];
    };
    GuidPrefix result{};
    for (std::size_t digit = 0; digit < 32; ++digit) {
        if (digit == 8 || digit == 12 || digit == 16 || digit == 20) {
            const auto dash = next();
            if (!dash || *dash != '-') {
                return std::nullopt;
            }
        }
        const auto c = next();
        // The end of the input and a character that is no hex digit both become -1 and refuse the
        // prefix.
        const int value = c ? hexValue(*c) : -1;
        if (value < 0) {
            return std::nullopt;
        }
        auto& byte = result.guid.data[digit / 2];
        // An even digit sets the high half, an odd one adds the low half: "3f" gives 0x30, then
        // 0x30 | 0x0f = 0x3f.
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
    }
    // 36 for plain GUID text (32 digits and 4 dashes), more if white space was skipped.
    result.length = at;
    return result;
}

std::optional<std::string> acceptInterTrayPayload(const void* bytes, std::size_t size,
                                                  const boost::uuids::uuid& own) {
    if (!bytes || size < kInterTrayPayloadMinimum || size > kInterTrayPayloadMaximum) {
        return std::nullopt;
    }
    const auto* text = static_cast<const char*>(bytes);
    const auto prefix = readGuidPrefix(text, size);
    if (!prefix || prefix->guid != own) {
        return std::nullopt;
    }
    std::string commandLine(text + prefix->length, size - prefix->length);
    try {
        // Called only for its check; the converted text is dropped.
        fromUtf8(commandLine);
    } catch (const std::range_error&) {
        return std::nullopt;
    }
    return commandLine;
}

} // namespace tray
