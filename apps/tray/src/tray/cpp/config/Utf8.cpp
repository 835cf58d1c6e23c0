/*
 * Converts text between UTF-16 and UTF-8 by way of code points. Each direction decodes and checks
 * one character, then hands its code point to an append helper that writes the other encoding. The
 * helpers check nothing themselves, so the callers must reject surrogates and values out of range
 * first.
 */
#include "config/Utf8.h"

#include <cstdint>
#include <stdexcept>

namespace tray {
namespace {

[[noreturn]] void badConversion() {
    throw std::range_error("bad conversion");
}

// The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 A9,
// U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::wstring& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
    } else {
        // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves F600,
        // which gives D83D and DE00.
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::string toUtf8(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == 2, "the tray's wide text is UTF-16");
    std::string out;
    // A lower bound, since each unit yields at least one byte; the string grows when needed.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size()) badConversion();
            std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (!isLowSurrogate(low)) badConversion();
            // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low half, which the next round would otherwise reject as a lone
            // surrogate.
            ++i;
        } else if (isLowSurrogate(unit)) {
            badConversion();
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for ASCII without
        // this cast.
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t cp;
        // The smallest code point that needs this length. C0 AF decodes to 2F, below the 0x80 for
        // two bytes, and is refused.
        std::uint32_t minimum;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            // Reached by a continuation byte in lead position (80 to BF) and by F8 to FF.
            badConversion();
        }
        // Must precede the loop, which reads up to text[i + length - 1].
        if (text.size() - i < length) badConversion();
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) badConversion();
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogate code points and values past U+10FFFF are not UTF-8.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) badConversion();
        appendUtf16(out, cp);
        i += length;
    }
    return out;
}

} // namespace tray
