#pragma once
// What the receive and send cycle needs from around it. The sessions (real runners, or fakes
// in tests) sit behind CycleSessions; the window that shows the run (the main window, or
// velmo-tool's console) implements CycleHost.
#include <string>

#include "core/box_list.h"
#include "core/secret_text.h"
#include "imap/imap_session.h"
#include "pop3smtp/pop3_session.h"
#include "pop3smtp/smtp_session.h"

namespace velmo {

enum class SessionKind { kReceive, kExecute, kSend };

// How a session ended.
struct SessionEnd {
  bool ok = false;
  std::wstring error;  // empty after a stop
  int newMail = 0;     // check: new messages stored
  int received = 0;    // execution: downloaded whole
  int deleted = 0;     // execution: deleted on the server
  bool singleFetched = false;
  MailItem* failedItem = nullptr;  // SMTP: the item that got the send error
  bool catalogChanged = false;     // IMAP: the account's folder catalog changed
};

// What the cycle decides for one IMAP session before it connects.
struct ImapStartRequest {
  bool execute = false;
  bool catalogRefresh = false;     // list the folders and refresh the catalog
  bool incrementalList = false;    // push on a per-message store: append rows, no rebuild
  std::wstring fastCheckFile;      // push: the box's mail file name (use and record the fast check)
  MailItem* singleItem = nullptr;  // execution: the one item a fetch request wants
  bool singleAllowsPartial = false;
  const SecretText* lastEnteredPassword = nullptr;
  bool keepNewFlags = false;
  MailBox* target = nullptr;  // push folder check: the box the session works on (not shown)
};

// What the push side prepares for a push-triggered check of an IMAP account.
struct PushStart {
  MailBox* folderBox = nullptr;  // a push folder check's temporary box; null: the account's own
  bool folderCheck = false;      // a push folder check (of the shown folder or another)
  std::wstring fastCheckFile;    // the mail file name of the box the session works on
  bool incrementalList = false;  // the account's own box on a per-message store
  bool hasCatalog = false;       // the account's folder catalog is known already
};

// What the sessions tell the cycle. The cycle implements it.
class CycleSessionSink {
 public:
  virtual void OnPop3Event(const Pop3Event& event) = 0;
  virtual void OnSmtpEvent(const SmtpEvent& event) = 0;
  virtual void OnImapEvent(const ImapEvent& event) = 0;
  // Data went out or came in: the time-out starts again.
  virtual void OnSessionActivity() = 0;
  // The session ended (the connection is closed). May come from inside Start or Stop.
  virtual void OnSessionEnded(const SessionEnd& end) = 0;

 protected:
  ~CycleSessionSink() = default;
};

// One session at a time. Start functions return false with the message when the session
// could not begin (nothing is reported to the sink then).
class CycleSessions {
 public:
  virtual ~CycleSessions() = default;
  virtual void SetSink(CycleSessionSink* sink) = 0;
  virtual bool StartPop3(BoxList& boxes, int box, Pop3Mode mode, const Pop3SessionSetup& setup,
                         std::wstring& error) = 0;
  virtual bool StartSmtp(BoxList& boxes, int account, MailItem* item, SmtpContinuation continuation,
                         const SmtpSessionSetup& setup, std::wstring& error) = 0;
  // Sessions that cannot serve IMAP accounts say so; the cycle then passes them over.
  virtual bool ImapAvailable() const { return false; }
  virtual bool StartImap(BoxList&, int, const ImapStartRequest&, std::wstring& error) {
    error = L"IMAP is not available in this build.";
    return false;
  }
  // The stop command: a session past its greeting leaves politely, any other ends now; a
  // second stop ends at once.
  virtual void Stop() = 0;
  // The time-out: the session ends now with the message.
  virtual void Abort(const std::wstring& error) = 0;
  // The last StartSmtp failed because the Google sign-in check refused (nothing was sent).
  virtual bool GoogleCheckRefused() const { return false; }
  // Google OAuth accounts: the token is usable (1) or the message why not.
  virtual bool CheckGoogle(const MailBox& account, bool forSmtp, std::wstring& error) = 0;
  // The send box after the item was sent, so that a crash cannot send it twice (only the
  // item's marks need to reach the disk; null: the whole box).
  virtual bool SaveSendBox(MailBox& sendBox, const MailItem* sent) = 0;
};

// An error the cycle reports.
struct CycleError {
  int box = -1;  // the session box: an account, or 1 for sending
  std::wstring text;
  std::wstring caption;            // "エラー - " + name, or "エラー"
  bool showBox = false;            // false when the run ignores errors
  int account = -1;                // sending: the account of the failed message
  const MailItem* item = nullptr;  // sending: the failed message, if known
};

// A body fetched on demand, with what the requester does next.
struct FetchRequest {
  int requester = 0;  // the requesting window's own code (main window, viewer)
  bool fromViewer = false;
  int box = -1;
  MailItem* item = nullptr;
  int followUp = 0;  // the requester's code of the follow-up
  // IMAP: the partial limit may apply (the viewer opens a header-only item).
  bool allowsPartial = false;
  int generation = 0;
};

struct RunEnd {
  int newMailCount = -1;  // -1: nothing is notified
  bool executeRun = false;
  bool playExecEndSound = false;  // ExecEndSound on and the run executed marks
  bool stopped = false;           // ended by the stop command
};

// What the window around the cycle does. Defaults do nothing.
class CycleHost {
 public:
  virtual ~CycleHost() = default;
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  // The password prompt (dialog 120) with the caption text and "パスワードを一時的に記憶"
  // shown and pre-checked; forSmtp: the password for SMTP AUTH. False on Cancel.
  virtual bool AskAccountPassword(int box, bool forSmtp, const std::wstring& caption,
                                  SecretText& password, bool& remember) = 0;
  // Yes/No with the warning icon.
  virtual bool Confirm(const std::wstring& caption, const std::wstring& text) = 0;
  virtual void Warn(const std::wstring& caption, const std::wstring& text) = 0;
  virtual void Inform(const std::wstring& caption, const std::wstring& text) = 0;
  // Every error report; the box is shown when showBox (the cycle holds ModalErrorOpen).
  virtual void ReportError(const CycleError& error) = 0;
  // The status bar's text part.
  virtual void ShowStatus(const std::wstring& text) = 0;
  // Menus, busy tray icon, counts.
  virtual void SessionStarted(int /*box*/, SessionKind) {}
  virtual void SessionEnded(int /*box*/, SessionKind, const SessionEnd&) {}
  // The cyclic execute was refused at this account's delete marks: show the account with its
  // first delete-marked item alone selected, focused and scrolled into view.
  virtual void ShowFirstDeleteMarked(int /*box*/) {}
  // An account the cycle cannot serve (the IMAP slot) was passed over.
  virtual void AccountPassedOver(int /*box*/, const std::wstring& /*text*/) {}
  // Session events for the list and the viewer.
  virtual void Pop3EventFor(int /*box*/, const Pop3Event&) {}
  virtual void SmtpEventFor(int /*account*/, const SmtpEvent&) {}
  // IMAP events, synchronously: rows must leave the list at kItemsRemoving, before the items
  // are freed; a list update of count -1 rebuilds the whole list.
  virtual void ImapEventFor(int /*box*/, const ImapEvent&) {}
  // The new-mail prompt is on screen: the NewMail flags are kept.
  virtual bool NewMailPromptOpen() const { return false; }
  // The fetch's follow-up (the requester still exists and the item is still in its box).
  virtual void FetchDone(const FetchRequest&, bool /*fetched*/) {}
  // End of a run: tray icon, menus, re-sort, the sound, then the new-mail notification.
  virtual void RunEnded(const RunEnd&) {}
  // A push-triggered run ended, before RunEnded: saving the box and telling the push module
  // are the host's. succeeded: no failure and the session finished its dialogue.
  virtual void PushRunEnded(int /*box*/, bool /*succeeded*/, int /*newMailCount*/) {}
};

}  // namespace velmo
