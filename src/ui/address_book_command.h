#pragma once
// The address book's file exchange as the option pages offer it: CSV import and export, and
// reading an older address book (to CSV, or into the address book). The dialogs and message
// boxes go through the StoreUi the caller passes.
#include <windows.h>

#include "config/options.h"
#include "core/mail_box.h"
#include "store/address_list_csv.h"
#include "store/store_ui.h"

namespace velmo {

CsvSettings CsvSettingsOf(const Options& options);

// Import (file dialog, read, ask add or replace, merge) or export (save dialog, write) of
// `list`, the address list kept in the data folder's "Address.lst".
void CsvCommand(HWND owner, bool import, MailBox& list, StoreUi& ui);
// The import of one chosen file, for callers that have the path already.
void ImportCsvFile(HWND owner, const std::wstring& path, MailBox& list, StoreUi& ui);

// The older address book flow: file dialog, read, then convert to CSV or merge.
void LegacyAddressBookCommand(HWND owner, MailBox& list, StoreUi& ui);

}  // namespace velmo
