#pragma once
// The account's POP3 position (LastNo, LastMessageId) against a box it describes. The settings
// and the box are separate files: when a box could not be saved, the settings must record
// the position of the box left on disk, or every later check skips the messages it lacks.
#include "core/mail_box.h"

namespace velmo {

// For a POP3 account whose LastNo is beyond the highest item number: LastNo and
// LastMessageId from that item (0 and none when the box is empty), so that the next check
// compares it with the server and fetches what is missing. True when it changed anything.
bool AlignPositionWithBox(MailBox& box);

}  // namespace velmo
