#pragma once
// Dialog 191 "エンコード": the header and body charsets and transfer encodings, either the
// defaults of the settings or those of one outgoing item.
#include <windows.h>

#include "core/mail_item.h"

namespace velmo {

// Without an item it edits the defaults (an empty charset is stored as "UTF-8"); with one it
// edits the item's own values (an empty charset stays empty). True on OK.
bool EncodingDialog(HWND owner, MailItem* item);

}  // namespace velmo
