#pragma once
// The address book dialog (144) with its entry dialog (145).
#include <windows.h>

#include <functional>
#include <string>

#include "core/mail_box.h"

namespace velmo {

// Opens a composer addressed to a recipient list ("メールを書く").
using ComposeToList = std::function<void(const std::wstring& recipients)>;

// With `picked`, the dialog picks recipients: OK needs a selection and `picked` receives the
// selected address texts joined with ", ". On OK the list is rebuilt from the dialog's rows
// (and written to "Address.lst" when AutoSave is on). True on OK.
bool AddressBookDialog(HWND owner, MailBox& list, std::wstring* picked,
                       const ComposeToList& compose = nullptr);

}  // namespace velmo
