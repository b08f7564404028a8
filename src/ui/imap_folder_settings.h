#pragma once
// The rules of the IMAP folder display and notification settings: which rows start
// checked, which changes are refused, and the list text that OK builds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The longest list text the settings hold.
inline constexpr size_t kImapFolderListChars = 8191;
inline constexpr int kImapFolderFontMin = 8;
inline constexpr int kImapFolderFontMax = 32;

struct ImapFolderRow {
  std::wstring name;
  bool checked = false;
};

// One row per catalog folder, in catalog order. Display form (notify false): checked when
// not hidden. Notification form: checked for INBOX and for the listed folders.
std::vector<ImapFolderRow> ImapFolderRows(const std::vector<std::wstring>& catalog,
                                          std::wstring_view list, bool notify);
// The display form never lets INBOX be unchecked.
bool ImapFolderUncheckRefused(std::wstring_view name, bool notify);
// The new list: the rows that count (checked ones to notify, unchecked ones but INBOX to
// hide), then the old entries of folders that are not rows. None when it is too long.
std::optional<std::wstring> BuildImapFolderList(const std::vector<ImapFolderRow>& rows,
                                                std::wstring_view oldList, bool notify);
// The first text size: ImapFolderFontSize, or when 0 DialogFontSize but at least 12.
int InitialImapFolderFontSize(int imapFolderFontSize, int dialogFontSize);

}  // namespace velmo
