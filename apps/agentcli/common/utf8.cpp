#include "utf8.h"

namespace agentcli {
namespace {

std::optional<char16_t> hex4(std::string_view s, std::size_t at) {
  // Subtracting only once `at` is known to lie within the text keeps the unsigned difference from
  // wrapping round.
  if (at > s.size() || s.size() - at < 4) return std::nullopt;
  char16_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (d < 0) return std::nullopt;
    v = static_cast<char16_t>(v * 16 + d);
  }
  return v;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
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

std::optional<char32_t> unicodeEscape(std::string_view text, std::size_t at, std::size_t& length) {
  const std::optional<char16_t> unit = hex4(text, at);
  if (!unit) return std::nullopt;
  length = 4;
  char32_t cp = *unit;
  // The pair D83D, DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and length 10. Without a
  // fitting second half the first is returned alone with length 4, so what follows is still there
  // to be read by itself.
  if (cp >= 0xD800 && cp < 0xDC00 && at + 6 <= text.size() && text[at + 4] == '\\' && text[at + 5] == 'u') {
    const std::optional<char16_t> low = hex4(text, at + 6);
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      length = 10;
    }
  }
  return cp;
}

bool isUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The length test comes first, so a sequence cut off at the end of the text is refused before
    // its second byte is read.
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace agentcli
