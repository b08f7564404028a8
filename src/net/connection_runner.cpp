#include "net/connection_runner.h"

#include "net/messages.h"
#include "net/socket_wait.h"
#include "net/tls_session.h"

namespace velmo {

ConnectionRunner::ConnectionRunner() : connection_(*this) { connection_.SetHandler(this); }

void ConnectionRunner::Begin(HWND window) {
  window_ = window;
  stopped_ = false;
  handlerFailed_ = false;
  handlerError_.clear();
}

void ConnectionRunner::OnSocketEvent(SOCKET socket, int event, int error) {
  if (!running_ || socket != socket_) return;  // a notification of an earlier connection
  if (error != 0) {
    End(false, event == FD_CONNECT                     ? net_text::kConnectFailed
               : event == FD_READ || event == FD_WRITE ? net_text::kTransferError
                                                       : net_text::kDisconnected);
    return;
  }
  if (event == FD_CONNECT) {
    std::wstring message;
    if (connection_.StartTls(window_, socket_, message) != 0) End(false, message);
    return;
  }
  if (event == FD_WRITE) {
    OnWritable();
    return;
  }
  if (event == FD_READ) {
    AfterReceive(connection_.ReceiveAndDispatch(window_, socket_));
    return;
  }
  if (event == FD_CLOSE) {
    // What the server sent before it closed is still to be read.
    int result = 1;
    while (running_ && result == 1 && connection_.Socket() == socket_) {
      result = connection_.ReceiveAndDispatch(window_, socket_);
      if (handlerFailed_) break;
      if (result == 1 && !(connection_.Tls() && HasLeftover(*connection_.Tls())) &&
          !ReadableNow(socket_))
        result = 0;
    }
    if (!running_) return;
    if (handlerFailed_) return AfterReceive(1);
    if (result < 0) return AfterReceive(result);
    End(SessionFinished(), SessionFinished() ? std::wstring() : net_text::kDisconnected);
  }
}

void ConnectionRunner::AfterReceive(int result) {
  if (!running_) return;
  if (handlerFailed_) return End(false, handlerError_);
  switch (result) {
    case 1:
      if (onActivity) onActivity();
      return;
    case 0:
      // Closed by the server: normal only after the session's last command.
      return End(SessionFinished(), SessionFinished() ? std::wstring() : net_text::kDisconnected);
    case -1:
      return End(false, net_text::kTransferError);
    default:
      return End(false, net_text::kOutOfMemory);
  }
}

void ConnectionRunner::EndIfQuitAnswered() {
  // Servers that keep the connection open after their farewell would otherwise run into the
  // time-out of a finished session.
  if (running_ && !handlerFailed_ && QuitAnswered()) End(SessionFinished(), std::wstring());
}

void ConnectionRunner::OnTimeout() {
  if (running_) End(false, net_text::kTimedOut);
}

}  // namespace velmo
