#pragma once
// Dialog 4922: the IMAP folders the tree shows, or the folders push watches.
#include <windows.h>

#include <string>
#include <vector>

#include "ui/imap_folder_settings.h"

namespace velmo {

struct ImapFoldersDialogState {
  bool notify = false;
  std::vector<ImapFolderRow> rows;
  std::wstring oldList;
  std::wstring fontName;  // the dialog font; empty for the template's
  int fontSize = 12;      // in and out
  int width = 0;          // 96-DPI units, 0 = the template's size; in and out
  int height = 0;
  std::wstring newList;  // set on OK
};

// IDOK with the new list, text size and dialog size; IDCANCEL; -1 when it cannot be shown.
INT_PTR ShowImapFoldersDialog(HWND owner, ImapFoldersDialogState& state);

}  // namespace velmo
