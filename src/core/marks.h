#pragma once
// What the mail list's mark commands do to one item. The list applies them to each selected
// row and redraws; velmo-tool's "mark" applies them to one item.
#include "core/mail_item.h"

namespace velmo {

enum class MarkCommand {
  kReceive,        // receive mark (send box: send mark)
  kToggleReceive,  // receive mark, or back to unmarked when it is set
  kDelete,         // delete mark; not in the send box
  kUnmark,
  kRead,    // only items whose Status is 1 to 4
  kUnread,  // the same
};

struct MarkResult {
  bool applied = false;  // false: the command does not apply to this item (or box)
  bool cut = false;      // the row is shown dimmed (a header-only item without a mark)
};

MarkResult ApplyMarkCommand(MailItem& item, bool sendBox, MarkCommand command);

// The viewer's receive and delete mark buttons: the mark, or back to the item's read state
// when it carries that mark already.
void ToggleViewerMark(MailItem& item, int mark);
// Opening a received item without a body from the list: the receive mark comes, or goes back
// to no mark at all.
void ToggleReceiveMarkOnOpen(MailItem& item);

}  // namespace velmo
