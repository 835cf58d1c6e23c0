/*
 * Converts between UTF-16 and the UTF-8 or ANSI forms used outside, and finds an ANSI form of a
 * path that still names the same folder. The conversions call the system twice, first to measure
 * and then to fill a string of exactly that size. ansiPathOf builds on ansiOf: it tries the path
 * as named, then its short form from the replaceable source, and otherwise returns the inexact
 * text with the reason.
 */
#include "text.h"

#include <windows.h>

#include <atomic>

namespace agentsvc {

namespace {

std::wstring widen(UINT codePage, const std::string& text) {
  // The system calls treat a length of zero as an error, so empty text returns early.
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

// The short form of an existing path as the system gives it; empty when it gives none.
std::wstring systemShortPathOf(const std::wstring& path) {
  std::wstring buffer(path.size() + 1, L'\0');
  while (true) {
    const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. With 11 characters of room, a result of 10 fits, while a
    // returned 15 means growing to 15 and asking again.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

std::atomic<ShortPathSource> g_shortPathSource{&systemShortPathOf};

// Whether `ansi`, the ANSI form of `path`, can stand for it where it is used.
bool servesAs(const std::wstring& path, const AnsiText& ansi, PathUse use) {
  // "C:\a;b" serves alone but not in a list, even when every character converts.
  return ansi.exact && (use == PathUse::Alone || path.find(L';') == std::wstring::npos);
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
  // With a UTF-8 code page the system is given no flag to set, so usedDefault stays FALSE and the
  // text counts as exact.
  ansi.exact = usedDefault == FALSE;
  return ansi;
}

AnsiPath ansiPathOf(const std::wstring& path, PathUse use) {
  AnsiText named = ansiOf(path);
  if (servesAs(path, named, use)) {
    return {std::move(named.text), AnsiPath::Form::AsNamed};
  }
  if (const std::wstring shortPath = g_shortPathSource.load()(path); !shortPath.empty()) {
    // The short form gets the same test, since it may still contain long components.
    if (AnsiText shortName = ansiOf(shortPath); servesAs(shortPath, shortName, use)) {
      return {std::move(shortName.text), AnsiPath::Form::ShortName};
    }
  }
  // An exact name gets here only because of a ";" in a list. A path with both faults is reported
  // as outside the code page.
  const AnsiPath::Form why = named.exact ? AnsiPath::Form::HoldsTheListSeparator : AnsiPath::Form::OutsideTheCodePage;
  return {std::move(named.text), why};
}

std::string whyNotExact(AnsiPath::Form form) {
  switch (form) {
    case AnsiPath::Form::OutsideTheCodePage:
      return "it holds characters outside the ANSI code page and has no short name";
    case AnsiPath::Form::HoldsTheListSeparator:
      return "it holds \";\", which would cut the list of paths it goes into in two, and has no short name";
    case AnsiPath::Form::AsNamed:
    case AnsiPath::Form::ShortName:
      break;
  }
  return {};
}

// The exchange is atomic, so a concurrent ansiPathOf uses either the old source or the new one.
// The source must not be null, as it is called unchecked.
ShortPathSource setShortPathSource(ShortPathSource source) { return g_shortPathSource.exchange(source); }

}  // namespace agentsvc
