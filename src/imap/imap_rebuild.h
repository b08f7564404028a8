#pragma once
// Rebuilding an IMAP account's list from the server with a backup: the cache as it stands is
// kept under a file name of its own, the account moves to a new empty cache, and the next
// check fills it again.
#include <functional>
#include <string>

#include "core/mail_box.h"

namespace velmo {

inline constexpr wchar_t kRebuildBackupPrefix[] = L"IMAP-before-rebuild-";

struct ImapRebuildResult {
  bool ok = false;
  std::wstring backupName;  // "IMAP-before-rebuild-" + identifier + ".dat"
};

// Writes the account's current cache to dataFolder + the backup name and an empty cache under
// the account's regular cache file name for a new identifier (neither may exist), then sets
// ReceiveCacheId and calls saveSettings; a failed save restores the old identifier. On success
// the account's items are freed and its server count and size are 0. index: the account's
// place in the box list (its file name depends on it).
ImapRebuildResult RebuildImapCache(MailBox& account, int index, const std::wstring& dataFolder,
                                   const std::function<bool()>& saveSettings);

// 32 lower-case hexadecimal digits of 16 random bytes; empty when no random bytes came.
std::wstring NewImapCacheIdentifier();

}  // namespace velmo
