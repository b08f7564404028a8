#include "pop3smtp/pop3_runner.h"

#include <new>

#include "net/messages.h"
#include "net/run_to_end.h"
#include "net/tls_session.h"

namespace velmo {

Pop3Runner::Pop3Runner() {
  // A line longer than any reply the session would keep is not waited for.
  connection_.SetMaxPendingLine(kPop3MaxReply);
}

Pop3Runner::~Pop3Runner() {
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
}

bool Pop3Runner::Start(HWND window, MailBox& account, bool shown, Pop3Mode mode,
                       const Pop3SessionSetup& setup, bool ipCache, std::wstring& error) {
  // A second Start during a run is refused with error left untouched, so the running session keeps
  // its account and result.
  if (running_) return false;
  Begin(window);
  account_ = &account;
  shown_ = shown;
  result_ = Pop3RunResult();
  session_.Begin(mode, setup);

  const std::wstring server = account.Server ? *account.Server : std::wstring();
  const uint32_t address = ResolveCachedHost(*this, server, ipCache, account.ServerAddress, error);
  if (!address) return false;
  // Port 0 or below means the default of 110, whatever the TLS choice.
  const int port = account.Port > 0 ? account.Port : kDefaultPop3Port;
  socket_ = connection_.OpenConnection(window, address, port, server, account.PopSSL == 1,
                                       account.PopSSLType, account.PopSSLVerify == 1, error);
  if (socket_ == INVALID_SOCKET) return false;
  running_ = true;
  return true;
}

void Pop3Runner::Stop() {
  if (!running_) return;
  // Set before either way out, since End reads it to report a stop instead of success or an error.
  stopped_ = true;
  const int state = session_.State();
  // These are the states in which StopPop3Session does nothing, so waiting for its replies would
  // be pointless.
  if (state != kPop3QuitSent && state != kPop3Failed && state != kPop3Greeting) {
    StopPop3Session(session_, *this);
    return;  // the server's close ends the session
  }
  End(false, std::wstring());
}

void Pop3Runner::End(bool ok, const std::wstring& error) {
  if (!running_) return;
  // Cleared first, so that a call of End from within the close or from onEnd returns at once.
  running_ = false;
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
  ResetPop3Session(session_);
  socket_ = INVALID_SOCKET;
  // A stop is no success, whatever the server did afterwards, and no error to show.
  result_.ok = ok && !stopped_;
  result_.error = stopped_ ? std::wstring() : error;
  result_.stopped = stopped_;
  // Still valid after the reset above, which leaves singleFetched_ alone.
  result_.singleFetched = session_.SingleItemFetched();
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

LRESULT Pop3Runner::OnSocketData(char* data, size_t length) {
  if (!running_ || handlerFailed_ || !account_) return 0;
  const std::string_view line(data, length);
  std::wstring error;
  // Both functions lead to the same HandleLine, which picks the job by the session's own mode.
  const int keepGoing = session_.Mode() == Pop3Mode::kCheck
                            ? Pop3CheckLine(session_, *this, line, error, *account_, shown_)
                            : Pop3ExecLine(session_, *this, line, error, *account_, shown_);
  if (keepGoing) {
    EndIfQuitAnswered();
    return 1;
  }
  // The message is only stored here, and further lines are refused from now on.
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

// Counts before forwarding, so a handler that reads Result() finds this event already included.
// Removals count as deletions only in execution; a check can remove items from the list too.
void Pop3Runner::OnEvent(const Pop3Event& event) {
  switch (event.kind) {
    case Pop3EventKind::kNewMail:
      result_.newMail += event.count;
      break;
    case Pop3EventKind::kItemRefreshed:
      if (event.item && event.item->Download == 1) ++result_.received;
      break;
    case Pop3EventKind::kItemsRemoving:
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
  Pop3Runner runner;
  runner.onEvent = onEvent;
  std::wstring error;
  const RunToEndOutcome outcome = RunToEnd(
      runner, runner.onEnd, options.timeoutMinutes,
      [&](HWND window, std::wstring& message) {
        return runner.Start(window, account, false, mode, setup, options.ipCache, message);
      },
      [&] {
        runner.Stop();
        if (runner.Running()) runner.OnTimeout();
      },
      error);
  if (outcome == RunToEndOutcome::kEnded) return runner.Result();
  Pop3RunResult failed;
  failed.error = error;
  return failed;
}

}  // namespace velmo
