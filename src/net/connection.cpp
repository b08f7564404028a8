#include "net/connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "base/secure_wipe.h"
#include "mime/codepage.h"
#include "net/messages.h"
#include "net/socket_wait.h"

namespace velmo {
namespace {

// Atomic, so IsResolving can be asked from another thread while the blocking lookup runs.
std::atomic<bool> g_resolving{false};

// "text (step: 0xCODE)", or "text (0xCODE)" without a step.
std::wstring WithCode(const wchar_t* text, int step, long code) {
  wchar_t hex[16];
  // The cast prints negative status codes as eight hex digits: -1 gives 0xFFFFFFFF.
  swprintf(hex, 16, L"0x%X", static_cast<unsigned>(code));
  std::wstring message = text;
  message += L" (";
  if (step) message += std::to_wstring(step) + L": ";
  message += hex;
  message += L")";
  return message;
}

// Clears the flag on each way out of ResolveHost, early returns and exceptions included.
struct ResolvingMark {
  ResolvingMark() { g_resolving = true; }
  ~ResolvingMark() { g_resolving = false; }
};

// Imitates the message that WSAAsyncSelect would post, so buffered bytes take the same path as
// fresh ones.
void PostReadEvent(HWND window, SOCKET socket) {
  PostMessageW(window, WM_SOCKET_EVENT, static_cast<WPARAM>(socket),
               WSAMAKESELECTREPLY(FD_READ, 0));
}

}  // namespace

// The result is in network byte order, and 0 stands for failure. The call blocks until the lookup
// is done.
uint32_t ResolveHost(SocketEventSink& sink, std::wstring_view host, std::wstring& error) {
  sink.ShowStatus(net_text::kResolving);
  if (host.empty()) {
    error = net_text::kNoServerName;
    return 0;
  }
  ResolvingMark mark;
  try {
    const std::wstring name(host);
    IN_ADDR dotted = {};
    if (InetPtonW(AF_INET, name.c_str(), &dotted) == 1) return dotted.S_un.S_addr;
    ADDRINFOW hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
      error = net_text::kResolveFailed;
      return 0;
    }
    uint32_t address = 0;
    for (ADDRINFOW* a = found; a && !address; a = a->ai_next)
      if (a->ai_family == AF_INET && a->ai_addr)
        address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.S_un.S_addr;
    FreeAddrInfoW(found);
    if (!address) error = net_text::kResolveFailed;
    return address;
  } catch (const std::bad_alloc&) {
    error = net_text::kOutOfMemory;
    return 0;
  }
}

uint32_t ResolveCachedHost(SocketEventSink& sink, std::wstring_view host, bool ipCache,
                           uint32_t& knownAddress, std::wstring& error) {
  // The host name is not compared here, so the caller has to zero knownAddress when the server
  // changes. A failed lookup leaves the old value in place.
  if (ipCache && knownAddress != 0) return knownAddress;
  const uint32_t address = ResolveHost(sink, host, error);
  if (address) knownAddress = address;
  return address;
}

bool IsResolving() { return g_resolving; }

SocketConnection::~SocketConnection() {
  if (socket_ != INVALID_SOCKET) {
    tls_.reset();
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
  }
}

SOCKET SocketConnection::OpenConnection(HWND window, uint32_t address, int port,
                                        std::wstring_view hostName, bool useTls, int tlsType,
                                        bool verify, std::wstring& error) {
  sink_.ShowStatus(net_text::kConnecting);
  if (socket_ != INVALID_SOCKET) CloseConnection(window, socket_);
  try {
    hostName_.assign(hostName);
  } catch (const std::bad_alloc&) {
    error = net_text::kOutOfMemory;
    return INVALID_SOCKET;
  }
  tlsType_ = tlsType;
  verify_ = verify;
  tls_.reset();
  // With kStartTlsType the connection begins in plain text; CreateTlsSession makes the session
  // later, after which StartTls can run.
  if (useTls && tlsType != kStartTlsType) {
    tls_ = NewTlsSession();
    if (!tls_) {
      error = net_text::kTlsInitFailed;
      return INVALID_SOCKET;
    }
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    tls_.reset();
    error = net_text::kSocketCreateFailed;
    return INVALID_SOCKET;
  }
  auto fail = [&](const wchar_t* message) {
    closesocket(s);
    tls_.reset();
    error = message;
    return INVALID_SOCKET;
  };
  // This call makes the socket non-blocking, so it has to precede connect; WSAEWOULDBLOCK then
  // only means that the attempt is under way and FD_CONNECT will report its outcome.
  if (WSAAsyncSelect(s, window, WM_SOCKET_EVENT, FD_CLOSE | FD_CONNECT | FD_READ) == SOCKET_ERROR)
    return fail(net_text::kEventSetupFailed);
  sockaddr_in target = {};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<u_short>(port));
  target.sin_addr.S_un.S_addr = address;
  if (connect(s, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK)
    return fail(net_text::kConnectFailed);
  socket_ = s;
  return s;
}

bool SocketConnection::CreateTlsSession() {
  tls_ = NewTlsSession();
  return tls_ != nullptr;
}

int SocketConnection::StartTls(HWND window, SOCKET socket, std::wstring& error) {
  // Without a session there is nothing to negotiate and the call counts as success. On -1 the
  // socket and the session stay as they are, so closing them is left to the caller.
  if (!tls_) return 0;
  sink_.ShowStatus(net_text::kTlsConnecting);
  try {
    tls_->hostName = hostName_;
  } catch (const std::bad_alloc&) {
    error = net_text::kOutOfMemory;
    return -1;
  }
  tls_->verify = verify_;
  SECURITY_STATUS status = AcquireTlsCredentials(*tls_, SslTypeToProtocol(tlsType_));
  if (status != SEC_E_OK) {
    error = WithCode(net_text::kTlsInitFailed, net_text::kCredentialsStep, status);
    return -1;
  }
  status = TlsHandshake(socket, *tls_);
  if (status != SEC_E_OK) {
    error = WithCode(net_text::kTlsInitFailed, net_text::kHandshakeStep, status);
    return -1;
  }
  if (verify_) {
    const LONG result = VerifyServerCertificate(*tls_);
    if (result != 0) {
      error = WithCode(net_text::kCertificateFailed, 0, result);
      return -1;
    }
  }
  sink_.ShowStatus(std::wstring(net_text::kTlsConnected) + L" (" + TlsProtocolName(*tls_) + L")");
  // Data the server sent right behind the handshake may already be buffered, and no network event
  // would announce it.
  if (HasLeftover(*tls_)) PostReadEvent(window, socket);
  return 0;
}

// Returns 1 to carry on, 0 when the connection has ended or failed, -1 for an overlong line and -2
// when memory runs out.
int SocketConnection::ReceiveAndDispatch(HWND window, SOCKET socket) {
  // A notification that was queued for a connection closed since then.
  if (socket == INVALID_SOCKET || socket != socket_) return 1;
  if (receiveBuffer_.empty()) {
    try {
      receiveBuffer_.resize(kReceiveBufferSize);
    } catch (const std::bad_alloc&) {
      return -2;
    }
  }
  const int got = tls_ ? TlsRead(socket, *tls_, receiveBuffer_.data(), kReceiveBufferSize)
                       : recv(socket, receiveBuffer_.data(), kReceiveBufferSize, 0);
  if (got == 0 && !tls_) return 0;
  if (got <= 0) return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;

  if (!handler_) return 1;
  int result = 1;
  if (handler_->TakesRawBlocks()) {
    // A counter is compared instead of the socket, because a handler may close and reopen, and the
    // new socket can get the same number.
    const unsigned closes = closeCount_;
    dispatching_ = true;
    handler_->OnSocketData(receiveBuffer_.data(), static_cast<size_t>(got));
    dispatching_ = false;
    if (closes != closeCount_) {
      ReleaseBuffers();
      return 1;
    }
  } else {
    switch (framer_.Append(receiveBuffer_.data(), static_cast<size_t>(got))) {
      case LineFramer::AppendResult::kTooLong:
        framer_.Clear(true);
        return -1;
      case LineFramer::AppendResult::kNoMemory:
        framer_.Clear(true);
        return -2;
      case LineFramer::AppendResult::kOk:
        break;
    }
    result = DispatchLines(window, socket);
    if (socket_ != socket) return result;
  }
  // Bytes the TLS layer already holds produce no network event of their own.
  if (tls_ && HasLeftover(*tls_)) PostReadEvent(window, socket);
  return result;
}

int SocketConnection::DispatchLines(HWND, SOCKET) {
  const bool hadTls = tls_ != nullptr;
  const unsigned closes = closeCount_;
  dispatching_ = true;
  size_t length = 0;
  while (char* line = framer_.NextLine(length)) {
    const LRESULT answer = handler_ ? handler_->OnSocketData(line, length) : 1;
    // After a close the buffers can be freed here, since the handler has returned and no longer
    // holds a line; CloseConnection had to leave them alone.
    if (closes != closeCount_) {
      dispatching_ = false;
      ReleaseBuffers();
      return 1;
    }
    // A handler that just started TLS: what followed its line belongs to the handshake.
    if (answer == 0 || (!hadTls && tls_)) {
      dispatching_ = false;
      framer_.Clear(false);
      return 1;
    }
  }
  dispatching_ = false;
  framer_.Keep();
  return 1;
}

// Waits until the whole text is sent: 0 on success, -1 on failure. The plain path ignores unsent_,
// because SendSome fills it only under TLS.
int SocketConnection::SendLine(SOCKET socket, std::string_view text) {
  if (!tls_) {
    return SendAll(socket, text.data(), text.size(), GetTickCount64() + kBlockingStepMs) == 0 ? 0
                                                                                              : -1;
  }
  // Records that SendSome kept go first, or the peer would read them out of order.
  if (!unsent_.empty()) {
    if (SendAll(socket, unsent_.data(), unsent_.size(), GetTickCount64() + kBlockingStepMs) != 0)
      return -1;
    unsent_.clear();
  }
  size_t done = 0;
  while (done < text.size()) {
    const int piece = static_cast<int>(std::min(kTlsSendPiece, text.size() - done));
    const int sent = TlsWrite(socket, *tls_, text.data() + done, piece);
    if (sent <= 0) return -1;
    done += static_cast<size_t>(sent);
  }
  return 0;
}

int SocketConnection::SendWideLine(SOCKET socket, std::wstring_view text) {
  std::string bytes;
  try {
    bytes = ToSystem(text);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int result = SendLine(socket, bytes);
  WipeString(bytes);  // the line may carry a password
  return result;
}

// Returns how many plain bytes were taken, or -1 with WSAEWOULDBLOCK as the sign to try again.
// Bytes counted as taken must not be passed again, even if their record is still in unsent_: with
// 100 bytes encrypted but stuck, the result is 100 and the next call sends the record first. After
// the last call a remainder can stay there until SendLine or another SendSome sends it.
int SocketConnection::SendSome(SOCKET socket, const char* data, int length) {
  if (length <= 0) return 0;
  if (!tls_) {
    const int sent = send(socket, data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
  }
  const int kept = SendKept(socket);
  if (kept < 0) return -1;
  if (kept == 0) {
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  const int taken =
      TlsEncrypt(*tls_, data, std::min(length, static_cast<int>(kTlsSendPiece)), unsent_);
  if (taken < 0) {
    unsent_.clear();
    WSASetLastError(WSAECONNABORTED);
    return -1;
  }
  // Taken even when the socket cannot take the record yet: it stays for the next call.
  return SendKept(socket) < 0 ? -1 : taken;
}

// Returns 1 when unsent_ is empty, 0 when the socket took only part of it and -1 on an error other
// than WSAEWOULDBLOCK.
int SocketConnection::SendKept(SOCKET socket) {
  size_t done = 0;
  while (done < unsent_.size()) {
    const int piece = static_cast<int>(std::min<size_t>(unsent_.size() - done, 1 << 20));
    const int sent = send(socket, unsent_.data() + done, piece, 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      break;
    }
    done += static_cast<size_t>(sent);
  }
  unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<ptrdiff_t>(done));
  return unsent_.empty() ? 1 : 0;
}

bool SocketConnection::WatchWrites(HWND window, SOCKET socket, bool on) {
  // Each WSAAsyncSelect call replaces the earlier event set, so the basic events are listed again.
  const long events = FD_CLOSE | FD_CONNECT | FD_READ | (on ? FD_WRITE : 0);
  return WSAAsyncSelect(socket, window, WM_SOCKET_EVENT, events) != SOCKET_ERROR;
}

void SocketConnection::CloseConnection(HWND window, SOCKET socket) {
  if (tls_ && socket != INVALID_SOCKET && socket == socket_) TlsSendCloseNotify(socket, *tls_);
  tls_.reset();
  unsent_.clear();
  if (socket != INVALID_SOCKET) {
    WSAAsyncSelect(socket, window, 0, 0);
    shutdown(socket, SD_BOTH);
    closesocket(socket);
  }
  if (socket == socket_ || socket == INVALID_SOCKET) socket_ = INVALID_SOCKET;
  ++closeCount_;
  sink_.OnConnectionClosed();
  // A handler that closes from inside a dispatch still holds a line of these buffers.
  if (!dispatching_) ReleaseBuffers();
}

void SocketConnection::ReleaseBuffers() {
  // Clearing alone would keep the memory. ReceiveAndDispatch sees the empty buffer and allocates
  // it again.
  receiveBuffer_.clear();
  receiveBuffer_.shrink_to_fit();
  std::vector<char>().swap(unsent_);
  framer_.Clear(true);
}

}  // namespace velmo
