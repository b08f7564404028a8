/*
 * Moves an account to a new, empty cache while keeping the old one as a backup file. A random
 * identifier names both files, the backup directly and the new cache through BoxFileName. Files
 * are written first, settings are saved next, and the items in memory are freed last, so a failure
 * on the way leaves the account with its items and its old identifier.
 */
#include "imap/imap_rebuild.h"

#include <windows.h>

#include "config/crypto.h"
#include "store/box_file.h"
#include "store/data_file.h"
#include "store/paths.h"

namespace velmo {
namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring WithSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
  return folder;
}

}  // namespace

std::wstring NewImapCacheIdentifier() {
  std::uint8_t bytes[16] = {};
  if (!crypto::RandomBytes(bytes, sizeof bytes)) return std::wstring();
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring id;
  for (std::uint8_t b : bytes) {
    // High half first: the byte 0xA7 gives "a7".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  SecureZeroMemory(bytes, sizeof bytes);
  return id;
}

ImapRebuildResult RebuildImapCache(MailBox& account, int index, const std::wstring& dataFolder,
                                   const std::function<bool()>& saveSettings) {
  ImapRebuildResult result;
  const std::wstring folder = WithSlash(dataFolder);
  const std::wstring id = NewImapCacheIdentifier();
  if (id.empty()) return result;
  const std::wstring backup = kRebuildBackupPrefix + id + L".dat";

  MailBox fresh;
  fresh.ReceiveProtocol = account.ReceiveProtocol;
  fresh.FolderKey = account.FolderKey;
  fresh.ReceiveCacheId = id;
  const std::wstring regular = BoxFileName(fresh, index);
  // Checked before the first write, so that no existing backup or cache is overwritten.
  if (Exists(folder + backup) || Exists(folder + regular) || StoreBoxFolder(regular)) return result;

  if (!SaveDataFileAt(folder, backup, account, kSaveBodies)) return result;
  if (!SaveBox(regular, fresh, kSaveBodies)) return result;

  const std::wstring previous = account.ReceiveCacheId;
  // saveSettings has to see the new identifier, so it is set before the call and put back if
  // saving fails.
  account.ReceiveCacheId = id;
  if (!saveSettings || !saveSettings()) {
    account.ReceiveCacheId = previous;
    return result;
  }
  FreeItems(account.Items.data(), account.Items.size());
  account.Items.clear();
  account.MailCnt = 0;
  account.MailSize = 0;
  result.ok = true;
  result.backupName = backup;
  return result;
}

}  // namespace velmo
