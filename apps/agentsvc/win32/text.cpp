#include "text.h"

#include <windows.h>

namespace agentsvc {

namespace {

std::wstring widen(UINT codePage, const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// The short form of an existing path; empty when the system gives none.
std::wstring shortPathOf(const std::wstring& path) {
  std::wstring buffer(path.size() + 1, L'\0');
  while (true) {
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

}  // namespace

std::string utf8Of(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  std::string narrow(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  return narrow;
}

std::wstring fromUtf8(const std::string& text) { return widen(CP_UTF8, text); }

std::wstring fromAnsi(const std::string& text) { return widen(CP_ACP, text); }

AnsiText ansiOf(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  // A system whose ANSI code page is UTF-8 holds every character, and refuses the flags.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(text.size());
  AnsiText ansi;
  ansi.text.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, nullptr)));
  WideCharToMultiByte(CP_ACP, flags, text.data(), size, ansi.text.data(), static_cast<int>(ansi.text.size()),
                      nullptr, usedDefaultOut);
  ansi.exact = usedDefault == FALSE;
  return ansi;
}

AnsiPath ansiPathOf(const std::wstring& path) {
  AnsiText named = ansiOf(path);
  if (named.exact) {
    return {std::move(named.text), AnsiPath::Form::AsNamed};
  }
  if (const std::wstring shortPath = shortPathOf(path); !shortPath.empty()) {
    if (AnsiText shortName = ansiOf(shortPath); shortName.exact) {
      return {std::move(shortName.text), AnsiPath::Form::ShortName};
    }
  }
  return {std::move(named.text), AnsiPath::Form::Inexact};
}

}  // namespace agentsvc
