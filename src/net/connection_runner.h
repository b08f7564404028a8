#pragma once
// What the session runners (POP3, SMTP, IMAP) share: the foreground connection of one
// session and the handling of its socket events (connect, read, write, close, errors). The
// protocol runners derive from it; RunToEnd (run_to_end.h) drives any of them on its own.
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <string>

#include "net/connection.h"
#include "net/session_window.h"

namespace velmo {

class ConnectionRunner : public WindowDrivenRunner,
                         public SocketEventSink,
                         public SocketDataHandler {
 public:
  ConnectionRunner(const ConnectionRunner&) = delete;
  ConnectionRunner& operator=(const ConnectionRunner&) = delete;

  // WM_SOCKET_EVENT of the window.
  void OnSocketEvent(SOCKET socket, int event, int error) override;
  // No socket activity for the time-out interval.
  void OnTimeout() override;

  bool Running() const { return running_; }
  SOCKET Socket() const { return socket_; }

  // Data arrived or was handled: restart the inactivity timer.
  std::function<void()> onActivity;

 protected:
  ConnectionRunner();
  // The derived runner closes a connection still open: closing reports to it.
  ~ConnectionRunner() = default;

  // Ends the run once; closes the connection.
  virtual void End(bool ok, const std::wstring& error) = 0;
  // The session reached its normal end, so a close by the server is no failure.
  virtual bool SessionFinished() const = 0;
  // The socket can take more data.
  virtual void OnWritable() {}
  // The session has had the answer to its QUIT (or LOGOUT): the run ends without waiting for
  // the server to close the connection.
  virtual bool QuitAnswered() const { return false; }
  // After a line was handled: ends the run once the session got the answer to its QUIT.
  void EndIfQuitAnswered();
  // Starts the run on the connection OpenConnection gave.
  void Begin(HWND window);
  void AfterReceive(int result);

  SocketConnection connection_;
  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  bool running_ = false;
  // The user stopped the run: however it ends, it ends as stopped, without a message.
  bool stopped_ = false;
  bool handlerFailed_ = false;
  std::wstring handlerError_;
};

}  // namespace velmo
