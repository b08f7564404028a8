#pragma once
// The per-message store: one folder per box with "tmp", "new" and "cur", message files
// named by the SHA-256 of their content, and "index.bin" listing the messages in box order
// with their header blocks. Also the uid-next records of the IMAP fast check.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/sha256.h"

namespace velmo {

inline constexpr char kIndexMagic[8] = {'V', 'L', 'M', 'D', 'I', 'D', 'X', '1'};
inline constexpr std::uint32_t kIndexVersion = 2;
inline constexpr size_t kIndexHeadSize = 16;
inline constexpr std::uint32_t kMaxHeaderBlock = 262144;
inline constexpr std::uint32_t kMaxMessageFile = 134217728;
inline constexpr wchar_t kIndexFileName[] = L"index.bin";

// What an index must still be like for new entries to be added to it.
struct AppendState {
  int Valid = 0;
  int IndexPresent = 0;
  int Count = 0;
  FILETIME IndexTime{};
};

// Loads every item with its body. Tolerant: a missing box folder is an empty box and an
// entry whose message file is missing is dropped. On failure the box is left empty.
// places (when given) receives where each item's header block stands in the index.
bool StoreLoadBox(const std::wstring& boxFolder, MailBox& box, bool tolerant,
                  std::vector<StoredPlace>* places = nullptr);
// Loads the items of a version-2 index from their header blocks only (bodies stay null)
// and fills the append state; other versions and other storage load with LoadBox.
bool StoreLoadHeaders(const std::wstring& fileName, MailBox& box, AppendState& state);
// Full save of the box folder (mode 0 writes an empty index); deletes the message files
// that only the previous index named. digest receives the save-state digest.
bool StoreSaveBox(const std::wstring& boxFolder, MailBox& box, int mode,
                  Sha256Digest* digest = nullptr, std::vector<StoredPlace>* places = nullptr);
class FileHandle;  // store/file_util.h
// Writes a new index for the items from first on, after the entries copied from oldIndex
// (an open index, positioned anywhere, closed once copied; null when not extending).
bool WriteIndex(const std::wstring& boxFolder, MailBox& box, bool withBodies, FileHandle* oldIndex,
                int first);

AppendState StoreCaptureAppendState(const std::wstring& fileName, const MailBox& box);
// The save after items were appended: extends the index when it is still the one the
// state describes, else a full save.
bool StoreSaveAppending(const std::wstring& fileName, MailBox& box, const AppendState& state);

// Items loaded from their header blocks only get their bodies from the store's message
// files (the migration writes whole messages); false when one is there but unreadable.
bool LoadStoredBodies(const std::wstring& boxFolder, MailBox& box);

// The box folder of fileName under the current settings, when the per-message store is in
// force for it.
std::optional<std::wstring> StoreBoxFolder(const std::wstring& fileName);

// Message files read so far (loads and content comparisons); a diagnostic for benchmarks.
std::uint64_t MessageFilesRead();

struct UidNextRecord {
  std::uint32_t validity = 0;
  std::uint32_t next = 0;
  std::uint32_t count = 0;
};
std::optional<UidNextRecord> ReadUidNext(const std::wstring& fileName, const std::string& key);
bool WriteUidNext(const std::wstring& fileName, const std::string& key, std::uint32_t validity,
                  std::uint32_t next, std::uint32_t count);

}  // namespace velmo
