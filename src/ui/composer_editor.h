#pragma once
// The composer's external editor: the item's body goes to a file in the data folder, the
// user's editor (or the file's associated program) edits it, and the file's text comes back.
#include <windows.h>

#include <optional>
#include <string>

#include "core/mail_item.h"

namespace velmo {

// Data folder + a number unique to the item + "." + EditFileSuffix (at most 16 characters).
std::wstring EditorFilePath(const MailItem& item);
// Writes the item's Body bytes unchanged (an empty file without a body); false on failure.
bool WriteEditorFile(const std::wstring& path, const MailItem& item);
// Starts EditApp with EditAppCmdLine (or the file alone), else opens the file with its
// program, from the program folder; the process handle, or null.
HANDLE StartEditor(const std::wstring& path);
// The file's text: decoded from the item's body charset (system code page when that fails),
// stored dot-stuffing removed. None when the file cannot be read.
std::optional<std::wstring> ReadEditorFile(const std::wstring& path, const MailItem& item);

}  // namespace velmo
