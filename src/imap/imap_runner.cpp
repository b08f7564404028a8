#include "imap/imap_runner.h"

#include "config/options.h"
#include "imap/imap_messages.h"
#include "mime/codepage.h"
#include "net/messages.h"
#include "oauth/sign_in.h"

namespace velmo {

ImapSessionSetup ImapSetupFromOptions(const Options& o, const ImapRunRequest& request) {
  ImapSessionSetup setup;
  static_cast<ImapRunRequest&>(setup) = request;
  setup.options.ImapLazyBody = o.ImapLazyBody;
  setup.options.ImapPartialKB = o.ImapPartialKB;
  setup.options.ImapHeaderBatch = o.ImapHeaderBatch;
  setup.dataFolder = o.DataFolder;
  setup.mailboxStore = o.MailboxStore;
  setup.gmailImapHost = CurrentOAuthSettings().GmailImapHost;
  return setup;
}

ImapRunner::~ImapRunner() {
  // Closes the socket without filling the result or calling onEnd, so a callback cannot reach
  // objects that are already gone.
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
}

bool ImapRunner::Start(HWND window, MailBox& account, bool shown, ImapMode mode,
                       const ImapSessionSetup& setup, bool ipCache, std::wstring& error) {
  if (running_) return false;
  result_ = ImapRunResult();
  // Tested before any name lookup, so an account without the required TLS causes no network
  // traffic.
  if (!ImapTlsAllowed(account)) {
    error = FromUtf8(imap_text::kTlsRequired);
    return false;
  }
  Begin(window);
  account_ = &account;
  shown_ = shown;
  session_.Begin(mode, setup);

  const std::wstring server = account.Server ? *account.Server : std::wstring();
  const uint32_t address = ResolveCachedHost(*this, server, ipCache, account.ServerAddress, error);
  if (!address) return false;
  // Zero or a negative port means that none was set.
  const int port = account.Port > 0 ? account.Port : kDefaultImapPort;
  socket_ = connection_.OpenConnection(window, address, port, server, true, 0, true, error);
  if (socket_ == INVALID_SOCKET) return false;
  // Set only after the connection was opened. After a failed Start, End returns at once and onEnd
  // is not called; the caller learns of it from the return value and error.
  running_ = true;
  return true;
}

void ImapRunner::Stop() {
  // The empty text together with ok = false is how a stop by the user is told from a failure.
  if (running_) End(false, std::wstring());
}

void ImapRunner::End(bool ok, const std::wstring& error) {
  if (!running_) return;
  // Cleared first, so a nested call made while the connection closes returns at once and the
  // result is filled and onEnd called a single time.
  running_ = false;
  if (connection_.Socket() != INVALID_SOCKET) connection_.CloseConnection(window_, socket_);
  socket_ = INVALID_SOCKET;
  result_.ok = ok;
  result_.error = error;
  // The session's values are copied before Reset, and onEnd comes last so that its receiver finds
  // a complete result.
  result_.singleFetched = session_.SingleItemFetched();
  result_.received = session_.Received();
  result_.deleted = session_.Deleted();
  result_.newMail = session_.NewItems();
  result_.vanished = session_.RemovedVanished();
  result_.fastCheck = session_.PendingFastCheck();
  session_.Reset();
  if (onEnd) onEnd();
}

void ImapRunner::ShowStatus(const std::wstring& text) {
  ImapEvent event;
  event.kind = ImapEventKind::kStatus;
  event.text = text;
  event.shown = shown_;
  if (onEvent) onEvent(event);
}

void ImapRunner::OnConnectionClosed() {
  // The counters stay readable for End; only the large file and buffers go.
}

LRESULT ImapRunner::OnSocketData(char* data, size_t length) {
  // After a failure, later blocks are dropped: the session's parser stopped in the middle of its
  // input and cannot continue.
  if (!running_ || handlerFailed_ || !account_) return 0;
  std::wstring error;
  const int keepGoing =
      session_.Mode() == ImapMode::kReceive
          ? ImapReceiveData(session_, *this, data, length, error, *account_, shown_)
          : ImapExecuteData(session_, *this, data, length, error, *account_, shown_);
  if (keepGoing) return 1;
  handlerFailed_ = true;
  handlerError_ = std::move(error);
  return 0;
}

bool ImapRunner::Send(std::string_view bytes) {
  // SendLine reports success as 0.
  return socket_ != INVALID_SOCKET && connection_.SendLine(socket_, bytes) == 0;
}

void ImapRunner::OnEvent(const ImapEvent& event) {
  // Remembered in the result as well, so a caller without an event callback still learns of the
  // change.
  if (event.kind == ImapEventKind::kCatalogChanged) result_.catalogChanged = true;
  if (onEvent) onEvent(event);
}

ImapRunResult RunImapSessionToEnd(MailBox& account, ImapMode mode, const ImapSessionSetup& setup,
                                  const ImapRunOptions& options,
                                  const std::function<void(const ImapEvent&)>& onEvent) {
  ImapRunResult failed;
  ImapRunner runner;
  // Declared after the runner, so it is destroyed first. The callbacks below capture it by
  // reference, which holds because the runner's destructor does not call them.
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
  // When the loop ends without the session having ended, Stop closes it, so that Result is filled
  // before it is returned.
  if (!window.RunUntilEnded()) {
    runner.Stop();
    if (runner.Running()) runner.OnTimeout();
  }
  return runner.Result();
}

}  // namespace velmo
