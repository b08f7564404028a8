#pragma once
// The real sessions behind the cycle: the POP3, IMAP and SMTP runners on the connection of one
// window. The window hands its WM_SOCKET_EVENT to OnSocketEvent and its
// WM_SESSION_ENDED to DeliverEnd: a runner's end reaches the cycle from the message
// loop, never from inside the runner, so the cycle may start the next session at once.
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <optional>

#include "base/window_messages.h"
#include "imap/imap_runner.h"
#include "pop3smtp/pop3_runner.h"
#include "pop3smtp/smtp_runner.h"
#include "shell/cycle_ports.h"

namespace velmo {

struct Options;

class RunnerSessions : public CycleSessions {
 public:
  // The options are the caller's (read at each start) and must outlive the sessions.
  RunnerSessions(HWND window, const Options& options);
  RunnerSessions(const RunnerSessions&) = delete;
  RunnerSessions& operator=(const RunnerSessions&) = delete;
  ~RunnerSessions() override = default;

  // The window's WM_SOCKET_EVENT.
  void OnSocketEvent(SOCKET socket, int event, int error);
  // The window's WM_SESSION_ENDED.
  void DeliverEnd();
  // Whether an account is the box on display (its list is updated as mail arrives).
  std::function<bool(int box)> isShown;
  // The road the IMAP session changes the box's items on (the window's); null: its own.
  BoxChanges* changes = nullptr;

  // CycleSessions.
  void SetSink(CycleSessionSink* sink) override { sink_ = sink; }
  bool StartPop3(BoxList& boxes, int box, Pop3Mode mode, const Pop3SessionSetup& setup,
                 std::wstring& error) override;
  bool StartSmtp(BoxList& boxes, int account, MailItem* item, SmtpContinuation continuation,
                 const SmtpSessionSetup& setup, std::wstring& error) override;
  bool ImapAvailable() const override { return true; }
  bool StartImap(BoxList& boxes, int box, ImapMode mode, const ImapRunRequest& request,
                 std::wstring& error) override;
  void Stop() override;
  void Abort(const std::wstring& error) override;
  bool CheckGoogle(const MailBox& account, bool forSmtp, std::wstring& error) override;
  bool GoogleCheckRefused() const override { return smtp_.Result().googleCheckRefused; }
  bool SaveSendBox(MailBox& sendBox, const MailItem* sent) override;

  // After the box of the last IMAP session was saved (or its save failed): the fast-check
  // record of that session is written only against a saved file. False when the record
  // could not be written; nothing to write (no fast check asked for) is success.
  bool ImapBoxSaved(bool saved);

 private:
  void Ended(const SessionEnd& end);

  HWND window_;
  const Options& options_;
  CycleSessionSink* sink_ = nullptr;
  Pop3Runner pop3_;
  SmtpRunner smtp_;
  ImapRunner imap_;
  std::optional<ImapFastCheckState> fastCheck_;  // of the last IMAP session
  ConnectionRunner* active_ = nullptr;
  std::optional<SessionEnd> ended_;
  // Marks written in place during the sending session: the box is saved whole at its end.
  MailBox* sendBox_ = nullptr;
  bool marksWritten_ = false;
};

}  // namespace velmo
