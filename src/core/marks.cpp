#include "core/marks.h"

namespace velmo {
namespace {

// An unmarked item whose body was never downloaded is shown dimmed, outside the send box.
bool CutWhenUnmarked(const MailItem& item, bool sendBox) { return !sendBox && item.Download == 0; }

MarkResult SetReceive(MailItem& item, bool sendBox) {
  item.Mark = sendBox ? kItemSendMark : kItemReceiveMark;
  return {true, false};
}

MarkResult Unmark(MailItem& item, bool sendBox) {
  item.Mark = item.Status;
  return {true, CutWhenUnmarked(item, sendBox)};
}

MarkResult SetReadState(MailItem& item, bool sendBox, int status) {
  if (sendBox || item.Status < kItemUnread || item.Status > kItemDeleteMark) return {};
  item.Status = status;
  if (status == kItemRead) item.PreviewSeen = 1;
  // A receive or delete mark hides the new Status until it is removed: Status 1, Mark 4 becomes
  // Status 2, Mark 4, and Unmark then gives Mark 2.
  if (item.Mark != kItemReceiveMark && item.Mark != kItemDeleteMark) item.Mark = item.Status;
  return {true, false};
}

}  // namespace

MarkResult ApplyMarkCommand(MailItem& item, bool sendBox, MarkCommand command) {
  switch (command) {
    case MarkCommand::kReceive:
      return SetReceive(item, sendBox);
    case MarkCommand::kToggleReceive:
      // Only the same mark toggles off; a delete mark is replaced by the receive mark.
      if (item.Mark == (sendBox ? kItemSendMark : kItemReceiveMark)) return Unmark(item, sendBox);
      return SetReceive(item, sendBox);
    case MarkCommand::kDelete:
      if (sendBox) return {};
      item.Mark = kItemDeleteMark;
      return {true, false};
    case MarkCommand::kUnmark:
      return Unmark(item, sendBox);
    case MarkCommand::kRead:
      return SetReadState(item, sendBox, kItemRead);
    case MarkCommand::kUnread:
      return SetReadState(item, sendBox, kItemUnread);
  }
  return {};
}

void ToggleViewerMark(MailItem& item, int mark) {
  item.Mark = item.Mark == mark ? item.Status : mark;
}

void ToggleReceiveMarkOnOpen(MailItem& item) {
  item.Mark = item.Mark == kItemReceiveMark ? kItemNone : kItemReceiveMark;
}

}  // namespace velmo
