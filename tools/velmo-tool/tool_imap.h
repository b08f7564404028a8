#pragma once
// The IMAP side of the console companion, for the other subcommands and the cycle.
#include "core/box_list.h"
#include "imap/imap_runner.h"

namespace velmo::tool {

// Replaces the items of every IMAP account whose folder was chosen with "select" by that
// folder's cache (after the settings and boxes were loaded).
void ApplyToolFolderSelections(BoxList& boxes);
// One IMAP session of the account, with the options of the settings; status texts go to the
// log (SocLog) and with verbose to standard error.
ImapRunResult RunImapForTool(MailBox& box, int index, ImapMode mode, bool fastCheck, bool verbose);

}  // namespace velmo::tool
