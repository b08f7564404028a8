#pragma once
// The one event vocabulary of the mail sessions. The POP3, SMTP and IMAP sessions raise it,
// their runners pass it on unchanged, and the receive and send cycle consumes it (status
// text, new-mail counts, saving the send box) before the window shows it. Changes to a
// box's items travel beside it on BoxChanges.
#include <string>
#include <vector>

#include "core/mail_item.h"

namespace velmo {

enum class SessionEventKind {
  kStatus,          // text: progress for the status line
  kNewMail,         // count: new messages stored, counted for the run
  kExpectItems,     // POP3 count: the first new message is coming; the list expects count items
  kItemAdded,       // POP3 item: a new message entered the box; first: the first of this check
  kItemRefreshed,   // POP3 item: downloaded whole (Download 1), or too large to keep whole and
                    // left header-only with its receive mark taken (Download 0); redraw its
                    // list entry and an open viewer
  kItemsRemoving,   // POP3 items: about to leave the box and be freed after this event
  kCatalogChanged,  // IMAP: the account's folder catalog changed: rebuild the tree
  kLargeSaved,      // IMAP text: the path of a large message's file
  kItemChanged,     // SMTP item: Status and Mark changed; redraw it when the send box is shown
  kSaveSendBox,     // SMTP item was sent: the send box is saved
};

struct SessionEvent {
  SessionEventKind kind = SessionEventKind::kStatus;
  std::wstring text;
  int count = 0;
  MailItem* item = nullptr;
  bool first = false;
  std::vector<const MailItem*> items;
  bool shown = false;  // the account is the box on display
};

}  // namespace velmo
