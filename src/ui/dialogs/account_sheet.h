#pragma once
// The property sheet "アカウント設定": six pages over one account.
#include <windows.h>

#include "ui/account_sheet_model.h"

namespace velmo {

// Shows the sheet with the fields taken from the account. True when it was confirmed:
// `fields` then holds every page's values for ConfirmSheet. The TLS and SMTP-authentication
// dialogs opened from the pages store into the account directly.
bool ShowAccountSheet(HWND owner, MailBox& account, AccountSheetFields& fields);

}  // namespace velmo
