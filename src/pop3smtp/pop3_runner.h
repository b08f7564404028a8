#pragma once
// Runs one POP3 session of an account to its end over the foreground connection: resolves
// the server, connects (with the account's TLS choice), feeds the server's lines to the
// session and its commands back, and tells how the session ended. The main window drives it
// with its socket events and its inactivity timer; RunPop3SessionToEnd drives the same
// runner from a hidden window of its own.
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <string>

#include "core/mail_box.h"
#include "net/connection.h"
#include "net/connection_runner.h"
#include "pop3smtp/pop3_session.h"

namespace velmo {

inline constexpr int kDefaultPop3Port = 110;

// What a finished run reports.
struct Pop3RunResult {
  bool ok = false;
  std::wstring error;  // empty after a stop by the user
  int newMail = 0;     // check: new messages stored
  int received = 0;    // execution: messages downloaded whole
  int deleted = 0;     // execution: messages deleted on the server
  bool singleFetched = false;
  bool stopped = false;  // ended by the stop command (ok is false, error empty)
};

class Pop3Runner : public ConnectionRunner, public Pop3Host {
 public:
  Pop3Runner();
  Pop3Runner(const Pop3Runner&) = delete;
  Pop3Runner& operator=(const Pop3Runner&) = delete;
  ~Pop3Runner() override;

  // Resolves the server (a known address is used again with ipCache) and starts the
  // connection; the session waits for the greeting. False with the message when nothing
  // could be started. The account must stay alive until the session ended.
  bool Start(HWND window, MailBox& account, bool shown, Pop3Mode mode,
             const Pop3SessionSetup& setup, bool ipCache, std::wstring& error);
  // The stop command: a session that logged in leaves with RSET and QUIT, any other ends now.
  void Stop();

  const Pop3RunResult& Result() const { return result_; }
  Pop3Session& Session() { return session_; }

  // Every session event (status texts included).
  std::function<void(const Pop3Event&)> onEvent;
  // The session ended (Result() tells how); the connection is closed by then.
  std::function<void()> onEnd;

  // SocketEventSink.
  void ShowStatus(const std::wstring& text) override;
  void OnConnectionClosed() override;
  // SocketDataHandler.
  LRESULT OnSocketData(char* data, size_t length) override;
  // Pop3Host.
  bool Send(std::string_view bytes) override;
  bool StartTls(std::wstring& error) override;
  void OnEvent(const Pop3Event& event) override;

 private:
  void End(bool ok, const std::wstring& error) override;
  bool SessionFinished() const override { return session_.Finished(); }
  bool QuitAnswered() const override { return session_.QuitAnswered(); }

  Pop3Session session_;
  MailBox* account_ = nullptr;
  bool shown_ = false;
  Pop3RunResult result_;
};

struct Pop3RunOptions {
  bool ipCache = true;
  int timeoutMinutes = 3;  // values below 1 count as 1
};

// Runs the session with a hidden message-only window and its own message loop until it
// ended. Windows Sockets must be started.
Pop3RunResult RunPop3SessionToEnd(MailBox& account, Pop3Mode mode, const Pop3SessionSetup& setup,
                                  const Pop3RunOptions& options,
                                  const std::function<void(const Pop3Event&)>& onEvent);

}  // namespace velmo
