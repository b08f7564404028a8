#pragma once
// The foreground connection: host resolution, an asynchronous connect whose progress arrives
// as window messages, CR LF line framing of what is received (or raw blocks for IMAP), and
// sends that block only inside the cancellable wait.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/line_framer.h"
#include "net/tls_session.h"

namespace velmo {

// wParam: socket; lParam: WSAMAKESELECTREPLY(event, error).
inline constexpr UINT WM_SOCKET_EVENT = WM_APP + 1;
// wParam: byte count; lParam: the line (NUL-terminated, CR LF removed) or the raw block.
inline constexpr UINT WM_SOCKET_DATA = WM_APP + 2;

inline constexpr int kReceiveBufferSize = 262144;
// Largest piece of a line sent as one TLS record.
inline constexpr size_t kTlsSendPiece = 4096;
inline constexpr int kStartTlsType = 4;
// Longest line a line-oriented session waits for, unless its protocol collects more (a POP3
// reply holds whole messages).
inline constexpr size_t kMaxServerLine = 1024 * 1024;

// What the connection tells the window that owns it.
class SocketEventSink {
 public:
  virtual ~SocketEventSink() = default;
  virtual void ShowStatus(const std::wstring& text) = 0;
  // The connection was closed: protocol sessions reset their state here.
  virtual void OnConnectionClosed() {}
};

// The protocol's receiver of lines (POP3, SMTP) or raw blocks (IMAP).
class SocketDataHandler {
 public:
  virtual ~SocketDataHandler() = default;
  virtual bool TakesRawBlocks() const { return false; }
  // A line (NUL-terminated, without CR LF) or a block. 0 drops the rest of this read.
  virtual LRESULT OnSocketData(char* data, size_t length) = 0;
};

// Hands each line or block to a window as a sent WM_SOCKET_DATA and returns its answer.
class WindowDataHandler : public SocketDataHandler {
 public:
  WindowDataHandler(HWND window, bool rawBlocks) : window_(window), raw_(rawBlocks) {}
  bool TakesRawBlocks() const override { return raw_; }
  LRESULT OnSocketData(char* data, size_t length) override {
    return SendMessageW(window_, WM_SOCKET_DATA, length, reinterpret_cast<LPARAM>(data));
  }

 private:
  HWND window_;
  bool raw_;
};

// IPv4 address in network byte order, 0 on failure with the message in error.
uint32_t ResolveHost(SocketEventSink& sink, std::wstring_view host, std::wstring& error);
// With ipCache an address already known is used again; otherwise it is resolved and kept.
uint32_t ResolveCachedHost(SocketEventSink& sink, std::wstring_view host, bool ipCache,
                           uint32_t& knownAddress, std::wstring& error);
// True while a resolution runs: there is no socket the stop command could close yet.
bool IsResolving();

class SocketConnection {
 public:
  explicit SocketConnection(SocketEventSink& sink) : sink_(sink) {}
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;
  ~SocketConnection();

  // The socket, or INVALID_SOCKET with the message in error.
  SOCKET OpenConnection(HWND window, uint32_t address, int port, std::wstring_view hostName,
                        bool useTls, int tlsType, bool verify, std::wstring& error);
  // For STARTTLS: creates the session that StartTls then runs. False when memory is short.
  bool CreateTlsSession();
  // 0, or -1 with the message in error. Nothing to do without a TLS session.
  int StartTls(HWND window, SOCKET socket, std::wstring& error);
  // 1 continue, 0 closed by the server, -1 receive error (line too long), -2 out of memory.
  int ReceiveAndDispatch(HWND window, SOCKET socket);
  int SendLine(SOCKET socket, std::string_view text);
  int SendWideLine(SOCKET socket, std::wstring_view text);
  // One non-blocking send: bytes taken, or -1 (WSAEWOULDBLOCK when nothing could be taken).
  // With TLS the piece becomes one record; what the socket does not take at once is kept and
  // goes out first at the next call, so the caller's thread never waits for the peer.
  int SendSome(SOCKET socket, const char* data, int length);
  // Sends what SendSome kept, without waiting: 1 all out, 0 some left (the next write event
  // goes on), -1 failure.
  int SendKept(SOCKET socket);
  // Adds or removes write notifications, for senders that pump on write events.
  bool WatchWrites(HWND window, SOCKET socket, bool on);
  void CloseConnection(HWND window, SOCKET socket);

  void SetHandler(SocketDataHandler* handler) { handler_ = handler; }
  SocketDataHandler* Handler() const { return handler_; }
  SOCKET Socket() const { return socket_; }
  TlsSession* Tls() const { return tls_.get(); }
  // Tests lower the limit of the pending line.
  void SetMaxPendingLine(size_t bytes) { framer_ = LineFramer(bytes); }

 private:
  int DispatchLines(HWND window, SOCKET socket);
  void ReleaseBuffers();

  SocketEventSink& sink_;
  SOCKET socket_ = INVALID_SOCKET;
  TlsSessionPtr tls_;
  std::wstring hostName_;
  int tlsType_ = 0;
  bool verify_ = false;
  std::vector<char> receiveBuffer_;
  std::vector<char> unsent_;  // encrypted bytes SendSome could not hand to the socket yet
  LineFramer framer_;
  SocketDataHandler* handler_ = nullptr;
  // Counts closes, so that a dispatch notices when its handler closed the connection.
  unsigned closeCount_ = 0;
  bool dispatching_ = false;
};

}  // namespace velmo
