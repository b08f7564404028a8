#pragma once
// The SMTP send session without I/O: it is fed the server's lines and write-ready events and
// answers through its host with the bytes to send and events for the shell. One session sends
// one item, or every send-marked item of one account, over one connection.
#include <functional>
#include <string>
#include <string_view>

#include "core/box_list.h"
#include "core/secret_text.h"
#include "mime/compose_settings.h"

namespace velmo {

// States: the reply the session expects next.
enum SmtpState : int {
  kSmtpQuitSent = -1,
  kSmtpGreeting = 0,
  kSmtpEhlo = 1,
  kSmtpStartTls = 2,
  kSmtpAuthCramMd5 = 3,
  kSmtpAuthLogin = 4,
  kSmtpLoginUser = 5,
  kSmtpHeloOrAuthEnd = 6,
  kSmtpRset = 7,
  kSmtpMailFrom = 8,
  kSmtpRcptTo = 9,
  kSmtpData = 10,
  kSmtpBody = 11,
  kSmtpEndMore = 12,  // end of a message; more marked items of the account may follow
  kSmtpEndOnly = 13,  // end of the only message
  kSmtpXoauth2 = 120,
};

// Which items a session sends.
enum class SmtpContinuation { kAllOfAccount, kThisOneOnly };

inline constexpr size_t kSmtpBodyPiece = 4096;
inline constexpr size_t kSmtpMaxErrorText = 255;
inline constexpr size_t kSmtpMaxXoauth2 = 32768;
// Bytes of one reply, continuation lines included (an EHLO reply is well under 1 KiB).
inline constexpr size_t kSmtpMaxReply = 64 * 1024;
inline constexpr int kSmtpStartTlsType = 4;

// What an EHLO reply offered: the AUTH mechanisms, 8BITMIME and PIPELINING.
inline constexpr unsigned kOfferCramMd5 = 1;
inline constexpr unsigned kOfferLogin = 2;
inline constexpr unsigned kOfferPlain = 4;
inline constexpr unsigned kOfferXoauth2 = 8;
inline constexpr unsigned kOffer8BitMime = 16;
inline constexpr unsigned kOfferPipelining = 32;

// The global settings a session reads.
struct SmtpOptions {
  std::wstring SendHelo;  // empty = the part of MailAddress after its at sign
  int ESMTP = 0;          // 1 = EHLO even without authentication
  ComposeSettings compose;
  // Charsets of items that name none (the global HeadCharset/BodyCharset settings).
  std::wstring HeadCharset = L"UTF-8";
  int HeadEncoding = 2;
  std::wstring BodyCharset = L"UTF-8";
  int BodyEncoding = 2;
  // The Gmail SMTP host (a setting of the token broker); XOAUTH2 is sent only to it.
  std::wstring GmailSmtpHost = L"smtp.gmail.com";
};

struct SmtpSessionSetup {
  SmtpOptions options;
  // The password typed last in the password dialog, the last choice; may be null.
  const SecretText* lastEnteredPassword = nullptr;
  // The XOAUTH2 text (base64) for a Gmail user; false when no usable token exists.
  std::function<bool(const std::wstring& user, std::string& xoauth2)> xoauth2;
};

enum class SmtpEventKind {
  kStatus,       // text: progress for the status line
  kItemChanged,  // item: Status and Mark changed; redraw it when the send box is shown
  kSaveSendBox,  // item was sent: the send box is saved
};

struct SmtpEvent {
  SmtpEventKind kind = SmtpEventKind::kStatus;
  std::wstring text;
  MailItem* item = nullptr;
};

// What the session asks of the connection and the window around it.
class SmtpHost {
 public:
  virtual ~SmtpHost() = default;
  // Sends a command or the header (CR LF included). False when the transport failed.
  virtual bool Send(std::string_view bytes) = 0;
  // One piece of the body: bytes taken, 0 when the socket would block, -1 on failure. Never
  // waits for the peer; the transport may keep what the socket did not take yet.
  virtual int SendSome(const char* data, int length) = 0;
  // What the transport kept of earlier pieces: 1 all out, 0 some left (the next write event
  // goes on), -1 failure.
  virtual int SendKept() { return 1; }
  // Runs the TLS handshake after the server accepted STARTTLS; false with the message.
  virtual bool StartTls(std::wstring& error) = 0;
  virtual bool TlsRunning() const = 0;
  // Write events on (while the body goes out) or off. False when that failed.
  virtual bool WatchWrites(bool on) = 0;
  virtual void OnEvent(const SmtpEvent& event) = 0;
};

// The message of "no recipient" is given when To, Cc and Bcc are all empty.
bool SmtpItemHasRecipients(const MailItem& item);

class SmtpSession {
 public:
  SmtpSession() = default;
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;
  ~SmtpSession() { DropBody(); }

  // Prepares a session for the item of the account (box indexes of `boxes`) that waits for
  // the greeting. False with the message when the item has no recipient.
  bool Begin(BoxList& boxes, int account, MailItem* item, SmtpContinuation continuation,
             const SmtpSessionSetup& setup, std::wstring& error);

  // One received line (without CR LF). 1 go on, 0 the session ended; when it failed, the
  // error text is set, QUIT was sent and the item carries the send error.
  int OnLine(SmtpHost& host, std::string_view line, std::wstring& error);
  // The socket can take more of the body: at most one piece goes out per call, so that
  // server lines and the user's commands are handled between pieces. 1 go on, 0 failed (as
  // OnLine).
  int OnWriteReady(SmtpHost& host, std::wstring& error);
  // Frees the body (the connection closed).
  void DropBody();
  // The connection ended before the dialogue did: the item in transfer gets the send error.
  // Returns that item, or null.
  MailItem* MarkTransferFailed(SmtpHost& host);

  int State() const { return state_; }
  bool Finished() const { return state_ == kSmtpQuitSent && !failed_; }
  // The server answered the QUIT of a finished session.
  bool QuitAnswered() const { return quitAnswered_; }
  MailItem* Item() const { return item_; }
  int SentCount() const { return sentCount_; }

 private:
  // One handler per state, each given the reply's code and its line. False when the session
  // failed.
  bool Dispatch(int code, std::string_view line);
  bool OnGreeting(int code, std::string_view line);
  bool OnStartTls(int code, std::string_view line);
  bool OnEhlo(int code, std::string_view line);
  bool OnCramMd5Challenge(int code, std::string_view line);
  bool OnAuthLogin(int code, std::string_view line);
  bool OnLoginUser(int code, std::string_view line);
  bool OnHeloOrAuthEnd(int code, std::string_view line);
  bool OnXoauth2(int code, std::string_view line);
  bool OnRset(int code, std::string_view line);
  bool OnMailFrom(int code, std::string_view line);
  bool OnRcptTo(int code, std::string_view line);
  bool OnData(int code, std::string_view line);
  bool OnBodyReply(int code, std::string_view line);
  bool OnMessageEnd(int code, std::string_view line);

  // Greeting and EHLO (smtp_session.cpp).
  bool Greet();
  bool AfterEhlo();
  void InspectEhloLine(std::string_view line);
  // Authentication (smtp_auth.cpp).
  bool StartXoauth2();
  bool ChooseAuth();
  bool ResolveUser(std::wstring& user);
  // The password to use, or null after failing with the message.
  const SecretText* ResolvePassword();
  // The message (smtp_transfer.cpp).
  bool SendRset();
  // RSET, MAIL FROM, every RCPT TO and DATA in one write, to a server that announced
  // PIPELINING; the replies are then taken one by one in that order.
  bool SendGroup();
  std::string MailFromCommand() const;
  bool PrepareMessage();
  bool StartMessage();
  // Fills the recipient lists of the item; false (failed) when they hold no address.
  bool CollectRecipients();
  // The next address of the lists, or false when none is left.
  bool TakeRecipient(std::wstring& address);
  bool NextRecipient();
  bool SendHeaderAndBody();
  bool MessageSent();
  // Commands and failure.
  bool Command(std::string_view text, std::wstring_view shownAs = {});
  // keyword + secret + CR LF built in one buffer reserved up front and wiped after sending,
  // so that no copy of the secret is left behind; shown as shownAs.
  bool SecretCommand(std::string_view keyword, std::string_view secret, std::wstring_view shownAs);
  void Status(std::wstring text);
  bool Fail(std::wstring_view message, std::string_view serverLine = {});
  MailBox& AccountBox() const { return *boxes_->Box(account_); }

  // Set for one handler call.
  SmtpHost* host_ = nullptr;
  std::wstring* error_ = nullptr;

  BoxList* boxes_ = nullptr;
  int account_ = -1;
  MailItem* item_ = nullptr;
  SmtpSessionSetup setup_;
  int state_ = kSmtpGreeting;
  int nextAfterBody_ = kSmtpEndOnly;
  bool failed_ = false;
  bool quitAnswered_ = false;
  bool authPending_ = false;
  bool startTlsOffered_ = false;
  bool useHelo_ = false;
  int detectedMethod_ = 99;     // 0 CRAM-MD5, 1 LOGIN, 2 PLAIN, 99 none seen
  unsigned offered_ = 0;        // kOffer* bits of the last EHLO reply
  size_t replyBytes_ = 0;       // of the continuation lines of the reply being read
  std::string header_;          // of the message being sent, built before MAIL FROM
  std::wstring recipients_[4];  // To, Cc, Bcc, self-copy: what is left of each
  int recipientList_ = 0;
  bool grouped_ = false;    // the commands of this message went out as one group
  int repliesAwaited_ = 0;  // RCPT TO replies of the group still to come
  std::string body_;
  size_t bodySent_ = 0;
  size_t tailSent_ = 0;
  int sentCount_ = 0;
};

// The handler entry points under the names the shell uses.
inline int SmtpLine(SmtpSession& session, SmtpHost& host, std::string_view line,
                    std::wstring& error) {
  return session.OnLine(host, line, error);
}
inline int SmtpWriteReady(SmtpSession& session, SmtpHost& host, std::wstring& error) {
  return session.OnWriteReady(host, error);
}
inline void DropSmtpBody(SmtpSession& session) { session.DropBody(); }

}  // namespace velmo
