#include "pop3smtp/smtp_runner.h"

#include "net/messages.h"
#include "net/run_to_end.h"
#include "net/tls_session.h"
#include "oauth/google_token.h"
#include "oauth/sign_in.h"
#include "pop3smtp/smtp_messages.h"

namespace velmo {

namespace {

// True when the server sent something that was not read yet.
bool Readable(SOCKET socket) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval none = {0, 0};
  return select(0, &set, nullptr, nullptr, &none) > 0;
}

}  // namespace

SmtpRunner::SmtpRunner() {
  // A reply line longer than this is no reply: the session fails instead of waiting on.
  connection_.SetMaxPendingLine(kMaxServerLine);
}

SmtpRunner::~SmtpRunner() {
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
}

bool SmtpRunner::Start(HWND window, BoxList& boxes, int account, MailItem* item,
                       SmtpContinuation continuation, const SmtpSessionSetup& setup, bool ipCache,
                       std::wstring& error) {
  if (running_) return false;
  Begin(window);
  result_ = SmtpRunResult();
  // Every sender gets the Google check before anything is sent or marked.
  if (const MailBox* owner = boxes.Box(account);
      owner && owner->GoogleOAuth == 1 && !CheckGoogleAuthentication(*owner, true, error)) {
    result_.googleCheckRefused = true;
    result_.error = error;
    return false;
  }
  SmtpSessionSetup withToken = setup;
  if (!withToken.xoauth2)
    withToken.xoauth2 = [](const std::wstring& user, std::string& out) {
      return BuildXoauth2(user, out);
    };
  if (!session_.Begin(boxes, account, item, continuation, withToken, error)) return false;
  MailBox& box = *boxes.Box(account);
  const std::wstring server = box.SmtpServer ? *box.SmtpServer : std::wstring();
  const uint32_t address = ResolveCachedHost(*this, server, ipCache, box.SmtpServerAddress, error);
  if (!address) return false;
  const int port = box.SmtpPort > 0 ? box.SmtpPort : kDefaultSmtpPort;
  socket_ = connection_.OpenConnection(window, address, port, server, box.SmtpSSL == 1,
                                       box.SmtpSSLType, box.SmtpSSLVerify == 1, error);
  if (socket_ == INVALID_SOCKET) return false;
  // Commands, header and body pieces are small writes that each wait for a reply or follow
  // one another; without this every message waits for delayed acknowledgements.
  const BOOL noDelay = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof(noDelay));
  running_ = true;
  return true;
}

void SmtpRunner::OnWritable() {
  // A server that refuses the message while the body goes out says why before it closes:
  // its reply is read before the next piece could fail on the closed connection.
  if (Readable(socket_) || (connection_.Tls() && HasLeftover(*connection_.Tls()))) {
    AfterReceive(connection_.ReceiveAndDispatch(window_, socket_));
    if (!running_) return;
  }
  std::wstring message;
  if (!session_.OnWriteReady(*this, message)) return End(false, message);
  if (onActivity) onActivity();
}

void SmtpRunner::Stop() {
  if (!running_) return;
  stopped_ = true;
  End(false, std::wstring());
}

void SmtpRunner::End(bool ok, const std::wstring& error) {
  if (!running_) return;
  running_ = false;
  // The item in transfer when the connection ended early carries the send error.
  if (!ok) {
    if (MailItem* item = session_.MarkTransferFailed(*this)) result_.failedItem = item;
  }
  session_.DropBody();
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
  socket_ = INVALID_SOCKET;
  result_.ok = ok && !stopped_;
  result_.error = stopped_ ? std::wstring() : error;
  result_.stopped = stopped_;
  result_.sent = session_.SentCount();
  if (onEnd) onEnd();
}

void SmtpRunner::ShowStatus(const std::wstring& text) {
  SmtpEvent event;
  event.kind = SmtpEventKind::kStatus;
  event.text = text;
  if (onEvent) onEvent(event);
}

LRESULT SmtpRunner::OnSocketData(char* data, size_t length) {
  if (!running_ || handlerFailed_) return 0;
  std::wstring error;
  if (session_.OnLine(*this, std::string_view(data, length), error)) {
    EndIfQuitAnswered();
    return 1;
  }
  handlerFailed_ = true;
  handlerError_ = std::move(error);
  return 0;
}

bool SmtpRunner::Send(std::string_view bytes) {
  return socket_ != INVALID_SOCKET && connection_.SendLine(socket_, bytes) == 0;
}

int SmtpRunner::SendSome(const char* data, int length) {
  if (socket_ == INVALID_SOCKET) return -1;
  const int sent = connection_.SendSome(socket_, data, length);
  if (sent < 0) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  return sent;
}

int SmtpRunner::SendKept() {
  if (socket_ == INVALID_SOCKET) return -1;
  return connection_.SendKept(socket_);
}

bool SmtpRunner::StartTls(std::wstring& error) {
  if (!connection_.CreateTlsSession()) {
    error = net_text::kTlsInitFailed;
    return false;
  }
  return connection_.StartTls(window_, socket_, error) == 0;
}

bool SmtpRunner::TlsRunning() const {
  const TlsSession* tls = connection_.Tls();
  return tls && tls->hasContext;
}

bool SmtpRunner::WatchWrites(bool on) {
  return socket_ != INVALID_SOCKET && connection_.WatchWrites(window_, socket_, on);
}

void SmtpRunner::OnEvent(const SmtpEvent& event) {
  if (event.kind == SmtpEventKind::kItemChanged && event.item &&
      event.item->Status == kItemSendError)
    result_.failedItem = event.item;
  if (onEvent) onEvent(event);
}

SmtpRunResult RunSmtpSessionToEnd(BoxList& boxes, int account, MailItem* item,
                                  SmtpContinuation continuation, const SmtpSessionSetup& setup,
                                  const SmtpRunOptions& options,
                                  const std::function<void(const SmtpEvent&)>& onEvent) {
  SmtpRunner runner;
  runner.onEvent = onEvent;
  std::wstring error;
  const RunToEndOutcome outcome = RunToEnd(
      runner, runner.onEnd, options.timeoutMinutes,
      [&](HWND window, std::wstring& message) {
        return runner.Start(window, boxes, account, item, continuation, setup, options.ipCache,
                            message);
      },
      [&] { runner.OnTimeout(); }, error);
  if (outcome == RunToEndOutcome::kEnded) return runner.Result();
  SmtpRunResult failed;
  failed.error = error;
  if (outcome == RunToEndOutcome::kNoWindow) return failed;
  // The session ended before it began: the item handed to it carries the send error, so that
  // a run going on after errors does not take it up again and again. A refused Google check
  // leaves it marked: signing in again sends it.
  failed.googleCheckRefused = runner.Result().googleCheckRefused;
  if (item && !failed.googleCheckRefused) {
    item->Status = item->Mark = kItemSendError;
    failed.failedItem = item;
    SmtpEvent changed;
    changed.kind = SmtpEventKind::kItemChanged;
    changed.item = item;
    if (onEvent) onEvent(changed);
  }
  return failed;
}

}  // namespace velmo
