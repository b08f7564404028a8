#pragma once
// The POP3 receive session without I/O: it is fed the server's lines one by one and answers
// through its host with the commands to send and with events for the list view and the shell.
// Two handlers share the login: the new-mail check and the execution of marks.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mail_box.h"
#include "core/secret_text.h"

namespace velmo {

// States of the session: the reply it expects next.
enum Pop3State : int {
  kPop3Failed = -2,
  kPop3QuitSent = -1,
  kPop3Greeting = 0,
  kPop3Stls = 1,
  kPop3User = 2,
  kPop3Pass = 3,
  kPop3Stat = 5,
  kPop3List = 6,
  kPop3UidlOne = 7,  // UIDL n of a new message (check) or of a message to delete (execute)
  kPop3UidlAll = 8,
  kPop3UidlLast = 9,  // UIDL n of the last message known locally
  kPop3Top = 10,
  kPop3Retr = 11,
  kPop3Dele = 12,
  kPop3Capa = 13,   // CAPA, asked once before many messages are fetched
  kPop3Drain = 14,  // replies to commands sent ahead are read past (TOP refused, marks changed)
};

// The largest message count a STAT may report.
inline constexpr int kPop3MaxMessages = 1000000;
// Largest initial reservation of the reply buffer.
inline constexpr size_t kPop3MaxInitialReply = 32u * 1024 * 1024;
// Largest reply the session collects; a server sending more ends the session as if memory
// had run out.
inline constexpr size_t kPop3MaxReply = 256u * 1024 * 1024;
// A message's reply may exceed the size LIST gave (sizes counted with bare line feeds, dot-
// stuffing: at most twice as large) by this much; beyond that the server only keeps the
// session alive, and it ends as timed out.
inline constexpr std::uint64_t kPop3ReplyMargin = 64u * 1024;
// Largest message kept whole: a message file of the per-message store holds at most 128 MiB
// together with its header block of at most 256 KiB. A larger message is kept header-only.
inline constexpr size_t kPop3MaxWholeMessage = 128u * 1024 * 1024 - 256u * 1024;
// Longest UIDL accepted: the standard allows 70 characters; a longer one is a broken reply.
inline constexpr size_t kPop3MaxUidl = 128;
// Longest error text, in characters.
inline constexpr size_t kPop3MaxErrorText = 255;
// A check that still has this many messages to fetch (an execution: to receive) asks the
// server whether it takes commands sent ahead of their replies (PIPELINING).
inline constexpr int kPop3PipelineThreshold = 8;
// Messages whose LIST and RETR (or TOP) go out ahead of the one being received.
inline constexpr int kPop3PipelineMessages = 32;
// Bytes of commands out ahead at most: far below any socket send buffer, so that a send never
// waits for the server to read while the server waits for us to read its replies.
inline constexpr size_t kPop3PipelineBytes = 2048;

// The global settings a session reads (keys of the settings file).
struct Pop3Options {
  int ListGetLine = 100;  // body lines fetched with the header at a check
  int ListDownload = 0;   // 1 = a check downloads whole messages
  int SocLog = 0;         // 1 = single-line replies are shown too
};

struct Pop3SessionSetup {
  Pop3Options options;
  // POP before SMTP that only logs in.
  bool loginOnly = false;
  // The one item to download (execution only); null for a normal execution.
  MailItem* singleItem = nullptr;
  // Target of the receive filters' copy action; may be null.
  MailBox* saveBox = nullptr;
  // The password typed last in the password dialog, the last choice at login; may be null.
  const SecretText* lastEnteredPassword = nullptr;
  // New mail of an earlier check is still waiting to be noticed: keep the New flags.
  bool keepNewFlags = false;
  // Largest reply collected (tests lower it).
  size_t maxReply = kPop3MaxReply;
  // Largest message kept whole (tests lower it).
  size_t maxWholeMessage = kPop3MaxWholeMessage;
  // Messages sent ahead when the server takes pipelined commands (tests lower it).
  int pipelineMessages = kPop3PipelineMessages;
};

enum class Pop3EventKind {
  kStatus,         // text: progress for the status line
  kExpectItems,    // count: the first new message is coming; the list expects count items
  kItemAdded,      // item: a new message entered the box; first: the first of this check
  kItemRefreshed,  // item: downloaded whole (Download 1), or too large to keep whole and left
                   // header-only with its receive mark taken (Download 0); redraw its list
                   // entry and an open viewer
  kItemsRemoving,  // items: about to leave the box and be freed
  kNewMail,        // one new message was stored: count it for the run
};

struct Pop3Event {
  Pop3EventKind kind = Pop3EventKind::kStatus;
  std::wstring text;
  int count = 0;
  MailItem* item = nullptr;
  bool first = false;
  std::vector<const MailItem*> items;
  bool shown = false;  // the account is the box on display
};

// What the session asks of the connection and the window around it.
class Pop3Host {
 public:
  virtual ~Pop3Host() = default;
  // Sends one command (CR LF included). False when the transport failed.
  virtual bool Send(std::string_view bytes) = 0;
  // Runs the TLS handshake after the server accepted STLS; false with the message.
  virtual bool StartTls(std::wstring& error) = 0;
  virtual void OnEvent(const Pop3Event& event) = 0;
};

enum class Pop3Mode { kCheck, kExecute };

// One POP3 session. Its state lives here between lines; nothing in it touches a socket.
class Pop3Session {
 public:
  Pop3Session() = default;
  Pop3Session(const Pop3Session&) = delete;
  Pop3Session& operator=(const Pop3Session&) = delete;
  ~Pop3Session();

  // Prepares a session that waits for the greeting (state 0).
  void Begin(Pop3Mode mode, const Pop3SessionSetup& setup);
  int State() const { return state_; }
  Pop3Mode Mode() const { return mode_; }
  // The single item of an execution was downloaded and verified.
  bool SingleItemFetched() const { return singleFetched_; }
  // The dialogue is over (QUIT sent after the work was done, not after a stop).
  bool Finished() const { return state_ == kPop3QuitSent && !stopped_; }
  // The stop command ended the dialogue.
  bool Stopped() const { return stopped_; }
  // The server answered the QUIT (and what was sent with it after a stop).
  bool QuitAnswered() const { return quitAnswered_; }
  bool UidlUnusable() const { return uidlUnusable_; }
  bool WholeMessageMode() const { return wholeMode_; }
  // The server announced PIPELINING: commands go ahead of their replies.
  bool Pipelining() const { return pipelining_; }
  size_t ReplyCapacity() const { return reply_.capacity(); }

 private:
  friend int Pop3CheckLine(Pop3Session&, Pop3Host&, std::string_view, std::wstring&, MailBox&,
                           bool);
  friend int Pop3ExecLine(Pop3Session&, Pop3Host&, std::string_view, std::wstring&, MailBox&, bool);
  friend void ResetPop3Session(Pop3Session&);
  friend void StopPop3Session(Pop3Session&, Pop3Host&);

  // Set for the duration of one handler call.
  struct Context {
    Pop3Host* host;
    MailBox* box;
    std::wstring* error;
    bool shown;
  };

  int HandleLine(Context& cx, std::string_view line);
  // Login, states 0 to 3. Returns after acting on the line.
  void Login(std::string_view line);
  void SendPassword();
  void LoggedIn();

  // Check.
  void CheckLine(std::string_view line);
  void OnStat(std::string_view line);
  void StartRule();
  void SyncRule();
  void ResyncRule();
  void NextRule();
  void StartAt(int number);
  // Sends LIST for the current number (with what may go ahead of its reply).
  void FetchCurrent();
  void OnUidlLast(std::string_view line);
  void OnUidlAllLine(std::string_view line);
  void OnList(std::string_view line);
  void OnCheckFetchLine(std::string_view line);
  void MessageRule();
  void OnUidlNew(std::string_view line);
  void ClearLocalList();

  // Commands sent ahead to a pipelining server (check; the replies shared with execution).
  bool ShouldAskCapa() const;
  void OnCapaLine(std::string_view line);
  // How many messages may have their commands out ahead of the replies.
  int AheadWindow() const;
  // Sends LIST and RETR (or TOP) of the messages after lastAhead_ in one write, while what
  // follows each is certain and the window has room; false after failing.
  bool SendAhead();
  // The oldest command sent ahead becomes the one whose reply is expected; a LIST taken opens
  // a slot in the window, which moves on once half of it is free.
  void TakeAhead(int state);
  // The replies still due for commands sent ahead are to be read past (after a stop, or
  // before RETR replaces a refused TOP).
  void SkipAhead();
  // True when the line belonged to one of the replies being read past.
  bool SkipAheadReply(std::string_view line);
  void OnDrainLine(std::string_view line);

  // Execution.
  void ExecLine(std::string_view line);
  void ReceiveNext();
  // Sends the receive-marked messages' RETR (or TOP) ahead; receiving: the reply of the
  // current one is awaited. False after failing.
  bool SendExecAhead(bool receiving);
  // The marks changed since commands went ahead: their replies are read past first.
  void ReadPastAhead();
  void OnExecRetrLine(std::string_view line);
  void DeleteNext(int afterIndex);
  void VerifyDelete();
  void OnExecUidl(std::string_view line);
  void OnExecTopLine(std::string_view line);
  void OnDele(std::string_view line);
  void RemoveDeleted();

  // Commands and replies.
  bool Command(std::string_view text, const wchar_t* shownAs = nullptr);
  // Several commands (each with CR LF) in one write, each shown as it goes.
  bool Commands(const std::string& lines);
  // keyword + secret + CR LF in one buffer reserved up front and wiped after sending, so
  // that no copy of the secret is left behind.
  bool SecretCommand(std::string_view keyword, std::string_view secret, const wchar_t* shownAs);
  bool NumberCommand(const char* name, int number);
  void Quit();
  // Sends QUIT and waits for its answer; false after failing.
  bool SendQuit();
  void Fail(const wchar_t* message, std::string_view serverLine = {});
  void ShowStatus(std::wstring text);
  void ShowReply(std::string_view line, bool multiLine);
  void Emit(Pop3Event&& event);
  // Starts a multi-line reply into the reply buffer with room for about `expected` bytes;
  // `listed` is the message's size from LIST (-1 unknown), which bounds the reply.
  bool StartReply(std::int64_t expected, std::int64_t listed = -1);
  // Appends a data line; false when memory ran out (the session has failed then). Once a
  // whole message grows past maxWholeMessage only its header is kept (headerOnly_).
  bool AppendReplyLine(std::string_view line);
  // An execution's message too large to keep whole: it stays header-only and leaves the
  // receive marks.
  void KeepHeaderOnly(MailItem& item);
  // The UIDL in word n of the line; false after failing when it is longer than kPop3MaxUidl.
  bool TakeUidl(std::string_view line, int n, std::string_view& uidl);
  MailItem* ItemByNo(int number) const;
  const std::wstring* TableUidl(int number) const;
  bool TargetAlive() const;
  void SendDele();

  // Shapes both jobs share.
  // Announces the items as leaving, frees them and closes the gaps in the box.
  void RemoveItems(std::vector<const MailItem*> items);
  // LastNo and LastMessageId from the item with the highest number (0 and none when empty).
  void TakeNewestAsLast();
  // The whole message: RETR, or TOP with the size as line count when RETR is not to be used.
  void FetchWhole(int number, std::int64_t size);
  // The header of a message (TOP n 0) into a reply buffer of about replySize bytes, to
  // compare its identity.
  void FetchHeaderToCompare(int number, std::int64_t replySize, std::int64_t listed = -1);

  Context* cx_ = nullptr;
  Pop3Mode mode_ = Pop3Mode::kCheck;
  Pop3SessionSetup setup_;
  int state_ = kPop3Greeting;
  int current_ = 0;       // message being handled (check; also the number being received/deleted)
  int deleteIndex_ = -1;  // box index of the item being deleted
  bool uidlUnusable_ = false;
  bool wholeMode_ = false;
  bool rescan_ = false;
  bool roomMade_ = false;      // the list was told to expect the new messages
  bool firstAdded_ = false;    // the first new message of this check entered the box
  bool topFailed_ = false;     // execution: TOP was refused once, verify with RETR
  bool verifyByRetr_ = false;  // execution: the running verification fetch is a RETR
  bool singleFetched_ = false;
  bool deleSent_ = false;  // execution: a DELE went out in this session
  bool multiLineStarted_ = false;
  // The message being fetched is kept without its body: too large to keep whole.
  bool headerOnly_ = false;
  bool stopped_ = false;
  int quitRepliesDue_ = 0;  // answers still to come once QUIT was sent
  bool quitAnswered_ = false;
  int dataLines_ = 0;
  std::string apopTimestamp_;
  SecretText password_;
  std::vector<std::pair<int, std::wstring>> uidlTable_;
  std::string reply_;
  std::uint64_t replyBytes_ = 0;          // of the reply being read, dropped lines included
  std::uint64_t replyLimit_ = 0;          // 0: only maxReply bounds it
  size_t headerEnd_ = std::string::npos;  // of the text in reply_, once its blank line came
  std::int64_t expectedSize_ = -1;
  MailItem* pending_ = nullptr;           // waits for its UIDL (check)
  MailItem* target_ = nullptr;            // being received or deleted (execution)
  std::vector<const MailItem*> deleted_;  // DELE accepted for these (execution)

  // Sending ahead.
  struct SentAhead {
    int state;  // the reply it brings: kPop3List, kPop3Retr or kPop3Top
    int number;
    size_t bytes;
    const MailItem* item = nullptr;  // execution: the item it receives (compared, never read)
  };
  bool capaAsked_ = false;
  bool topWorked_ = false;       // the server answered a TOP of this check
  bool capaPipelining_ = false;  // the CAPA listing being read named PIPELINING
  bool pipelining_ = false;
  std::deque<SentAhead> ahead_;  // sent, reply not yet begun, oldest first
  size_t aheadBytes_ = 0;
  // The last sent ahead: check, its message number; execution, its item's box index.
  int lastAhead_ = 0;
  // Replies of commands sent ahead still to be read past (true = may be multi-line), and
  // whether the one being read past is inside its data lines.
  std::deque<bool> skipReplies_;
  bool skipInside_ = false;
};

// Handlers: the session box is `account`; `shown` tells whether it is the box on display.
// 1 = keep going (also after QUIT, until the server closes); 0 = failed, with the message in
// error.
int Pop3CheckLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                  MailBox& account, bool shown);
int Pop3ExecLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                 MailBox& account, bool shown);
// The stop command: a session past its greeting sends RSET (no deletion takes effect) and
// QUIT, and waits for the server to close like a finished one.
void StopPop3Session(Pop3Session& session, Pop3Host& host);
// Frees the reply buffer and the UIDL table and forgets the password; run at every close.
void ResetPop3Session(Pop3Session& session);

// Positive reply: at least three characters beginning with "+OK" in any case.
bool IsPop3Positive(std::string_view line);
// The APOP timestamp of a greeting, "<...>", or empty when it has none.
std::string ApopTimestamp(std::string_view greeting);
// 32 lower-case hex digits of MD5(timestamp + password); empty when MD5 is unavailable.
std::string ApopDigest(std::string_view timestamp, std::string_view password);
// "%d バイト%s" with the count and the suffix filled in.
std::wstring ByteCountText(size_t bytes, const wchar_t* suffix);
// A message followed by a server line, within kPop3MaxErrorText characters, the line's
// control characters made spaces.
std::wstring Pop3ErrorText(const wchar_t* message, std::string_view serverLine);

}  // namespace velmo
