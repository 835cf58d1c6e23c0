#include "win32/windows_console.h"

#include <atomic>

#include "common/utf8.h"
#include "win32/wide.h"

namespace agentcli::win32 {
namespace {

constexpr size_t kMaxPasswordBytes = 512;

// The console mode outlives the process: a Ctrl+C during a password must not leave the
// user's console without echo.
std::atomic<HANDLE> g_echoInput{nullptr};
std::atomic<DWORD> g_echoMode{0};

BOOL WINAPI restoreEchoOnBreak(DWORD) {
  if (HANDLE input = g_echoInput.load()) SetConsoleMode(input, g_echoMode.load());
  return FALSE;  // the default handler still ends the process
}

// Echo stays off only while a password is read, whatever ends the read.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (GetConsoleMode(input_, &saved_)) {
      g_echoMode = saved_;
      g_echoInput = input_;
      SetConsoleCtrlHandler(restoreEchoOnBreak, TRUE);
      SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
      active_ = true;
    }
  }
  ~EchoOff() {
    if (!active_) return;
    SetConsoleMode(input_, saved_);
    SetConsoleCtrlHandler(restoreEchoOnBreak, FALSE);
    g_echoInput = nullptr;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

// Piped answers come as bytes: UTF-8, or text in the console's input code page as the
// console's own tools write it. Either way the answer goes on exactly as it was meant:
// a password with one byte replaced would be another password.
std::string asUtf8(const std::string& line) {
  if (isUtf8(line)) return line;
  const UINT codePage = GetConsoleCP();
  if (codePage == 0) {
    throw ConsoleReadError("Input is not UTF-8 text, and there is no console whose code page would say what it is");
  }
  std::wstring text;
  if (codePage != CP_UTF8) {
    const int size = static_cast<int>(line.size());
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
    text.resize(static_cast<size_t>(length));
    if (length == 0 || MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.data(), size, text.data(), length) == 0) {
      text.clear();
    }
  }
  if (text.empty()) {
    throw ConsoleReadError("Input is neither UTF-8 text nor text of the console's code page " +
                           std::to_string(codePage));
  }
  return narrow(text);
}

}  // namespace

WindowsConsole::WindowsConsole(std::ostream& out) : out_(out), input_(GetStdHandle(STD_INPUT_HANDLE)) {
  DWORD mode = 0;
  isConsole_ = input_ != nullptr && input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &mode);
}

void WindowsConsole::write(const std::string& text) {
  out_ << text;
  out_.flush();
}

bool WindowsConsole::fill() {
  if (ended_ || input_ == nullptr || input_ == INVALID_HANDLE_VALUE) return false;
  if (isConsole_) {
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(input_, buffer, 1024, &got, nullptr) || got == 0) {
      ended_ = true;
      return false;
    }
    std::wstring text(buffer, got);
    // Ctrl+Z at the start of a line ends console input, as it does for piped files.
    if (text[0] == L'\x1a') {
      ended_ = true;
      return false;
    }
    buffered_ += narrow(text);
    return true;
  }
  char buffer[4096];
  DWORD got = 0;
  if (!ReadFile(input_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
    ended_ = true;
    return false;
  }
  buffered_.append(buffer, got);
  return true;
}

std::string WindowsConsole::readLine() {
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return isConsole_ ? line : asUtf8(line);
    }
    if (!fill()) {
      // A last answer without its line break still counts.
      if (buffered_.empty()) throw ConsoleReadError("EOF");
      std::string line;
      line.swap(buffered_);
      return isConsole_ ? line : asUtf8(line);
    }
  }
}

std::string WindowsConsole::readPassword() {
  std::string line;
  {
    EchoOff echoOff(input_);
    line = readLine();
  }
  // The typed line break was not echoed either.
  write("\n");
  if (line.size() > kMaxPasswordBytes) line.resize(kMaxPasswordBytes);
  return line;
}

}  // namespace agentcli::win32
