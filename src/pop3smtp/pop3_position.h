#pragma once
// The account's recorded POP3 position (LastNo, LastMessageId) against the box it describes.
// The settings and the box are separate files; when they disagree, the box is the truth: a
// position beyond the newest item left would make every later check skip the messages the
// box lost.
#include "core/mail_box.h"

namespace velmo {

// For a POP3 account whose LastNo is beyond the highest item number: LastNo and
// LastMessageId from that item (0 and none when the box is empty), so that the next check
// compares it with the server and fetches what is missing. True when it changed anything.
bool AlignPositionWithBox(MailBox& box);

}  // namespace velmo
