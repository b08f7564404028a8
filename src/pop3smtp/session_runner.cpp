/*
 * Runs one POP3 session over a socket: Start resolves the host and opens the connection, and
 * socket notifications then make the connection read and pass the received lines through
 * OnSocketData to the check or execution handler. The session answers through Send, StartTls and
 * OnEvent, which also keeps the run's counts. Failures, time-outs, stops and the server's close
 * all finish in End, which calls onEnd once per started session. RunPop3SessionToEnd gives a
 * runner its own window and message loop and returns the result.
 */
#include "pop3smtp/session_runner.h"

#include <new>

#include "net/messages.h"
#include "net/tls_session.h"

namespace velmo {

Pop3Runner::Pop3Runner() : connection_(*this) {
  connection_.SetHandler(this);
  // A line longer than any reply the session would keep is not waited for.
  connection_.SetMaxPendingLine(kPop3MaxReply);
}

Pop3Runner::~Pop3Runner() {
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
}

// A false return leaves running_ unset, so onEnd is not called for it and the caller has to report
// the error itself.
bool Pop3Runner::Start(HWND window, MailBox& account, bool shown, Pop3Mode mode,
                       const Pop3SessionSetup& setup, bool ipCache, std::wstring& error) {
  if (running_) return false;
  window_ = window;
  account_ = &account;
  shown_ = shown;
  handlerFailed_ = false;
  handlerError_.clear();
  result_ = Pop3RunResult();
  session_.Begin(mode, setup);

  const std::wstring server = account.Server ? *account.Server : std::wstring();
  const uint32_t address = ResolveCachedHost(*this, server, ipCache, account.ServerAddress, error);
  if (!address) return false;
  const int port = account.Port > 0 ? account.Port : kDefaultPop3Port;
  socket_ = connection_.OpenConnection(window, address, port, server, account.PopSSL == 1,
                                       account.PopSSLType, account.PopSSLVerify == 1, error);
  if (socket_ == INVALID_SOCKET) return false;
  running_ = true;
  return true;
}

void Pop3Runner::OnSocketEvent(SOCKET socket, int event, int error) {
  if (!running_ || socket != socket_) return;  // a notification of an earlier connection
  if (error != 0) {
    // The failed event picks the message: a connect, a transfer in either direction, or otherwise
    // a lost connection.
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
  if (event == FD_READ) {
    AfterReceive(connection_.ReceiveAndDispatch(window_, socket_));
    return;
  }
  if (event == FD_CLOSE) {
    // What the server sent before it closed is still to be read.
    int result = 1;
    // Each pass tests running_ and the socket again, because handling a line may end the session
    // or close the connection.
    while (running_ && result == 1 && connection_.Socket() == socket_) {
      result = connection_.ReceiveAndDispatch(window_, socket_);
      if (handlerFailed_) break;
      // Another pass is made only while the TLS session still holds leftover data; without TLS one
      // read is enough, and setting result to 0 ends the loop.
      if (result == 1 && !(connection_.Tls() && HasLeftover(*connection_.Tls()))) result = 0;
    }
    if (!running_) return;
    // The 1 is a mere placeholder: AfterReceive looks at handlerFailed_ before the result and
    // reports the handler's own message.
    if (handlerFailed_) return AfterReceive(1);
    if (result < 0) return AfterReceive(result);
    End(session_.Finished(), session_.Finished() ? std::wstring() : net_text::kDisconnected);
  }
}

void Pop3Runner::AfterReceive(int result) {
  if (!running_) return;
  // The handler's message comes first, since it says more than the receive result, which in this
  // case only tells that dispatching was cut short.
  if (handlerFailed_) return End(false, handlerError_);
  switch (result) {
    case 1:
      if (onActivity) onActivity();
      return;
    case 0:
      // Closed by the server: normal only after QUIT.
      return End(session_.Finished(),
                 session_.Finished() ? std::wstring() : net_text::kDisconnected);
    case -1:
      return End(false, net_text::kTransferError);
    default:
      return End(false, net_text::kOutOfMemory);
  }
}

void Pop3Runner::OnTimeout() {
  if (running_) End(false, net_text::kTimedOut);
}

void Pop3Runner::Stop() {
  if (!running_) return;
  const int state = session_.State();
  // Before the greeting, after a failure or once QUIT is out there is nothing to call off, so
  // these states skip RSET and QUIT and end at once with an empty error text.
  if (state != kPop3QuitSent && state != kPop3Failed && state != kPop3Greeting) {
    StopPop3Session(session_, *this);
    return;  // the server's close ends the session
  }
  End(false, std::wstring());
}

void Pop3Runner::End(bool ok, const std::wstring& error) {
  if (!running_) return;
  // Cleared before anything else, so that a call coming back in while the connection closes finds
  // the session over and onEnd cannot fire twice.
  running_ = false;
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
  ResetPop3Session(session_);
  socket_ = INVALID_SOCKET;
  result_.ok = ok;
  result_.error = error;
  result_.singleFetched = session_.SingleItemFetched();
  // Comes last, when the result is complete and the socket is gone, so the callback may read
  // Result().
  if (onEnd) onEnd();
}

void Pop3Runner::ShowStatus(const std::wstring& text) {
  Pop3Event event;
  event.kind = Pop3EventKind::kStatus;
  event.text = text;
  event.shown = shown_;
  if (onEvent) onEvent(event);
}

void Pop3Runner::OnConnectionClosed() { ResetPop3Session(session_); }

// Hands one received line to the handler of the session's mode. A failure is only recorded here;
// End runs later from AfterReceive, after the receive call that is delivering this line has
// returned, so the connection is not closed in the middle of its own dispatch. Returning 0 refuses
// the line, and lines that still arrive after a failure are dropped the same way.
LRESULT Pop3Runner::OnSocketData(char* data, size_t length) {
  if (!running_ || handlerFailed_ || !account_) return 0;
  const std::string_view line(data, length);
  std::wstring error;
  const int keepGoing = session_.Mode() == Pop3Mode::kCheck
                            ? Pop3CheckLine(session_, *this, line, error, *account_, shown_)
                            : Pop3ExecLine(session_, *this, line, error, *account_, shown_);
  if (keepGoing) return 1;
  handlerFailed_ = true;
  handlerError_ = std::move(error);
  return 0;
}

bool Pop3Runner::Send(std::string_view bytes) {
  return socket_ != INVALID_SOCKET && connection_.SendLine(socket_, bytes) == 0;
}

bool Pop3Runner::StartTls(std::wstring& error) {
  if (!connection_.CreateTlsSession()) {
    error = net_text::kTlsInitFailed;
    return false;
  }
  return connection_.StartTls(window_, socket_, error) == 0;
}

void Pop3Runner::OnEvent(const Pop3Event& event) {
  switch (event.kind) {
    case Pop3EventKind::kNewMail:
      result_.newMail += event.count;
      break;
    // This also counts a message that was too large and stayed header-only, as the session
    // announces both with the same event.
    case Pop3EventKind::kItemRefreshed:
      ++result_.received;
      break;
    case Pop3EventKind::kItemsRemoving:
      // Both modes can announce items leaving the box, but only an execution's removals count as
      // deletions.
      if (session_.Mode() == Pop3Mode::kExecute)
        result_.deleted += static_cast<int>(event.items.size());
      break;
    default:
      break;
  }
  if (onEvent) onEvent(event);
}

Pop3RunResult RunPop3SessionToEnd(MailBox& account, Pop3Mode mode, const Pop3SessionSetup& setup,
                                  const Pop3RunOptions& options,
                                  const std::function<void(const Pop3Event&)>& onEvent) {
  Pop3RunResult failed;
  Pop3Runner runner;
  SessionWindow window(runner, options.timeoutMinutes);
  if (!window.Handle()) {
    failed.error = net_text::kEventSetupFailed;
    return failed;
  }
  runner.onEvent = onEvent;
  runner.onActivity = [&] { window.RestartTimer(); };
  runner.onEnd = [&] { window.SessionEnded(); };

  std::wstring error;
  if (!runner.Start(window.Handle(), account, false, mode, setup, options.ipCache, error)) {
    failed.error = error;
    return failed;
  }
  if (!window.RunUntilEnded()) {  // WM_QUIT came first
    // No message loop runs any more, so the server's close would not be noticed. If Stop only sent
    // its commands and left the session running, the time-out path ends it by force, and the
    // result then carries the time-out text.
    runner.Stop();
    if (runner.Running()) runner.OnTimeout();
  }
  return runner.Result();
}

}  // namespace velmo
