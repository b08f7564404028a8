#pragma once
// Runs one IMAP session of an account to its end over the foreground connection: checks the
// TLS requirement, resolves the server, connects with direct TLS and verification, hands
// every block read to the session whole and its commands back, and tells how it ended. The
// main window drives it with its socket events; RunImapSessionToEnd drives the same runner
// from a hidden window of its own.
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <optional>
#include <string>

#include "core/mail_box.h"
#include "imap/imap_session.h"
#include "net/connection.h"
#include "net/connection_runner.h"
#include "net/session_window.h"

namespace velmo {

struct ImapRunResult {
  bool ok = false;
  std::wstring error;  // empty after a stop by the user
  int newMail = 0;     // receive: new messages stored
  int received = 0;    // execute: bodies fetched (or large files saved)
  int deleted = 0;     // execute: messages expunged on the server and removed locally
  int vanished = 0;    // receive: cached items whose message the server no longer holds
  bool singleFetched = false;
  bool catalogChanged = false;
  // The fast-check state to write with ImapSaveFastCheckState once the box was saved.
  std::optional<ImapFastCheckState> fastCheck;
};

class ImapRunner : public ConnectionRunner, public ImapHost {
 public:
  ImapRunner() = default;
  ImapRunner(const ImapRunner&) = delete;
  ImapRunner& operator=(const ImapRunner&) = delete;
  ~ImapRunner() override;

  // False with the message when nothing could be started (the TLS requirement included).
  // The account must stay alive until the session ended.
  bool Start(HWND window, MailBox& account, bool shown, ImapMode mode,
             const ImapSessionSetup& setup, bool ipCache, std::wstring& error);
  // The stop command: an IMAP session is closed at once.
  void Stop();

  const ImapRunResult& Result() const { return result_; }
  ImapSession& Session() { return session_; }

  std::function<void(const ImapEvent&)> onEvent;
  std::function<void()> onEnd;

  // SocketEventSink.
  void ShowStatus(const std::wstring& text) override;
  void OnConnectionClosed() override;
  // SocketDataHandler: IMAP takes the raw blocks.
  bool TakesRawBlocks() const override { return true; }
  LRESULT OnSocketData(char* data, size_t length) override;
  // ImapHost.
  bool Send(std::string_view bytes) override;
  void OnEvent(const ImapEvent& event) override;

 private:
  void End(bool ok, const std::wstring& error) override;
  bool SessionFinished() const override { return session_.Finished(); }

  ImapSession session_;
  MailBox* account_ = nullptr;
  bool shown_ = false;
  ImapRunResult result_;
};

struct Options;

// The session setup from the caller's options (ImapLazyBody, ImapPartialKB, ImapHeaderBatch,
// the data folder, the store), the sign-in's Gmail host and the run's request.
ImapSessionSetup ImapSetupFromOptions(const Options& options, const ImapRunRequest& request);

struct ImapRunOptions {
  bool ipCache = true;
  int timeoutMinutes = 3;
};

// Runs the session with a hidden message-only window until it ended. Windows Sockets must
// be started.
ImapRunResult RunImapSessionToEnd(MailBox& account, ImapMode mode, const ImapSessionSetup& setup,
                                  const ImapRunOptions& options,
                                  const std::function<void(const ImapEvent&)>& onEvent);

}  // namespace velmo
