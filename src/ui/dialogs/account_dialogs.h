#pragma once
// The dialogs the account pages open: "SSL設定" and "SMTP認証 - 設定". Both store into the
// account when confirmed, whether or not the sheet is confirmed later.
#include <windows.h>

#include "core/mail_box.h"

namespace velmo {

// The TLS choice for receiving or sending; true on OK.
bool ShowTlsDialog(HWND owner, MailBox& account, bool sending);
// The SMTP authentication settings; true on OK.
bool ShowSmtpAuthDialog(HWND owner, MailBox& account);

}  // namespace velmo
