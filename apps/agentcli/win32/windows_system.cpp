#include "win32/windows_system.h"

#include <bcrypt.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "win32/wide.h"

namespace agentcli::win32 {
namespace {

// Response files and configuration files are small; anything larger is refused unread.
constexpr LONGLONG kMaxFileBytes = 16 * 1024 * 1024;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

[[noreturn]] void throwSystemError(const std::string& context) {
  DWORD code = GetLastError();
  throw SystemError(code, context + ": " + errorText(code));
}

std::wstring stripVerbatimPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::string winHttpError(DWORD code) { return errorText(code, L"winhttp.dll"); }

// The body length the answer's header announces, where it is the one that counts: a
// chunked body says where it ends by its own framing, and these statuses carry no body.
std::optional<std::uint64_t> announcedLength(HINTERNET request, DWORD status) {
  if (status < 200 || status == 204 || status == 304) return std::nullopt;
  DWORD size = 0;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND) {
    return std::nullopt;
  }
  wchar_t text[32] = {};
  size = sizeof text - sizeof text[0];
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  std::size_t digits = 0;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c < L'0' || *c > L'9' || ++digits > 18) return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  if (digits == 0) return std::nullopt;
  return length;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (context != 0 && (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER ||
                       status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)) {
    (*reinterpret_cast<const std::function<void()>*>(context))();
  }
}

// One request from start to end, blocking; `connected` is called once its connection
// stands. Runs on a thread of its own (see exchangeWithinLimits).
HttpResponse exchangeOnce(HINTERNET session, const HttpRequest& request, const std::string& context,
                          const std::function<void()>& connected) {
  auto fail = [&](const std::string& detail, bool refused = false) -> TransportError {
    return TransportError(context + ": " + detail, refused);
  };
  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    throw fail(winHttpError(GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw fail("unsupported protocol scheme \"" + narrow(std::wstring(parts.lpszScheme, parts.dwSchemeLength)) + "\"");
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  Internet connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection) throw fail(winHttpError(GetLastError()));
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  Internet handle(WinHttpOpenRequest(connection.get(), widen(request.method).c_str(), target.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle) throw fail(winHttpError(GetLastError()));
  // A redirect would carry the body (an account's password and encryption key) to
  // wherever the answer points: it is an answer like any other, and an error here.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects)) {
    throw fail(winHttpError(GetLastError()));
  }
  // Told through the handle's status callback, the only place WinHTTP says that a
  // connection stands (a new one, or one kept from an earlier request).
  DWORD_PTR context_value = reinterpret_cast<DWORD_PTR>(&connected);
  if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_value, sizeof context_value) ||
      WinHttpSetStatusCallback(handle.get(), &onStatus,
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    throw fail(winHttpError(GetLastError()));
  }
  bool withBody = request.method != "GET";
  const wchar_t* headers = withBody ? L"Content-Type: application/json\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
  DWORD bodySize = withBody ? static_cast<DWORD>(request.body.size()) : 0;
  if (!WinHttpSendRequest(handle.get(), headers, withBody ? static_cast<DWORD>(-1L) : 0,
                          withBody ? const_cast<char*>(request.body.data()) : nullptr, bodySize, bodySize, 0) ||
      !WinHttpReceiveResponse(handle.get(), nullptr)) {
    DWORD code = GetLastError();
    throw fail(winHttpError(code), code == ERROR_WINHTTP_CANNOT_CONNECT);
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(status);
  std::wstring reason(256, L'\0');
  size = static_cast<DWORD>(reason.size() * sizeof(wchar_t));
  if (WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    reason.resize(size / sizeof(wchar_t));
  } else {
    reason.clear();
  }
  response.statusText = std::to_string(status);
  if (!reason.empty()) response.statusText.append(" ").append(narrow(reason));

  for (;;) {
    char buffer[16384];
    DWORD got = 0;
    if (!WinHttpReadData(handle.get(), buffer, sizeof buffer, &got)) {
      throw BodyReadError(winHttpError(GetLastError()));
    }
    if (got == 0) break;
    if (response.body.size() + got > kMaxBodyBytes) {
      throw BodyReadError("answer larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    }
    response.body.append(buffer, got);
  }
  // Under Wine a connection closed before the announced length was read ends the body as
  // if it were whole; what came is then only the start of the answer.
  if (std::optional<std::uint64_t> length = announcedLength(handle.get(), status);
      length && response.body.size() < *length) {
    throw BodyReadError("the answer ended after " + std::to_string(response.body.size()) + " of its " +
                        std::to_string(*length) + " bytes");
  }
  return response;
}

}  // namespace

WindowsSystem::WindowsSystem(std::string firstArgument, RequestLimits limits)
    : firstArgument_(std::move(firstArgument)), limits_(limits) {}

WindowsSystem::~WindowsSystem() {
  if (session_) WinHttpCloseHandle(session_);
}

std::string WindowsSystem::readFile(const std::string& path) {
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throwSystemError("open " + path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) throwSystemError("read " + path);
  if (size.QuadPart > kMaxFileBytes) {
    throw SystemError(ERROR_FILE_TOO_LARGE, "read " + path + ": file larger than " + std::to_string(kMaxFileBytes) +
                                                " bytes");
  }
  std::string content(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!content.empty() && !ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) {
    throwSystemError("read " + path);
  }
  content.resize(got);
  return content;
}

std::string WindowsSystem::canonicalPath(const std::string& path) {
  Handle file(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throwSystemError(path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) throwSystemError(path);
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(stripVerbatimPrefix(buffer));
    }
    buffer.resize(length + 1);
  }
}

std::string WindowsSystem::runningProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throwSystemError("GetModuleFileName");
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string WindowsSystem::hostName() {
  DWORD length = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &length);
  std::wstring buffer(length + 1, L'\0');
  length = static_cast<DWORD>(buffer.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &length)) {
    throwSystemError("GetComputerNameEx");
  }
  buffer.resize(length);
  return narrow(buffer);
}

void WindowsSystem::randomBytes(std::uint8_t* out, std::size_t count) {
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) throw SystemError(static_cast<std::uint32_t>(status), "BCryptGenRandom failed");
}

Timestamp WindowsSystem::now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // 100-ns intervals since 1601-01-01.
  ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;
  Timestamp t;
  t.unixSeconds = static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000ULL);
  t.nanos = static_cast<std::int32_t>((ticks - kUnixEpoch) % 10000000ULL * 100);
  return t;
}

void WindowsSystem::sleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

HttpResponse WindowsSystem::send(const HttpRequest& request) {
  const std::string context = request.method + " \"" + request.shownUrl + "\"";
  if (!session_) {
    // The agent's own web server is local: a proxy from the environment would only see
    // the account passwords pass by.
    session_ = WinHttpOpen(L"agentcli", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) throw TransportError(context + ": " + winHttpError(GetLastError()), false);
    // No limit of WinHTTP's own: exchangeWithinLimits bounds the whole request, which
    // per-call time-outs cannot (an answer that trickles in resets them with every byte).
    WinHttpSetTimeouts(session_, 0, 0, 0, 0);
  }
  // The exchange may outlive this call (see exchangeWithinLimits): it keeps copies of what
  // it uses. After a time-out the session it shares is left open, never closed under it;
  // a time-out ends the program, and the system closes the session then.
  HINTERNET session = session_;
  try {
    return exchangeWithinLimits(limits_, context, [session, request, context](const std::function<void()>& connected) {
      return exchangeOnce(session, request, context, connected);
    });
  } catch (const RequestTimeout&) {
    session_ = nullptr;
    throw;
  }
}

}  // namespace agentcli::win32
