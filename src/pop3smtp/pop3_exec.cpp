// The POP3 execution of marks: downloads the messages marked for receiving, then deletes the
// messages marked for deleting, each verified first (UIDL, or the identity of its header)
// so that a list out of step with the server never deletes the wrong message.
#include <algorithm>
#include <climits>

#include "core/item_parse.h"
#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_reply.h"
#include "pop3smtp/pop3_session.h"

namespace velmo {

using namespace pop3_reply;

namespace {

// The size the list stored for the message, or -1 when it has none.
std::int64_t StoredSize(const MailItem& item) {
  std::int64_t size = -1;
  if (!item.Size || !ParseCount(ToSystem(*item.Size), LLONG_MAX / 2, size)) return -1;
  return size;
}

// After the item was received (or left header-only): a read message stays read; one that
// had no body becomes unread. A mark found in the status (damaged data) is no status: kept,
// it would fetch or delete the message again. A delete or send mark stays.
void SettleMarks(MailItem& item, int previousStatus, int previousMark) {
  const bool hadStatus = previousStatus != kItemNone && previousStatus != kItemReceiveMark &&
                         previousStatus != kItemDeleteMark;
  item.Status = hadStatus ? previousStatus : kItemUnread;
  item.Mark = (previousMark == kItemDeleteMark || previousMark == kItemSendMark) ? previousMark
                                                                                 : item.Status;
}

}  // namespace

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
    case kPop3Capa:
      return OnCapaLine(line);
    case kPop3Drain:
      return OnDrainLine(line);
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
    if (index < 0) return ahead_.empty() ? DeleteNext(-1) : ReadPastAhead();
    item = box.ItemAt(index);
    if (!capaAsked_) {
      capaAsked_ = true;
      int marked = 0;
      for (const ItemPtr& each : box.Items) marked += each && each->Mark == kItemReceiveMark;
      if (setup_.pipelineMessages > 0 && marked >= kPop3PipelineThreshold) {
        multiLineStarted_ = false;
        if (Command("CAPA")) state_ = kPop3Capa;
        return;
      }
    }
  }
  if (item->No <= 0 || ItemByNo(item->No) != item) return Fail(pop3_text::kOutOfStep);
  target_ = item;
  current_ = item->No;
  const std::int64_t size = StoredSize(*item);
  if (size > 0 && static_cast<std::uint64_t>(size) > setup_.maxWholeMessage) {
    KeepHeaderOnly(*item);
    return setup_.singleItem ? Quit() : ReceiveNext();
  }
  if (!ahead_.empty() && (ahead_.front().item != item || ahead_.front().number != current_))
    return ReadPastAhead();
  if (!StartReply(size, size)) return;
  dataLines_ = 0;
  if (!pipelining_ || setup_.singleItem) return FetchWhole(current_, size);
  if (ahead_.empty()) {
    lastAhead_ = -1;  // nothing out: this item goes first
    if (!SendExecAhead(false)) return;
  }
  aheadBytes_ -= ahead_.front().bytes;
  ahead_.pop_front();
  state_ = kPop3Retr;
  SendExecAhead(true);  // a slot opened: the window moves on
}

// With a server that takes pipelined commands, the RETR (or TOP) of the next receive-marked
// items go out before the reply of the one being received, in box order as the one-at-a-time
// execution sends them. An item too large to keep whole needs no command; an item whose
// number is not the server's stops sending ahead (the execution fails when it gets there).
// lastAhead_ is the box index of the last item sent ahead.
bool Pop3Session::SendExecAhead(bool receiving) {
  MailBox& box = *cx_->box;
  // The item being received counts towards the window.
  const size_t window =
      static_cast<size_t>(std::max(setup_.pipelineMessages, 1)) - (receiving ? 1 : 0);
  if (!ahead_.empty()) {
    // The box may have changed under the list: find the last item sent ahead again.
    const MailItem* last = ahead_.back().item;
    int index = box.ItemCount() - 1;
    while (index >= 0 && box.ItemAt(index) != last) --index;
    if (index < 0) return true;  // gone: taken care of when its turn comes
    lastAhead_ = index;
  } else if (lastAhead_ < 0) {
    lastAhead_ = FindByNo(box, current_) - 1;
  }
  std::string lines;
  std::vector<SentAhead> planned;
  size_t bytes = aheadBytes_;
  int after = lastAhead_;
  while (ahead_.size() + planned.size() < window) {
    const int index = NextMarked(box, after, kItemReceiveMark, nullptr);
    if (index < 0) break;
    const MailItem* item = box.ItemAt(index);
    if (item->No <= 0 || ItemByNo(item->No) != item) break;
    after = index;
    const std::int64_t size = StoredSize(*item);
    if (size > 0 && static_cast<std::uint64_t>(size) > setup_.maxWholeMessage) continue;
    std::string command = box.NoRETR == 1 ? "TOP " : "RETR ";
    command.append(std::to_string(item->No));
    if (box.NoRETR == 1)
      command.append(" ").append(std::to_string(size >= 0 ? ClampToInt(size) : kUnknownTopLines));
    command.append("\r\n");
    if (!planned.empty() && bytes + command.size() > kPop3PipelineBytes) break;
    lines += command;
    planned.push_back({kPop3Retr, item->No, command.size(), item});
    bytes += command.size();
  }
  if (planned.empty()) return true;
  if (!Commands(lines)) return false;
  ahead_.insert(ahead_.end(), planned.begin(), planned.end());
  aheadBytes_ = bytes;
  lastAhead_ = after;
  return true;
}

void Pop3Session::ReadPastAhead() {
  SkipAhead();
  target_ = nullptr;
  state_ = kPop3Drain;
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

  if (headerOnly_) {
    KeepHeaderOnly(*item);
  } else {
    const int previousStatus = item->Status;
    const int previousMark = item->Mark;
    ParseItemHeader(*item, reply_, -1, true);
    SettleMarks(*item, previousStatus, previousMark);
    item->Download = 1;
    Pop3Event refreshed;
    refreshed.kind = Pop3EventKind::kItemRefreshed;
    refreshed.item = item;
    Emit(std::move(refreshed));
  }
  target_ = nullptr;
  if (setup_.singleItem) {
    singleFetched_ = item->Download == 1;
    return Quit();
  }
  ReceiveNext();
}

void Pop3Session::KeepHeaderOnly(MailItem& item) {
  // Received whole, it could not be stored; marked again, it would be fetched in vain.
  SettleMarks(item, item.Status, item.Mark);
  Pop3Event refreshed;
  refreshed.kind = Pop3EventKind::kItemRefreshed;
  refreshed.item = &item;
  Emit(std::move(refreshed));
}

void Pop3Session::DeleteNext(int afterIndex) {
  MailBox& box = *cx_->box;
  const int index = NextMarked(box, afterIndex, kItemDeleteMark, nullptr);
  if (index < 0) {
    if (deleted_.empty()) return Quit();
    // The server deletes only once QUIT reached it; until then the list keeps its numbers.
    if (!SendQuit()) return;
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
  if (!verifyByRetr_) return FetchHeaderToCompare(current_, 2400, StoredSize(*target_));
  if (!StartReply(StoredSize(*target_), StoredSize(*target_))) return;
  if (NumberCommand("RETR", current_)) state_ = kPop3Top;
}

void Pop3Session::OnExecUidl(std::string_view line) {
  ShowReply(line, false);
  if (!TargetAlive()) return Fail(pop3_text::kOutOfStep);
  if (!IsPop3Positive(line)) {
    uidlUnusable_ = true;
    return VerifyDelete();
  }
  std::string_view uidl;
  if (!TakeUidl(line, 2, uidl)) return;
  if (!target_->Uidl || *target_->Uidl != WideLine(uidl)) return Fail(pop3_text::kOutOfStep);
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

  RemoveItems(std::move(deleted_));
  deleted_.clear();

  // The numbers the server uses once the deletions take effect at QUIT.
  for (const ItemPtr& item : box.Items)
    if (item) item->No -= removedBelow(item->No);
  box.MailCnt = std::max(0, box.MailCnt - static_cast<int>(removedNumbers.size()));
  if (lastRemoved)
    TakeNewestAsLast();
  else
    box.LastNo -= removedBelow(box.LastNo);
}

}  // namespace velmo
