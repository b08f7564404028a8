#include "ui/imap_folder_settings.h"

#include <algorithm>

#include "imap/imap_folders.h"

namespace velmo {

namespace {

bool Contains(const std::vector<std::wstring>& names, std::wstring_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<ImapFolderRow> ImapFolderRows(const std::vector<std::wstring>& catalog,
                                          std::wstring_view list, bool notify) {
  const std::vector<std::wstring> listed = FolderListNames(list);
  std::vector<ImapFolderRow> rows;
  rows.reserve(catalog.size());
  for (const std::wstring& name : catalog) {
    const bool onList = Contains(listed, name);
    const bool checked = notify ? (IsInboxName(name) || onList) : (IsInboxName(name) || !onList);
    rows.push_back({name, checked});
  }
  return rows;
}

bool ImapFolderUncheckRefused(std::wstring_view name, bool notify) {
  return !notify && IsInboxName(name);
}

std::optional<std::wstring> BuildImapFolderList(const std::vector<ImapFolderRow>& rows,
                                                std::wstring_view oldList, bool notify) {
  std::vector<std::wstring> names;
  for (const ImapFolderRow& row : rows) {
    if (notify ? row.checked : (!row.checked && !IsInboxName(row.name))) names.push_back(row.name);
  }
  for (const std::wstring& old : FolderListNames(oldList)) {
    const bool isRow = std::any_of(rows.begin(), rows.end(),
                                   [&](const ImapFolderRow& r) { return r.name == old; });
    if (!isRow) names.push_back(old);
  }
  std::wstring text = FormatFolderList(names);
  if (text.size() > kImapFolderListChars) return std::nullopt;
  return text;
}

int InitialImapFolderFontSize(int imapFolderFontSize, int dialogFontSize) {
  int size = imapFolderFontSize != 0 ? imapFolderFontSize : std::max(dialogFontSize, 12);
  return std::clamp(size, kImapFolderFontMin, kImapFolderFontMax);
}

}  // namespace velmo
