#include "google_io.h"

#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <vector>

#include "base/secure_wipe.h"
#include "base/unique_handle.h"
#include "mime/codepage.h"
#include "oauth/google_token.h"

namespace velmo::google {
namespace {

constexpr DWORD kHttpTimeoutMs = 30000;
constexpr size_t kMaxRequestHead = 8192;

struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::wstring GrantPath(std::string_view key) {
  std::wstring path = GoogleTokenPath(key);
  const size_t dot = path.rfind(L".access");
  if (path.empty() || dot == std::wstring::npos) return {};
  return path.substr(0, dot) + L".grant";
}

bool WriteReplacing(const std::wstring& path, const void* data, DWORD size) {
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
    return false;
  const std::wstring temp = path + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok =
      WriteFile(file, data, size, &written, nullptr) && written == size && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  if (ok)
    ok = MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace

HttpAnswer PostForm(const std::string& url, const Secret& body) {
  HttpAnswer answer;
  const std::wstring wideUrl = FromUtf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {}, path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS)
    return answer;
  InternetHandle session{WinHttpOpen(L"VelmoGoogle/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return answer;
  WinHttpSetTimeouts(session.h, kHttpTimeoutMs, kHttpTimeoutMs, kHttpTimeoutMs, kHttpTimeoutMs);
  InternetHandle connection{WinHttpConnect(session.h, host, parts.nPort, 0)};
  if (!connection.h) return answer;
  InternetHandle request{WinHttpOpenRequest(connection.h, L"POST", path, nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE)};
  if (!request.h) return answer;
  const wchar_t headers[] =
      L"Content-Type: application/x-www-form-urlencoded\r\n"
      L"Accept: application/json\r\n";
  if (!WinHttpSendRequest(
          request.h, headers, static_cast<DWORD>(-1L), const_cast<char*>(body.str().data()),
          static_cast<DWORD>(body.str().size()), static_cast<DWORD>(body.str().size()), 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return answer;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return answer;
  std::string received;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.h, buffer, sizeof buffer, &got)) {
      WipeString(received);
      return answer;
    }
    if (got == 0) break;
    if (received.size() + got > kMaxTokenAnswer) {
      WipeString(received);
      WipeMemory(buffer, sizeof buffer);
      return answer;
    }
    received.append(buffer, got);
  }
  WipeMemory(buffer, sizeof buffer);
  answer.reached = true;
  answer.status = status;
  answer.body = Secret(std::move(received));
  return answer;
}

Loopback::~Loopback() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

bool Loopback::Open() {
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, 4) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  port_ = ntohs(address.sin_port);
  return true;
}

std::optional<std::string> Loopback::Wait(int seconds, const std::atomic<bool>& stop,
                                          const std::string& (*pageFor)(std::string_view)) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (!stop && GetTickCount64() < end) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_, &ready);
    timeval wait{0, 250000};
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(socket_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    DWORD timeout = 10000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    WipeMemory(buffer, sizeof buffer);
    const size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    WipeString(head);
    const bool redirect = ParseRedirectRequest(line).valid;
    const std::string page = redirect ? pageFor(line) : std::string("not found");
    const std::string reply =
        std::string(redirect ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
    if (redirect) return line;
    WipeString(line);
  }
  return std::nullopt;
}

bool SaveGrant(std::string_view key, const Grant& grant) {
  const std::wstring path = GrantPath(key);
  if (path.empty()) return false;
  Secret text = GrantText(grant);
  DATA_BLOB in{static_cast<DWORD>(text.str().size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(text.str().data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"VelmoGoogle", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    return false;
  const bool ok = WriteReplacing(path, out.pbData, out.cbData);
  LocalFree(out.pbData);
  return ok;
}

std::optional<Grant> LoadGrant(std::string_view key) {
  const std::wstring path = GrantPath(key);
  if (path.empty()) return std::nullopt;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  std::vector<BYTE> blob;
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= 65536;
  if (ok) {
    blob.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(file, blob.data(), static_cast<DWORD>(blob.size()), &got, nullptr) &&
         got == blob.size();
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  Secret text(std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
  WipeMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return ParseGrantText(text.str());
}

}  // namespace velmo::google
