#include "shell/update_check.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <cstring>

#include "base/unique_handle.h"
#include "base/version.h"

namespace velmo {
namespace {

struct InternetHandleTraits {
  using Type = HINTERNET;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static bool Close(Type h) { return WinHttpCloseHandle(h) != FALSE; }
};
using InternetHandle = UniqueHandle<InternetHandleTraits>;

constexpr char kBase[] = "1.2.8-";
constexpr DWORD kTimeoutMs = 5000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned long Digits(const char* text, size_t from, size_t to) {
  unsigned long value = 0;
  for (size_t i = from; i < to; ++i) value = value * 10 + static_cast<unsigned long>(text[i] - '0');
  return value;
}

bool IsCalendarDate(unsigned long year, unsigned long month, unsigned long day) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  FILETIME file{};
  return SystemTimeToFileTime(&time, &file) != FALSE;
}

}  // namespace

std::optional<VersionNumber> ParseVersionString(const char* bytes, size_t length) {
  while (length > 0 && (bytes[length - 1] == '\r' || bytes[length - 1] == '\n')) --length;
  if (length < 18 || length > 26) return std::nullopt;
  if (std::memcmp(bytes, kBase, 6) != 0) return std::nullopt;
  if (bytes[10] != '.' || bytes[13] != '.' || bytes[16] != '-') return std::nullopt;
  for (size_t i = 6; i < length; ++i)
    if (i != 10 && i != 13 && i != 16 && !IsDigit(bytes[i])) return std::nullopt;
  const unsigned long year = Digits(bytes, 6, 10), month = Digits(bytes, 11, 13),
                      day = Digits(bytes, 14, 16), build = Digits(bytes, 17, length);
  if (build == 0 || !IsCalendarDate(year, month, day)) return std::nullopt;
  return VersionNumber{year * 10000 + month * 100 + day, build};
}

bool IsNewerVersion(const VersionNumber& remote, const VersionNumber& own) {
  return remote.build > own.build || (remote.build == own.build && remote.date > own.date);
}

VersionNumber OwnVersion() {
  char text[32] = {};
  size_t length = 0;
  for (const wchar_t* p = kOwnVersion; *p && length < sizeof(text); ++p)
    text[length++] = static_cast<char>(*p);
  return ParseVersionString(text, length).value_or(VersionNumber{});
}

VersionNumber FetchUpdateVersion(const std::wstring& host, int port) {
  InternetHandle session(WinHttpOpen(L"Velmo Plus Update Check", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {};
  WinHttpSetTimeouts(session.Get(), kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs);
  InternetHandle connection(
      WinHttpConnect(session.Get(), host.c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection) return {};
  InternetHandle request(WinHttpOpenRequest(connection.Get(), L"GET", kUpdatePath, nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
  if (!request) return {};
  DWORD disabled =
      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled));
  if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.Get(), nullptr))
    return {};
  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != 200)
    return {};
  char body[kUpdateBodyLimit];
  size_t length = 0;
  while (length < sizeof(body)) {
    DWORD read = 0;
    if (!WinHttpReadData(request.Get(), body + length, static_cast<DWORD>(sizeof(body) - length),
                         &read))
      return {};
    if (read == 0) break;
    length += read;
  }
  return ParseVersionString(body, length).value_or(VersionNumber{});
}

std::wstring UpdatePageUrl(const std::wstring& host, int port, const wchar_t* path) {
  std::wstring url = L"https://" + host;
  if (port != INTERNET_DEFAULT_HTTPS_PORT) url += L":" + std::to_wstring(port);
  return url + path;
}

}  // namespace velmo
