#pragma once
// Runs one SMTP session to its end over the foreground connection: resolves the server,
// connects with the account's TLS choice, feeds the server's lines and the socket's write
// events to the session, and tells how it ended. Built like the POP3 runner beside it: the
// main window drives it with its socket events and inactivity timer, RunSmtpSessionToEnd
// from a hidden window of its own.
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <string>

#include "core/box_list.h"
#include "net/connection.h"
#include "net/connection_runner.h"
#include "pop3smtp/smtp_session.h"

namespace velmo {

inline constexpr int kDefaultSmtpPort = 25;

struct SmtpRunResult {
  bool ok = false;
  std::wstring error;              // empty after a stop by the user
  int sent = 0;                    // items that got Status 5
  MailItem* failedItem = nullptr;  // the item that got Status 7, if any
  bool stopped = false;            // ended by the stop command (ok is false, error empty)
  // The Google sign-in check refused before connecting: nothing was sent and the item keeps
  // its send mark.
  bool googleCheckRefused = false;
};

class SmtpRunner : public ConnectionRunner, public SmtpHost {
 public:
  SmtpRunner();
  SmtpRunner(const SmtpRunner&) = delete;
  SmtpRunner& operator=(const SmtpRunner&) = delete;
  ~SmtpRunner() override;

  // StartSmtpSend: for a Google OAuth account the sign-in check comes first (its refusal
  // leaves the item untouched); then it refuses an item without recipients, resolves
  // SmtpServer (a known address is used again with ipCache) and starts the connection. False
  // with the message. Without setup.xoauth2 the token broker builds the XOAUTH2 text.
  bool Start(HWND window, BoxList& boxes, int account, MailItem* item,
             SmtpContinuation continuation, const SmtpSessionSetup& setup, bool ipCache,
             std::wstring& error);
  void Stop();

  const SmtpRunResult& Result() const { return result_; }

  std::function<void(const SmtpEvent&)> onEvent;
  std::function<void()> onEnd;

  // SocketEventSink.
  void ShowStatus(const std::wstring& text) override;
  // SocketDataHandler.
  LRESULT OnSocketData(char* data, size_t length) override;
  // SmtpHost.
  bool Send(std::string_view bytes) override;
  int SendSome(const char* data, int length) override;
  int SendKept() override;
  bool StartTls(std::wstring& error) override;
  bool TlsRunning() const override;
  bool WatchWrites(bool on) override;
  void OnEvent(const SmtpEvent& event) override;

 private:
  void End(bool ok, const std::wstring& error) override;
  bool SessionFinished() const override { return session_.Finished(); }
  bool QuitAnswered() const override { return session_.QuitAnswered(); }
  void OnWritable() override;

  SmtpSession session_;
  SmtpRunResult result_;
};

// StartSmtpSend under the name the shell uses.
inline bool StartSmtpSend(SmtpRunner& runner, HWND window, BoxList& boxes, int account,
                          MailItem* item, SmtpContinuation continuation,
                          const SmtpSessionSetup& setup, bool ipCache, std::wstring& error) {
  return runner.Start(window, boxes, account, item, continuation, setup, ipCache, error);
}

struct SmtpRunOptions {
  bool ipCache = true;
  int timeoutMinutes = 3;  // values below 1 count as 1
};

// Runs the session with a hidden message-only window until it ended. Windows Sockets must be
// started.
SmtpRunResult RunSmtpSessionToEnd(BoxList& boxes, int account, MailItem* item,
                                  SmtpContinuation continuation, const SmtpSessionSetup& setup,
                                  const SmtpRunOptions& options,
                                  const std::function<void(const SmtpEvent&)>& onEvent);

}  // namespace velmo
