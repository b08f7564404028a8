// The POP3 new-mail check: brings the account's list in line with the server (by UIDL, or
// by message identity when the server has none) and stores the new messages.
#include <algorithm>
#include <climits>
#include <unordered_map>

#include "core/item_parse.h"
#include "core/received_item.h"
#include "mime/codepage.h"
#include "mime/date.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_reply.h"
#include "pop3smtp/pop3_session.h"

namespace velmo {

using namespace pop3_reply;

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
    case kPop3Capa:
      return OnCapaLine(line);
    case kPop3Drain:
      return OnDrainLine(line);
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
    return FetchHeaderToCompare(last, -1);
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
  if (ShouldAskCapa()) {
    capaAsked_ = true;
    multiLineStarted_ = false;
    if (Command("CAPA")) state_ = kPop3Capa;
    return;
  }
  FetchCurrent();
}

void Pop3Session::FetchCurrent() {
  if (!pipelining_ || (wholeMode_ && cx_->box->NoRETR == 1)) {
    if (NumberCommand("LIST", current_)) state_ = kPop3List;
    return;
  }
  if (ahead_.empty()) {
    lastAhead_ = current_ - 1;  // nothing out: this message goes first
    if (!SendAhead()) return;
  }
  TakeAhead(kPop3List);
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

  // Items whose message is gone from the server leave; the others take the server's numbers.
  std::vector<const MailItem*> gone;
  for (const ItemPtr& item : box.Items) {
    if (!item) continue;
    const auto found = item->Uidl ? numbers.find(*item->Uidl) : numbers.end();
    if (found == numbers.end())
      gone.push_back(item.get());
    else
      item->No = found->second;
  }
  RemoveItems(std::move(gone));
  TakeNewestAsLast();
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
    return FetchHeaderToCompare(current_, -1);
  }
  std::string_view word;
  if (!TakeUidl(line, 2, word)) return;
  const MailItem* item = ItemByNo(current_);
  const std::wstring uidl = WideLine(word);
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
  std::string_view uidl;
  if (!TakeUidl(line, 1, uidl)) return;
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

  // A message too large to be stored whole is fetched as outside whole-message mode.
  const bool tooLarge = size > 0 && static_cast<std::uint64_t>(size) > setup_.maxWholeMessage;
  const bool whole = wholeMode_ && !tooLarge;
  std::int64_t initial;
  if (!listed || size < 0) {
    initial = static_cast<std::int64_t>(kUnknownSizeReply);
  } else if (!whole) {
    const std::int64_t cap =
        static_cast<std::int64_t>(std::max(setup_.options.ListGetLine, 0)) * 80 + 2400;
    initial = (size == 0 || size > cap) ? cap : size;
  } else {
    initial = size;
  }
  if (!StartReply(initial, listed ? size : -1)) return;

  if (!ahead_.empty()) {
    // Its RETR or TOP went out with the LIST. A message too large to keep whole is cut to
    // its header as it arrives.
    headerOnly_ = false;
    return TakeAhead(ahead_.front().state);
  }
  if (whole) return FetchWhole(current_, size);
  headerOnly_ = wholeMode_;
  if (Command("TOP " + std::to_string(current_) + " " +
              std::to_string(std::max(setup_.options.ListGetLine, 0))))
    state_ = kPop3Top;
}

void Pop3Session::OnCheckFetchLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line)) {
      if ((!wholeMode_ || headerOnly_) && cx_->box->NoRETR == 0) {
        wholeMode_ = true;    // the server has no TOP: whole messages from now on
        headerOnly_ = false;  // a message too large is cut to its header as it comes
        if (!ahead_.empty()) {
          // The next messages' LIST and TOP are out: their replies come before RETR's.
          SkipAhead();
          state_ = kPop3Drain;
          return;
        }
        if (NumberCommand("RETR", current_)) state_ = kPop3Retr;
        return;
      }
      return Fail(wholeMode_ && !headerOnly_ ? pop3_text::kRetrFailed : pop3_text::kTopFailed,
                  line);
    }
    multiLineStarted_ = true;
    if (state_ == kPop3Top) topWorked_ = true;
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
  const bool whole = wholeMode_ && !headerOnly_;
  if (item) {
    if (whole && !item->Body) {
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
    item->Download = whole ? 1 : 0;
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
    std::string_view uidl;
    if (!TakeUidl(line, 2, uidl)) return;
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

// ---- Sending ahead ----
// With a server that takes pipelined commands, the check sends the LIST and RETR (or TOP) of
// the next messages before their replies arrive, in the order the one-at-a-time dialogue
// would send them. Only commands that certainly come next go ahead: after a message whose
// UIDL is not in the table the check may have to ask "UIDL n", so sending ahead stops there
// until that message was handled.

bool Pop3Session::ShouldAskCapa() const {
  // With NoRETR the whole message is fetched by TOP with the size LIST gives: that command
  // cannot go ahead of the LIST reply.
  return !capaAsked_ && setup_.pipelineMessages > 0 && !(wholeMode_ && cx_->box->NoRETR == 1) &&
         cx_->box->MailCnt - current_ + 1 >= kPop3PipelineThreshold;
}

void Pop3Session::OnCapaLine(std::string_view line) {
  if (!multiLineStarted_) {
    ShowReply(line, true);
    if (!IsPop3Positive(line)) return mode_ == Pop3Mode::kCheck ? FetchCurrent() : ReceiveNext();
    multiLineStarted_ = true;
    capaPipelining_ = false;
    return;
  }
  if (IsDotLine(line)) {
    multiLineStarted_ = false;
    pipelining_ = capaPipelining_;
    return mode_ == Pop3Mode::kCheck ? FetchCurrent() : ReceiveNext();
  }
  if (EqualsNoCase(Word(line, 0), "PIPELINING")) capaPipelining_ = true;
}

void Pop3Session::OnDrainLine(std::string_view line) {
  SkipAheadReply(line);
  if (!skipReplies_.empty() || skipInside_) return;
  if (mode_ == Pop3Mode::kExecute) return ReceiveNext();
  if (NumberCommand("RETR", current_)) state_ = kPop3Retr;
}

int Pop3Session::AheadWindow() const {
  // Until a TOP was answered, a refusal of TOP (RETR for the same message next) is possible:
  // no other message goes ahead.
  return !wholeMode_ && !topWorked_ ? 1 : std::max(setup_.pipelineMessages, 1);
}

bool Pop3Session::SendAhead() {
  const int count = cx_->box->MailCnt;
  const int window = AheadWindow();
  const std::string lineCount = std::to_string(std::max(setup_.options.ListGetLine, 0));
  std::string lines;
  std::vector<SentAhead> planned;
  size_t bytes = aheadBytes_;
  int last = lastAhead_;
  while (last < count && last - current_ + 1 < window) {
    // After a message of the window comes its UIDL n unless the table holds it.
    if (last >= current_ && !uidlUnusable_ && !TableUidl(last)) break;
    const std::string number = std::to_string(last + 1);
    std::string list = "LIST ";
    list.append(number).append("\r\n");
    std::string get = wholeMode_ ? "RETR " : "TOP ";
    get.append(number);
    if (!wholeMode_) get.append(" ").append(lineCount);
    get.append("\r\n");
    if (!planned.empty() && bytes + list.size() + get.size() > kPop3PipelineBytes) break;
    lines += list;
    lines += get;
    ++last;
    planned.push_back({kPop3List, last, list.size()});
    planned.push_back({wholeMode_ ? kPop3Retr : kPop3Top, last, get.size()});
    bytes += list.size() + get.size();
  }
  if (planned.empty()) return true;
  if (!Commands(lines)) return false;
  ahead_.insert(ahead_.end(), planned.begin(), planned.end());
  aheadBytes_ = bytes;
  lastAhead_ = last;
  return true;
}

void Pop3Session::TakeAhead(int state) {
  state_ = state;
  if (ahead_.empty()) return;
  aheadBytes_ -= ahead_.front().bytes;
  ahead_.pop_front();
  if (state != kPop3List) return;
  // The window moves on once half of it is free: one write then carries the commands of
  // many messages, where one per message costs a system call each.
  const int window = AheadWindow();
  const int free = window - (lastAhead_ - current_ + 1);
  if (free >= std::max(1, window / 2)) SendAhead();
}

void Pop3Session::ClearLocalList() {
  MailBox& box = *cx_->box;
  std::vector<const MailItem*> all;
  all.reserve(box.Items.size());
  for (const ItemPtr& item : box.Items)
    if (item) all.push_back(item.get());
  RemoveItems(std::move(all));
  box.Items.clear();
  box.LastNo = 0;
  pending_ = nullptr;
}

}  // namespace velmo
