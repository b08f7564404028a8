#pragma once
// The composer's Cc/Bcc dialog (140).
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

// Edits the item's Cc and Bcc (each folded with ",\r\n "); true on OK.
bool CcBccDialog(HWND owner, MailItem& item);

}  // namespace velmo
