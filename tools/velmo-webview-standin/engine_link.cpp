#include "engine_link.h"

#include <ws2tcpip.h>

#include <cstdlib>

namespace velmo::standin {

EngineLink::~EngineLink() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  if (started_) WSACleanup();
}

int EngineLink::ConfiguredPort() {
  wchar_t text[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"VELMO_WEBVIEW_ENGINE", text, 16);
  if (n == 0 || n >= 16) return 0;
  const long port = std::wcstol(text, nullptr, 10);
  return port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

bool EngineLink::Connect(int port) {
  if (Connected()) return true;
  WSADATA data{};
  if (!started_ && WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  started_ = true;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return false;
  }
  return true;
}

bool EngineLink::Send(const std::string& line) {
  if (!Connected()) return false;
  const std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    const int n = send(socket_, out.data() + sent, static_cast<int>(out.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool EngineLink::Receive(std::string& line, int timeoutMs) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (!Connected()) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
    char chunk[65536];
    const int n = recv(socket_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace velmo::standin
