// What both POP3 jobs share: the life of a session, the dispatch of a line to the job's
// handlers, commands, replies and the reply buffer, and the shapes both jobs use on the box.
// Login, the new-mail check and the execution of marks live in files of their own.
#include "pop3smtp/pop3_session.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "base/secure_wipe.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_reply.h"

namespace velmo {

using namespace pop3_reply;

namespace {

// States whose reply may end with a lone "."; in any other state HandleLine drops such a line.
// kPop3List is not among them, just as SkipAhead queues it as a one-line reply.
bool ExpectsMultiLine(int state) {
  return state == kPop3UidlAll || state == kPop3Top || state == kPop3Retr || state == kPop3Capa ||
         state == kPop3Drain;
}

}  // namespace

std::wstring ByteCountText(size_t bytes, const wchar_t* suffix) {
  // The format's two fields, filled by hand: wide printf differs between C runtimes on %s.
  std::wstring text = pop3_text::kByteCount;
  text.replace(text.find(L"%d"), 2, std::to_wstring(bytes));
  text.replace(text.find(L"%s"), 2, suffix);
  return text;
}

bool IsPop3Positive(std::string_view line) {
  // Only the first three characters count, in any case: "+ok 3 120" is positive, while "-ERR" and
  // an empty line are not.
  return line.size() >= 3 && line[0] == '+' && (line[1] == 'O' || line[1] == 'o') &&
         (line[2] == 'K' || line[2] == 'k');
}

// The result never exceeds kPop3MaxErrorText units: the message has priority, and the server's
// line gets the room that is left. The line is cut before conversion so that a very long one is
// not converted whole, and its control characters become blanks.
std::wstring Pop3ErrorText(const wchar_t* message, std::string_view serverLine) {
  std::wstring text = message;
  if (serverLine.empty()) return text;
  std::wstring line = WideLine(serverLine.substr(0, kPop3MaxErrorText * 2));
  for (wchar_t& c : line)
    if (c < 0x20 || c == 0x7F) c = L' ';
  if (text.size() >= kPop3MaxErrorText) return text.substr(0, kPop3MaxErrorText);
  size_t room = kPop3MaxErrorText - text.size();
  if (line.size() > room) {
    // Never leave half a surrogate pair at the end.
    if (room > 0 && IS_HIGH_SURROGATE(line[room - 1])) --room;
    line.resize(room);
  }
  return text + line;
}

Pop3Session::~Pop3Session() { ResetPop3Session(*this); }

// ResetPop3Session frees the data but leaves the flags and counters, so those are set here one by
// one. One forgotten here would carry its value from the previous session into the next.
void Pop3Session::Begin(Pop3Mode mode, const Pop3SessionSetup& setup) {
  ResetPop3Session(*this);
  mode_ = mode;
  setup_ = setup;
  state_ = kPop3Greeting;
  current_ = 0;
  deleteIndex_ = -1;
  uidlUnusable_ = false;
  wholeMode_ = false;
  rescan_ = false;
  roomMade_ = false;
  firstAdded_ = false;
  topFailed_ = false;
  verifyByRetr_ = false;
  singleFetched_ = false;
  deleSent_ = false;
  multiLineStarted_ = false;
  stopped_ = false;
  quitRepliesDue_ = 0;
  quitAnswered_ = false;
  dataLines_ = 0;
  expectedSize_ = -1;
  capaAsked_ = false;
  topWorked_ = false;
  capaPipelining_ = false;
  pipelining_ = false;
  lastAhead_ = 0;
}

// Swapping with empty containers gives their memory back, which clear() need not do. state_ and
// the quit counters stay as they are, so a caller can still ask afterwards how the session stood.
void ResetPop3Session(Pop3Session& s) {
  std::string().swap(s.reply_);
  std::vector<std::pair<int, std::wstring>>().swap(s.uidlTable_);
  s.password_.Clear();
  s.apopTimestamp_.clear();
  s.pending_ = nullptr;
  s.target_ = nullptr;
  s.deleted_.clear();
  s.multiLineStarted_ = false;
  std::deque<Pop3Session::SentAhead>().swap(s.ahead_);
  s.aheadBytes_ = 0;
  std::deque<bool>().swap(s.skipReplies_);
  s.skipInside_ = false;
}

void StopPop3Session(Pop3Session& s, Pop3Host& host) {
  if (s.state_ == kPop3QuitSent || s.state_ == kPop3Failed || s.state_ == kPop3Greeting) return;
  if (!s.ahead_.empty()) {
    // The server answers what went ahead before RSET and QUIT: the reply being read now
    // (unless it is inside its data lines), then one per command sent ahead.
    if (s.multiLineStarted_)
      s.skipInside_ = true;
    else
      s.skipReplies_.push_back(s.state_ != kPop3List);
    // Comes after the entry for the current reply, because the queue must match the order in which
    // the server answers. With a TOP reply awaited and a TOP and a LIST sent ahead, it holds true,
    // true, false.
    s.SkipAhead();
  }
  s.state_ = kPop3QuitSent;
  s.stopped_ = true;
  s.quitRepliesDue_ = 0;
  // RSET goes first so that QUIT does not carry out deletions already requested. The host is used
  // directly because Command needs cx_, which is null between lines. Only commands that were
  // really sent are counted as due.
  for (const char* command : {"RSET", "QUIT"}) {
    Pop3Event status;
    status.kind = Pop3EventKind::kStatus;
    status.text.assign(command, command + strlen(command));
    host.OnEvent(status);
    if (!host.Send(std::string(command) + "\r\n")) break;
    ++s.quitRepliesDue_;
  }
}

int Pop3CheckLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                  MailBox& account, bool shown) {
  // The context lives on the stack for this one line; HandleLine clears its pointer to it before
  // returning normally.
  Pop3Session::Context cx{&host, &account, &error, shown};
  return session.HandleLine(cx, line);
}

int Pop3ExecLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                 MailBox& account, bool shown) {
  Pop3Session::Context cx{&host, &account, &error, shown};
  return session.HandleLine(cx, line);
}

// Returns 0 once the session has failed, otherwise 1. The tests run in a fixed order: a session
// that is quitting takes no more work, stray dots are dropped, then login states come before the
// job's own handler. Running out of memory anywhere below becomes an ordinary failure.
int Pop3Session::HandleLine(Context& cx, std::string_view line) {
  if (state_ == kPop3Failed) return 0;
  cx_ = &cx;
  try {
    if (state_ == kPop3QuitSent) {
      if (SkipAheadReply(line)) {
        // An answer to a command that went ahead of the stop.
      } else if (StartsWithNoCase(line, "+OK") || StartsWithNoCase(line, "-ERR")) {
        ShowStatus(WideLine(line));
        // After a stop that sent both commands the count is 2: the first status line counted here
        // leaves 1, the second leaves 0 and sets quitAnswered_. The test for > 0 keeps later lines
        // from counting below zero.
        if (quitRepliesDue_ > 0 && --quitRepliesDue_ == 0) quitAnswered_ = true;
      }
    } else if (IsDotLine(line) && !ExpectsMultiLine(state_)) {
      // A stray end of a multi-line reply.
    } else if (state_ <= kPop3Pass) {
      // Relies on the order of the state values: those up to kPop3Pass belong to the login.
      Login(line);
    } else if (mode_ == Pop3Mode::kCheck) {
      CheckLine(line);
    } else {
      ExecLine(line);
    }
  } catch (const std::bad_alloc&) {
    Fail(pop3_text::kOutOfMemory);
  }
  cx_ = nullptr;
  return state_ == kPop3Failed ? 0 : 1;
}

// ---- Shapes both jobs share ----

void Pop3Session::RemoveItems(std::vector<const MailItem*> items) {
  if (items.empty()) return;
  MailBox& box = *cx_->box;
  // Built before the list is moved into the event below. It compares addresses only.
  const std::unordered_set<const MailItem*> gone(items.begin(), items.end());
  Pop3Event removing;
  removing.kind = Pop3EventKind::kItemsRemoving;
  removing.items = std::move(items);
  // Listeners are told before anything is freed, so the pointers in the event still lead to live
  // items. They must not be kept beyond the call.
  Emit(std::move(removing));
  for (ItemPtr& item : box.Items)
    if (item && gone.count(item.get())) FreeItems(&item, 1);
  // Once after the loop, so the list is not rearranged while it is being walked.
  CompactItems(box);
}

// Newest means the highest No, not the last position: items 3, 7, 5 give LastNo 7. An empty list
// gives 0. The id is reset first, so a newest item without MessageId leaves none instead of an
// older item's.
void Pop3Session::TakeNewestAsLast() {
  MailBox& box = *cx_->box;
  const MailItem* newest = nullptr;
  for (const ItemPtr& item : box.Items)
    if (item && (!newest || item->No > newest->No)) newest = item.get();
  box.LastNo = newest ? newest->No : 0;
  box.LastMessageId.reset();
  if (newest && newest->MessageId) box.LastMessageId = ToSystem(*newest->MessageId);
}

// TOP takes a line count, but the byte size serves as well: each line has at least its two
// line-end bytes, so a message of 1200 bytes has fewer than 1200 lines. Either command leads to
// kPop3Retr, so the reply is handled alike. Unlike FetchHeaderToCompare, this does not call
// StartReply.
void Pop3Session::FetchWhole(int number, std::int64_t size) {
  const bool sent = cx_->box->NoRETR == 1
                        ? Command("TOP " + std::to_string(number) + " " +
                                  std::to_string(size >= 0 ? ClampToInt(size) : kUnknownTopLines))
                        : NumberCommand("RETR", number);
  if (sent) state_ = kPop3Retr;
}

void Pop3Session::FetchHeaderToCompare(int number, std::int64_t replySize, std::int64_t listed) {
  if (!StartReply(replySize, listed)) return;
  if (Command("TOP " + std::to_string(number) + " 0")) state_ = kPop3Top;
}

// ---- Commands and replies ----

bool Pop3Session::Command(std::string_view text, const wchar_t* shownAs) {
  // With shownAs the whole text counts as secret: the status shows the mask, and the sent line is
  // wiped.
  if (shownAs) return SecretCommand({}, text, shownAs);
  ShowStatus(WideLine(text));
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  const bool sent = cx_->host->Send(line);
  // Sets kPop3Failed, so callers move to their next state only on true; otherwise they would
  // overwrite the failure.
  if (!sent) Fail(pop3_text::kSendFailed);
  return sent;
}

// Sends several commands in one go but shows each by itself. For "RETR 1\r\nRETR 2\r\n" the
// position runs 0, 8, 16 and stops at the end. Nothing is appended, so the caller supplies every
// line end.
bool Pop3Session::Commands(const std::string& lines) {
  for (size_t pos = 0; pos < lines.size();) {
    const size_t end = lines.find("\r\n", pos);
    ShowStatus(WideLine(std::string_view(lines).substr(pos, end - pos)));
    pos = end == std::string::npos ? lines.size() : end + 2;
  }
  const bool sent = cx_->host->Send(lines);
  if (!sent) Fail(pop3_text::kSendFailed);
  return sent;
}

// Turns the commands sent ahead into replies to be ignored, noting for each whether data lines may
// follow. They are added behind entries already queued, which keeps the server's order.
void Pop3Session::SkipAhead() {
  for (const SentAhead& sent : ahead_) skipReplies_.push_back(sent.state != kPop3List);
  ahead_.clear();
  aheadBytes_ = 0;
}

// True when the line belongs to an ignored reply. With true, false queued, "+OK", a data line, "."
// and "+OK 3 120" are all swallowed, and the next line returns false.
bool Pop3Session::SkipAheadReply(std::string_view line) {
  if (skipInside_) {
    if (IsDotLine(line)) skipInside_ = false;
    return true;
  }
  if (skipReplies_.empty()) return false;
  const bool multiLine = skipReplies_.front();
  skipReplies_.pop_front();
  // An error answer to a multi-line command is a single line; waiting for a dot after it would
  // swallow the replies that follow.
  if (multiLine && IsPop3Positive(line)) skipInside_ = true;
  return true;
}

bool Pop3Session::SecretCommand(std::string_view keyword, std::string_view secret,
                                const wchar_t* shownAs) {
  ShowStatus(shownAs);
  std::string line;
  // Full length at once: if adding the line end made the string grow, the old block would be freed
  // with the secret still in it, out of reach of WipeString.
  line.reserve(keyword.size() + secret.size() + 2);
  line.append(keyword).append(secret).append("\r\n");
  const bool sent = cx_->host->Send(line);
  WipeString(line);
  if (!sent) Fail(pop3_text::kSendFailed);
  return sent;
}

bool Pop3Session::NumberCommand(const char* name, int number) {
  // A number takes up to 11 characters with its sign, which leaves 35 for the name; snprintf would
  // cut anything longer.
  char text[48];
  snprintf(text, sizeof(text), "%s %d", name, number);
  return Command(text);
}

void Pop3Session::Quit() {
  CompactItems(*cx_->box);
  SendQuit();
}

// A successful QUIT makes the server carry out the deletions of this session, unlike Fail, which
// takes them back first.
bool Pop3Session::SendQuit() {
  if (!Command("QUIT")) return false;
  state_ = kPop3QuitSent;
  quitRepliesDue_ = 1;
  return true;
}

void Pop3Session::Fail(const wchar_t* message, std::string_view serverLine) {
  // The first failure wins; a later one neither replaces its message nor sends QUIT again.
  if (state_ == kPop3Failed) return;
  state_ = kPop3Failed;
  try {
    *cx_->error = Pop3ErrorText(message, serverLine);
  } catch (const std::bad_alloc&) {
    // The text is lost, but the failure still reaches the caller through the 0 from HandleLine.
    cx_->error->clear();
  }
  CompactItems(*cx_->box);
  // Deletions of this session must not take effect: the list keeps its delete marks.
  if (deleSent_) cx_->host->Send("RSET\r\n");
  // Sent without Command and with the result ignored, since the connection itself may be what
  // failed.
  cx_->host->Send("QUIT\r\n");
}

void Pop3Session::ShowStatus(std::wstring text) {
  Pop3Event event;
  event.kind = Pop3EventKind::kStatus;
  event.text = std::move(text);
  Emit(std::move(event));
}

void Pop3Session::ShowReply(std::string_view line, bool multiLine) {
  // One-line replies appear only with SocLog at 1; a caller passing multiLine gets the line shown
  // regardless.
  if (multiLine || setup_.options.SocLog == 1) ShowStatus(WideLine(line));
}

void Pop3Session::Emit(Pop3Event&& event) {
  event.shown = cx_->shown;
  cx_->host->OnEvent(event);
}

bool Pop3Session::StartReply(std::int64_t expected, std::int64_t listed) {
  replyBytes_ = 0;
  replyLimit_ = listed >= 0 ? 2 * static_cast<std::uint64_t>(listed) + kPop3ReplyMargin : 0;
  headerEnd_ = std::string::npos;
  size_t initial = expected < 0 ? kUnknownSizeReply
                                : static_cast<size_t>(std::min<std::int64_t>(
                                      expected, static_cast<std::int64_t>(kPop3MaxInitialReply)));
  initial += 3;
  multiLineStarted_ = false;
  headerOnly_ = false;
  // The buffer of the previous reply serves again when it is large enough and at most twice
  // the size: a fresh block per message costs a heap search that grows with the blocks the
  // check keeps (the item texts), which made long checks slow down as they went.
  const size_t capacity = reply_.capacity();
  if (capacity >= initial && capacity / 2 <= initial) {
    reply_.clear();
    return true;
  }
  std::string fresh;
  try {
    fresh.reserve(initial);
  } catch (const std::bad_alloc&) {
    Fail(pop3_text::kOutOfMemory);
    return false;
  }
  reply_.swap(fresh);
  return true;
}

bool Pop3Session::AppendReplyLine(std::string_view line) {
  replyBytes_ += line.size() + 2;
  if (replyLimit_ != 0 && replyBytes_ > replyLimit_) {
    Fail(pop3_text::kTimedOut);
    return false;
  }
  if (headerOnly_ && state_ == kPop3Retr) return true;  // the rest of a message too large
  if (state_ == kPop3Retr && reply_.size() + line.size() + 2 > setup_.maxWholeMessage &&
      headerEnd_ != std::string::npos) {
    // Accepted whole, it could never be stored: keep its header, drop the rest as it comes.
    reply_.resize(headerEnd_ + 4);
    headerOnly_ = true;
    return true;
  }
  const size_t need = reply_.size() + line.size() + 2;
  if (line.size() > setup_.maxReply || need > setup_.maxReply) {
    Fail(pop3_text::kOutOfMemory);
    return false;
  }
  if (need > reply_.capacity()) {
    const size_t capacity = reply_.capacity();
    const size_t grow = std::max({line.size() + 3, capacity / 2, kReplyGrowthMin});
    try {
      reply_.reserve(std::max(need, capacity + grow));
    } catch (const std::bad_alloc&) {
      Fail(pop3_text::kOutOfMemory);
      return false;
    }
  }
  // Noted as it comes: searching the text again at every line would cost the square of a
  // large message without a blank line.
  if (line.empty() && headerEnd_ == std::string::npos && !reply_.empty())
    headerEnd_ = reply_.size() - 2;
  reply_.append(line).append("\r\n");
  return true;
}

// uidl points into line and is valid only as long as that is. A missing word gives an empty uidl
// and still true; only one that is too long fails the session.
bool Pop3Session::TakeUidl(std::string_view line, int n, std::string_view& uidl) {
  uidl = Word(line, n);
  if (uidl.size() <= kPop3MaxUidl) return true;
  Fail(pop3_text::kBadResponse, line);
  return false;
}

MailItem* Pop3Session::ItemByNo(int number) const {
  const int index = FindByNo(*cx_->box, number);
  return index >= 0 ? cx_->box->ItemAt(index) : nullptr;
}

// Tries index number - 1 first, where the entry sits if the server numbers without gaps. With 1,
// 2, 4, 5 listed, number 5 is at index 3, so the full search finds it. The pointer leads into
// uidlTable_ and is invalid once the table is changed or reset.
const std::wstring* Pop3Session::TableUidl(int number) const {
  const size_t guess = static_cast<size_t>(number) - 1;
  if (number >= 1 && guess < uidlTable_.size() && uidlTable_[guess].first == number)
    return &uidlTable_[guess].second;
  for (const auto& entry : uidlTable_)
    if (entry.first == number) return &entry.second;
  return nullptr;
}

}  // namespace velmo
