#include "pop3smtp/pop3_session.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "core/item_parse.h"
#include "core/md5_digest.h"
#include "core/received_item.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "pop3smtp/pop3_messages.h"

namespace velmo {
namespace {

constexpr size_t kUnknownSizeReply = 32768;
constexpr size_t kReplyGrowthMin = 32768;
constexpr int kUnknownTopLines = 65535;
constexpr int kByteCountEvery = 101;

// Wipes a buffer that held a password before it goes.
void Wipe(std::string& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

// The n-th blank-separated word of a line (0 = the status word).
std::string_view Word(std::string_view line, int n) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return {};
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (i == n) return line.substr(pos, end - pos);
    pos = end;
  }
}

// A decimal number without sign; none when the word is not one or exceeds the limit.
bool ParseCount(std::string_view word, std::int64_t limit, std::int64_t& value) {
  if (word.empty()) return false;
  std::int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    // Checked before the step: a long number must not wrap to a small one.
    if (v > (limit - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

bool IsDotLine(std::string_view line) { return line.size() == 1 && line[0] == '.'; }

bool ExpectsMultiLine(int state) {
  return state == kPop3UidlAll || state == kPop3Top || state == kPop3Retr;
}

int ClampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

std::wstring WideLine(std::string_view line) {
  try {
    return FromSystem(line);
  } catch (const std::bad_alloc&) {
    return std::wstring();
  }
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
  return line.size() >= 3 && line[0] == '+' && (line[1] == 'O' || line[1] == 'o') &&
         (line[2] == 'K' || line[2] == 'k');
}

std::string ApopTimestamp(std::string_view greeting) {
  const size_t open = greeting.rfind('<');
  if (open == std::string_view::npos) return std::string();
  const size_t close = greeting.rfind('>');
  if (close == std::string_view::npos || close < open || close - open >= 255) return std::string();
  bool at = false;
  for (size_t i = open + 1; i < close; ++i) {
    const unsigned char c = static_cast<unsigned char>(greeting[i]);
    if (c < 0x21 || c > 0x7E) return std::string();
    if (c == '@') at = true;
  }
  if (!at) return std::string();
  return std::string(greeting.substr(open, close - open + 1));
}

std::string ApopDigest(std::string_view timestamp, std::string_view password) {
  std::string input;
  input.reserve(timestamp.size() + password.size());
  input.append(timestamp).append(password);
  const auto digest = Md5Of(input);
  Wipe(input);
  if (!digest) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : *digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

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
  dataLines_ = 0;
  expectedSize_ = -1;
}

void ResetPop3Session(Pop3Session& s) {
  std::string().swap(s.reply_);
  std::vector<std::pair<int, std::wstring>>().swap(s.uidlTable_);
  s.password_.Clear();
  s.apopTimestamp_.clear();
  s.pending_ = nullptr;
  s.target_ = nullptr;
  s.deleted_.clear();
  s.multiLineStarted_ = false;
}

void StopPop3Session(Pop3Session& s, Pop3Host& host) {
  if (s.state_ == kPop3QuitSent || s.state_ == kPop3Failed || s.state_ == kPop3Greeting) return;
  s.state_ = kPop3QuitSent;
  for (const char* command : {"RSET", "QUIT"}) {
    Pop3Event status;
    status.kind = Pop3EventKind::kStatus;
    status.text.assign(command, command + strlen(command));
    host.OnEvent(status);
    if (!host.Send(std::string(command) + "\r\n")) break;
  }
}

int Pop3CheckLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                  MailBox& account, bool shown) {
  Pop3Session::Context cx{&host, &account, &error, shown};
  return session.HandleLine(cx, line);
}

int Pop3ExecLine(Pop3Session& session, Pop3Host& host, std::string_view line, std::wstring& error,
                 MailBox& account, bool shown) {
  Pop3Session::Context cx{&host, &account, &error, shown};
  return session.HandleLine(cx, line);
}

int Pop3Session::HandleLine(Context& cx, std::string_view line) {
  if (state_ == kPop3Failed) return 0;
  cx_ = &cx;
  try {
    if (state_ == kPop3QuitSent) {
      if (StartsWithNoCase(line, "+OK") || StartsWithNoCase(line, "-ERR"))
        ShowStatus(WideLine(line));
    } else if (IsDotLine(line) && !ExpectsMultiLine(state_)) {
      // A stray end of a multi-line reply.
    } else if (state_ <= kPop3Pass) {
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

// ---- Login ----

void Pop3Session::Login(std::string_view line) {
  ShowReply(line, false);
  switch (state_) {
    case kPop3Greeting:
      if (!IsPop3Positive(line)) return Fail(pop3_text::kBadResponse, line);
      if (!cx_->box->User || cx_->box->User->empty()) return Fail(pop3_text::kNoUser);
      uidlUnusable_ = cx_->box->NoUIDL == 1;
      apopTimestamp_ = ApopTimestamp(line);
      if (cx_->box->PopSSL == 1 && cx_->box->PopSSLType == 4) {
        if (Command("STLS")) state_ = kPop3Stls;
        return;
      }
      return SendPassword();
    case kPop3Stls: {
      if (!IsPop3Positive(line)) return Fail(pop3_text::kBadResponse, line);
      std::wstring tlsError;
      if (!cx_->host->StartTls(tlsError)) return Fail(tlsError.c_str());
      return SendPassword();
    }
    case kPop3User: {
      if (!IsPop3Positive(line)) return Fail(pop3_text::kUserRejected, line);
      std::string command = "PASS " + ToSystem(*password_);
      const bool sent = Command(command, pop3_text::kPassMasked);
      Wipe(command);
      if (sent) state_ = kPop3Pass;
      return;
    }
    case kPop3Pass:
      if (!IsPop3Positive(line)) return Fail(pop3_text::kLoginFailed, line);
      return LoggedIn();
  }
}

void Pop3Session::SendPassword() {
  const MailBox& box = *cx_->box;
  if (box.Pass && !box.Pass->empty())
    password_ = box.Pass;
  else if (box.TmpPass && !box.TmpPass->empty())
    password_ = box.TmpPass;
  else if (setup_.lastEnteredPassword && setup_.lastEnteredPassword->has_value() &&
           !(*setup_.lastEnteredPassword)->empty())
    password_ = *setup_.lastEnteredPassword;
  else
    return Fail(pop3_text::kNoPassword);

  const std::string user = ToSystem(*box.User);
  if (box.APOP == 1) {
    if (apopTimestamp_.empty()) return Fail(pop3_text::kNoApop);
    std::string secret = ToSystem(*password_);
    const std::string digest = ApopDigest(apopTimestamp_, secret);
    Wipe(secret);
    if (digest.empty()) return Fail(pop3_text::kOutOfMemory);
    if (Command("APOP " + user + " " + digest, pop3_text::kApopMasked)) state_ = kPop3Pass;
    return;
  }
  if (Command("USER " + user)) state_ = kPop3User;
}

void Pop3Session::LoggedIn() {
  if (mode_ == Pop3Mode::kExecute) return ReceiveNext();
  if (setup_.loginOnly) return Quit();
  if (Command("STAT")) state_ = kPop3Stat;
}

// ---- New-mail check ----

void Pop3Session::CheckLine(std::string_view line) {
  switch (state_) {
    case kPop3Stat:
      return OnStat(line);
    case kPop3UidlLast:
      return OnUidlLast(line);
    case kPop3UidlAll:
      return OnUidlAllLine(line);
    case kPop3List:
      return OnList(line);
    case kPop3Top:
    case kPop3Retr:
      return OnCheckFetchLine(line);
    case kPop3UidlOne:
      return OnUidlNew(line);
  }
}

void Pop3Session::OnStat(std::string_view line) {
  ShowReply(line, false);
  MailBox& box = *cx_->box;
  std::int64_t count = 0, size = 0;
  // A reply without a readable count is no answer: clearing the list on it would be wrong.
  if (!IsPop3Positive(line) || !ParseCount(Word(line, 1), kPop3MaxMessages, count)) {
    box.MailCnt = 0;
    return Fail(pop3_text::kStatFailed, line);
  }
  if (!ParseCount(Word(line, 2), INT_MAX, size)) size = 0;
  ResetLocalOffset();
  box.MailCnt = static_cast<int>(count);
  box.MailSize = static_cast<int>(size);
  if (count == 0 || box.LastNo < 0) {
    ClearLocalList();
    if (count == 0) return Quit();
  }
  wholeMode_ = setup_.options.ListDownload == 1;
  rescan_ = false;
  roomMade_ = false;
  firstAdded_ = false;
  uidlTable_.clear();
  uidlTable_.reserve(static_cast<size_t>(count));
  StartRule();
}

void Pop3Session::StartRule() {
  MailBox& box = *cx_->box;
  const int last = box.LastNo;
  const bool idKnown = box.LastMessageId && !box.LastMessageId->empty();
  if (last > 0 && idKnown && box.MailCnt >= last) {
    current_ = last;
    const MailItem* item = ItemByNo(last);
    if (!uidlUnusable_ && item && item->Uidl && !item->Uidl->empty()) {
      if (NumberCommand("UIDL", last)) state_ = kPop3UidlLast;
      return;
    }
    expectedSize_ = -1;
    if (!StartReply(-1)) return;
    if (Command("TOP " + std::to_string(last) + " 0")) state_ = kPop3Top;
    return;
  }
  if (last > 0 && idKnown) {  // messages were removed on the server
    if (uidlUnusable_) {
      ClearLocalList();
      return StartAt(1);
    }
    if (Command("UIDL")) state_ = kPop3UidlAll;
    return;
  }
  if (uidlUnusable_) {
    rescan_ = true;
    return StartAt(last > 0 ? last : 1);
  }
  if (Command("UIDL")) state_ = kPop3UidlAll;
}

void Pop3Session::StartAt(int number) {
  // A rescan cannot start past the end of the server's list; the list cannot be matched.
  if (number > cx_->box->MailCnt && number > 1) {
    ClearLocalList();
    number = 1;
  }
  current_ = number - 1;
  NextRule();
}

void Pop3Session::NextRule() {
  ++current_;
  if (current_ > cx_->box->MailCnt) return Quit();
  if (NumberCommand("LIST", current_)) state_ = kPop3List;
}

void Pop3Session::SyncRule() {
  MailBox& box = *cx_->box;
  if (box.LastNo <= 0) {
    rescan_ = true;
    return StartAt(1);
  }
  if (!box.LastMessageId || box.LastMessageId->empty()) {
    rescan_ = true;
    return StartAt(box.LastNo);
  }
  std::unordered_map<std::wstring, int> numbers;
  numbers.reserve(uidlTable_.size());
  for (const auto& [number, uidl] : uidlTable_) numbers.emplace(uidl, number);

  Pop3Event removing;
  removing.kind = Pop3EventKind::kItemsRemoving;
  for (const ItemPtr& item : box.Items) {
    if (!item) continue;
    const auto found = item->Uidl ? numbers.find(*item->Uidl) : numbers.end();
    if (found == numbers.end())
      removing.items.push_back(item.get());
    else
      item->No = found->second;
  }
  if (!removing.items.empty()) {
    const std::unordered_set<const MailItem*> gone(removing.items.begin(), removing.items.end());
    Emit(std::move(removing));
    for (ItemPtr& item : box.Items)
      if (item && gone.count(item.get())) FreeItems(&item, 1);
    CompactItems(box);
  }
  const MailItem* newest = nullptr;
  for (const ItemPtr& item : box.Items)
    if (item && (!newest || item->No > newest->No)) newest = item.get();
  box.LastNo = newest ? newest->No : 0;
  box.LastMessageId.reset();
  if (newest && newest->MessageId) box.LastMessageId = ToSystem(*newest->MessageId);
  current_ = box.LastNo;
  NextRule();
}

void Pop3Session::ResyncRule() {
  if (!uidlUnusable_) {
    if (Command("UIDL")) state_ = kPop3UidlAll;
    return;
  }
  ClearLocalList();
  StartAt(1);
}

void Pop3Session::OnUidlLast(std::string_view line) {
  ShowReply(line, false);
  if (!IsPop3Positive(line)) {
    uidlUnusable_ = true;
    expectedSize_ = -1;
    if (!StartReply(-1)) return;
    if (Command("TOP " + std::to_string(current_) + " 0")) state_ = kPop3Top;
    return;
  }
  const MailItem* item = ItemByNo(current_);
  const std::wstring uidl = WideLine(Word(line, 2));
  if (item && item->Uidl && !uidl.empty() && *item->Uidl == uidl) return NextRule();
  ResyncRule();
}

void Pop3Session::OnUidlAllLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line)) {
      uidlUnusable_ = true;
      if (Command("STAT")) state_ = kPop3Stat;
      return;
    }
    multiLineStarted_ = true;
    return;
  }
  if (IsDotLine(line)) {
    multiLineStarted_ = false;
    return SyncRule();
  }
  std::int64_t number = 0;
  const std::string_view uidl = Word(line, 1);
  if (!ParseCount(Word(line, 0), kPop3MaxMessages, number) || number == 0 || uidl.empty())
    return;  // not a listing line
  if (uidlTable_.size() >= static_cast<size_t>(cx_->box->MailCnt))
    return Fail(pop3_text::kOutOfMemory);
  uidlTable_.emplace_back(static_cast<int>(number), WideLine(uidl));
}

void Pop3Session::OnList(std::string_view line) {
  ShowReply(line, false);
  const bool listed = IsPop3Positive(line);
  std::int64_t size = -1;
  if (listed && !ParseCount(Word(line, 2), LLONG_MAX / 2, size)) size = -1;
  expectedSize_ = size;

  std::int64_t initial;
  if (!listed || size < 0) {
    initial = static_cast<std::int64_t>(kUnknownSizeReply);
  } else if (!wholeMode_) {
    const std::int64_t cap =
        static_cast<std::int64_t>(std::max(setup_.options.ListGetLine, 0)) * 80 + 2400;
    initial = (size == 0 || size > cap) ? cap : size;
  } else {
    initial = size;
  }
  if (!StartReply(initial)) return;

  if (wholeMode_) {
    const bool sent = cx_->box->NoRETR == 1
                          ? Command("TOP " + std::to_string(current_) + " " +
                                    std::to_string(size >= 0 ? ClampToInt(size) : kUnknownTopLines))
                          : NumberCommand("RETR", current_);
    if (sent) state_ = kPop3Retr;
    return;
  }
  if (Command("TOP " + std::to_string(current_) + " " +
              std::to_string(std::max(setup_.options.ListGetLine, 0))))
    state_ = kPop3Top;
}

void Pop3Session::OnCheckFetchLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line)) {
      if (!wholeMode_ && cx_->box->NoRETR == 0) {
        wholeMode_ = true;  // the server has no TOP: whole messages from now on
        if (NumberCommand("RETR", current_)) state_ = kPop3Retr;
        return;
      }
      return Fail(wholeMode_ ? pop3_text::kRetrFailed : pop3_text::kTopFailed, line);
    }
    multiLineStarted_ = true;
    reply_.clear();
    return;
  }
  if (IsDotLine(line)) {
    multiLineStarted_ = false;
    return MessageRule();
  }
  AppendReplyLine(line);
}

void Pop3Session::MessageRule() {
  MailBox& box = *cx_->box;
  if (current_ == box.LastNo) {  // the comparison fetch of the last known message
    if (!rescan_) {
      const std::string id = ThreadIdOf(reply_);
      if (box.LastMessageId && !id.empty() && *box.LastMessageId == id) return NextRule();
      return ResyncRule();
    }
    ClearLocalList();
  }
  if (!roomMade_) {
    Pop3Event expect;
    expect.kind = Pop3EventKind::kExpectItems;
    expect.count = box.MailCnt;
    Emit(std::move(expect));
    if (!ReserveItems(box, std::max(box.MailCnt, box.ItemCount())))
      return Fail(pop3_text::kOutOfMemory);
    roomMade_ = true;
  }
  const ReceivedItem received = CreateReceivedItem(box, setup_.saveBox, reply_, expectedSize_);
  if (received.outcome == ReceiveOutcome::kFailed) return Fail(pop3_text::kOutOfMemory);
  MailItem* item = received.item;
  if (item) {
    if (wholeMode_ && !item->Body) {
      item->Body = std::string();
      item->Status = kItemUnread;
      // A filter's receive or delete mark outlives the empty body.
      if (item->Mark != kItemReceiveMark && item->Mark != kItemDeleteMark) item->Mark = kItemUnread;
    }
    const bool first = !firstAdded_;
    if (first && !setup_.keepNewFlags)
      for (const ItemPtr& other : box.Items)
        if (other && other.get() != item) other->New = 0;
    item->New = 1;
    SetReceivedNow(*item);
    item->Download = wholeMode_ ? 1 : 0;
    item->No = current_;
    firstAdded_ = true;
    Pop3Event added;
    added.kind = Pop3EventKind::kItemAdded;
    added.item = item;
    added.first = first;
    Emit(std::move(added));
    box.NewMail = 1;
    Pop3Event counted;
    counted.kind = Pop3EventKind::kNewMail;
    counted.count = 1;
    Emit(std::move(counted));
  }
  std::string id = ThreadIdOf(reply_);
  if (id.empty()) return Fail(pop3_text::kNoMessageId);
  box.LastNo = current_;
  box.LastMessageId = std::move(id);
  if (!item || uidlUnusable_) return NextRule();
  if (const std::wstring* uidl = TableUidl(current_)) {
    item->Uidl = *uidl;
    return NextRule();
  }
  pending_ = item;
  if (NumberCommand("UIDL", current_)) state_ = kPop3UidlOne;
}

void Pop3Session::OnUidlNew(std::string_view line) {
  ShowReply(line, false);
  if (IsPop3Positive(line)) {
    const std::string_view uidl = Word(line, 2);
    MailBox& box = *cx_->box;
    // The new item is normally the last one: look from the end.
    bool present = false;
    for (int i = box.ItemCount() - 1; i >= 0 && !present; --i)
      present = box.Items[static_cast<size_t>(i)].get() == pending_;
    if (present && pending_ && !uidl.empty()) pending_->Uidl = WideLine(uidl);
  } else {
    uidlUnusable_ = true;
  }
  pending_ = nullptr;
  NextRule();
}

void Pop3Session::ClearLocalList() {
  MailBox& box = *cx_->box;
  Pop3Event removing;
  removing.kind = Pop3EventKind::kItemsRemoving;
  for (const ItemPtr& item : box.Items)
    if (item) removing.items.push_back(item.get());
  if (!removing.items.empty()) Emit(std::move(removing));
  FreeItems(box.Items);
  box.Items.clear();
  box.LastNo = 0;
  pending_ = nullptr;
}

// ---- Execution of marks ----

void Pop3Session::ExecLine(std::string_view line) {
  switch (state_) {
    case kPop3Retr:
      return OnExecRetrLine(line);
    case kPop3UidlOne:
      return OnExecUidl(line);
    case kPop3Top:
      return OnExecTopLine(line);
    case kPop3Dele:
      return OnDele(line);
  }
}

bool Pop3Session::TargetAlive() const { return target_ && ContainsItem(*cx_->box, target_); }

void Pop3Session::ReceiveNext() {
  MailBox& box = *cx_->box;
  MailItem* item = nullptr;
  if (setup_.singleItem) {
    if (!ContainsItem(box, setup_.singleItem)) return Fail(pop3_text::kOutOfStep);
    item = setup_.singleItem;
  } else {
    const int index = NextMarked(box, -1, kItemReceiveMark, nullptr);
    if (index < 0) return DeleteNext(-1);
    item = box.ItemAt(index);
  }
  if (item->No <= 0 || ItemByNo(item->No) != item) return Fail(pop3_text::kOutOfStep);
  target_ = item;
  current_ = item->No;
  std::int64_t size = -1;
  if (!item->Size || !ParseCount(ToSystem(*item->Size), LLONG_MAX / 2, size)) size = -1;
  if (!StartReply(size)) return;
  dataLines_ = 0;
  const bool sent = cx_->box->NoRETR == 1
                        ? Command("TOP " + std::to_string(current_) + " " +
                                  std::to_string(size >= 0 ? ClampToInt(size) : kUnknownTopLines))
                        : NumberCommand("RETR", current_);
  if (sent) state_ = kPop3Retr;
}

void Pop3Session::OnExecRetrLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line))
      return Fail(cx_->box->NoRETR == 1 ? pop3_text::kTopFailed : pop3_text::kRetrFailed, line);
    multiLineStarted_ = true;
    reply_.clear();
    ShowStatus(pop3_text::kReceiving);
    return;
  }
  if (!IsDotLine(line)) {
    if (!AppendReplyLine(line)) return;
    if (++dataLines_ % kByteCountEvery == 0) {
      ShowStatus(ByteCountText(reply_.size(), pop3_text::kReceivedWord));
    }
    return;
  }
  multiLineStarted_ = false;
  MailItem* item = ItemByNo(current_);
  if (!item || item != target_ || !item->MessageId ||
      *item->MessageId != WideLine(ThreadIdOf(reply_)))
    return Fail(pop3_text::kOutOfStep);

  const int previousStatus = item->Status;
  const int previousMark = item->Mark;
  ParseItemHeader(*item, reply_, -1, true);
  // A read message stays read; one that had no body becomes unread. A mark found in the
  // status (damaged data) is no status: kept, it would fetch or delete the message again.
  const bool hadStatus = previousStatus != kItemNone && previousStatus != kItemReceiveMark &&
                         previousStatus != kItemDeleteMark;
  item->Status = hadStatus ? previousStatus : kItemUnread;
  item->Mark = (previousMark == kItemDeleteMark || previousMark == kItemSendMark) ? previousMark
                                                                                  : item->Status;
  item->Download = 1;
  Pop3Event refreshed;
  refreshed.kind = Pop3EventKind::kItemRefreshed;
  refreshed.item = item;
  Emit(std::move(refreshed));
  target_ = nullptr;
  if (setup_.singleItem) {
    singleFetched_ = true;
    return Quit();
  }
  ReceiveNext();
}

void Pop3Session::DeleteNext(int afterIndex) {
  MailBox& box = *cx_->box;
  const int index = NextMarked(box, afterIndex, kItemDeleteMark, nullptr);
  if (index < 0) {
    if (deleted_.empty()) return Quit();
    // The server deletes only once QUIT reached it; until then the list keeps its numbers.
    if (!Command("QUIT")) return;
    state_ = kPop3QuitSent;
    return RemoveDeleted();
  }
  MailItem* item = box.ItemAt(index);
  if (item->No <= 0 || ItemByNo(item->No) != item) return Fail(pop3_text::kOutOfStep);
  deleteIndex_ = index;
  target_ = item;
  current_ = item->No;
  VerifyDelete();
}

void Pop3Session::VerifyDelete() {
  if (!uidlUnusable_ && target_->Uidl && !target_->Uidl->empty()) {
    if (NumberCommand("UIDL", current_)) state_ = kPop3UidlOne;
    return;
  }
  verifyByRetr_ = topFailed_;
  std::int64_t size = -1;
  if (verifyByRetr_ && target_->Size && !ParseCount(ToSystem(*target_->Size), LLONG_MAX / 2, size))
    size = -1;
  if (!StartReply(verifyByRetr_ ? size : 2400)) return;
  const bool sent = verifyByRetr_ ? NumberCommand("RETR", current_)
                                  : Command("TOP " + std::to_string(current_) + " 0");
  if (sent) state_ = kPop3Top;
}

void Pop3Session::OnExecUidl(std::string_view line) {
  ShowReply(line, false);
  if (!TargetAlive()) return Fail(pop3_text::kOutOfStep);
  if (!IsPop3Positive(line)) {
    uidlUnusable_ = true;
    return VerifyDelete();
  }
  if (!target_->Uidl || *target_->Uidl != WideLine(Word(line, 2)))
    return Fail(pop3_text::kOutOfStep);
  SendDele();
}

void Pop3Session::OnExecTopLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line)) {
      if (!verifyByRetr_ && cx_->box->NoRETR == 0) {
        topFailed_ = true;
        verifyByRetr_ = true;
        NumberCommand("RETR", current_);
        return;
      }
      return Fail(verifyByRetr_ ? pop3_text::kRetrFailed : pop3_text::kTopFailed, line);
    }
    multiLineStarted_ = true;
    reply_.clear();
    return;
  }
  if (!IsDotLine(line)) {
    AppendReplyLine(line);
    return;
  }
  multiLineStarted_ = false;
  if (!TargetAlive() || !target_->MessageId || *target_->MessageId != WideLine(ThreadIdOf(reply_)))
    return Fail(pop3_text::kOutOfStep);
  SendDele();
}

void Pop3Session::SendDele() {
  deleSent_ = true;
  if (NumberCommand("DELE", current_)) state_ = kPop3Dele;
}

void Pop3Session::OnDele(std::string_view line) {
  ShowReply(line, false);
  if (!IsPop3Positive(line)) return Fail(pop3_text::kDeleFailed, line);
  if (!TargetAlive() || ItemByNo(current_) != target_) return Fail(pop3_text::kNoItem);
  deleted_.push_back(target_);
  target_ = nullptr;
  DeleteNext(deleteIndex_);
}

void Pop3Session::RemoveDeleted() {
  MailBox& box = *cx_->box;
  std::vector<int> removedNumbers;
  for (const MailItem* item : deleted_) removedNumbers.push_back(item->No);
  std::sort(removedNumbers.begin(), removedNumbers.end());
  const auto removedBelow = [&](int number) {
    return static_cast<int>(std::lower_bound(removedNumbers.begin(), removedNumbers.end(), number) -
                            removedNumbers.begin());
  };
  const bool lastRemoved =
      std::binary_search(removedNumbers.begin(), removedNumbers.end(), box.LastNo) ||
      (!box.Items.empty() &&
       std::find(deleted_.begin(), deleted_.end(), box.Items.back().get()) != deleted_.end());

  Pop3Event removing;
  removing.kind = Pop3EventKind::kItemsRemoving;
  removing.items = deleted_;
  Emit(std::move(removing));
  const std::unordered_set<const MailItem*> gone(deleted_.begin(), deleted_.end());
  deleted_.clear();
  for (ItemPtr& item : box.Items)
    if (item && gone.count(item.get())) FreeItems(&item, 1);

  // The numbers the server uses once the deletions take effect at QUIT.
  for (const ItemPtr& item : box.Items)
    if (item) item->No -= removedBelow(item->No);
  box.MailCnt = std::max(0, box.MailCnt - static_cast<int>(removedNumbers.size()));
  if (lastRemoved) {
    const MailItem* newest = nullptr;
    for (const ItemPtr& item : box.Items)
      if (item && (!newest || item->No > newest->No)) newest = item.get();
    box.LastNo = newest ? newest->No : 0;
    box.LastMessageId.reset();
    if (newest && newest->MessageId) box.LastMessageId = ToSystem(*newest->MessageId);
  } else {
    box.LastNo -= removedBelow(box.LastNo);
  }
  CompactItems(box);
}

// ---- Commands and replies ----

bool Pop3Session::Command(std::string_view text, const wchar_t* shownAs) {
  ShowStatus(shownAs ? std::wstring(shownAs) : WideLine(text));
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  const bool sent = cx_->host->Send(line);
  Wipe(line);
  if (!sent) Fail(pop3_text::kSendFailed);
  return sent;
}

bool Pop3Session::NumberCommand(const char* name, int number) {
  char text[48];
  snprintf(text, sizeof(text), "%s %d", name, number);
  return Command(text);
}

void Pop3Session::Quit() {
  CompactItems(*cx_->box);
  if (Command("QUIT")) state_ = kPop3QuitSent;
}

void Pop3Session::Fail(const wchar_t* message, std::string_view serverLine) {
  if (state_ == kPop3Failed) return;
  state_ = kPop3Failed;
  try {
    *cx_->error = Pop3ErrorText(message, serverLine);
  } catch (const std::bad_alloc&) {
    cx_->error->clear();
  }
  CompactItems(*cx_->box);
  // Deletions of this session must not take effect: the list keeps its delete marks.
  if (deleSent_) cx_->host->Send("RSET\r\n");
  cx_->host->Send("QUIT\r\n");
}

void Pop3Session::ShowStatus(std::wstring text) {
  Pop3Event event;
  event.kind = Pop3EventKind::kStatus;
  event.text = std::move(text);
  Emit(std::move(event));
}

void Pop3Session::ShowReply(std::string_view line, bool multiLine) {
  if (multiLine || setup_.options.SocLog == 1) ShowStatus(WideLine(line));
}

void Pop3Session::Emit(Pop3Event&& event) {
  event.shown = cx_->shown;
  cx_->host->OnEvent(event);
}

bool Pop3Session::StartReply(std::int64_t expected) {
  size_t initial = expected < 0 ? kUnknownSizeReply
                                : static_cast<size_t>(std::min<std::int64_t>(
                                      expected, static_cast<std::int64_t>(kPop3MaxInitialReply)));
  initial += 3;
  std::string fresh;
  try {
    fresh.reserve(initial);
  } catch (const std::bad_alloc&) {
    Fail(pop3_text::kOutOfMemory);
    return false;
  }
  reply_.swap(fresh);
  multiLineStarted_ = false;
  return true;
}

bool Pop3Session::AppendReplyLine(std::string_view line) {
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
  reply_.append(line).append("\r\n");
  return true;
}

MailItem* Pop3Session::ItemByNo(int number) const {
  const int index = FindByNo(*cx_->box, number);
  return index >= 0 ? cx_->box->ItemAt(index) : nullptr;
}

const std::wstring* Pop3Session::TableUidl(int number) const {
  const size_t guess = static_cast<size_t>(number) - 1;
  if (number >= 1 && guess < uidlTable_.size() && uidlTable_[guess].first == number)
    return &uidlTable_[guess].second;
  for (const auto& entry : uidlTable_)
    if (entry.first == number) return &entry.second;
  return nullptr;
}

}  // namespace velmo
