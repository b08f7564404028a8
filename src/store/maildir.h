#pragma once
// The per-message store format alone: one folder per box with "tmp", "new" and "cur",
// message files named by the SHA-256 of their content, and "index.bin" listing the messages
// in box order with their header blocks. Every function is given the box folder; which
// folder and format are in force is decided by box_file.h.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/file_util.h"
#include "store/save_modes.h"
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
// Full save of the box folder (mode 0 writes an empty index); deletes the message files
// that only the previous index named. digest receives the save-state digest.
bool StoreSaveBox(const std::wstring& boxFolder, MailBox& box, int mode,
                  Sha256Digest* digest = nullptr, std::vector<StoredPlace>* places = nullptr);
// Writes a new index for the items from first on, after the entries copied from oldIndex
// (an open index, positioned anywhere, closed once copied; null when not extending).
bool WriteIndex(const std::wstring& boxFolder, MailBox& box, bool withBodies, FileHandle* oldIndex,
                int first);

// Loads the items of a version-2 index from their header blocks only (bodies stay null,
// each item remembers the file that holds its body) and fills the index part of the
// append state. kEmpty: neither folder nor index exists (the box is emptied);
// kOtherVersion: an older index, to be loaded whole.
enum class HeaderLoad { kLoaded, kEmpty, kOtherVersion, kFailed };
HeaderLoad StoreLoadIndexHeaders(const std::wstring& boxFolder, MailBox& box, AppendState& state);
// Adds the items from state.Count on to the index the state describes. False when that
// index is no longer there as it was (or the box folder appeared meanwhile), or the write
// failed: the caller then saves the whole box.
bool StoreExtendIndex(const std::wstring& boxFolder, MailBox& box, const AppendState& state);

// Items loaded from their header blocks only get their bodies from the store's message
// files (the migration writes whole messages); false when one is there but unreadable.
bool LoadStoredBodies(const std::wstring& boxFolder, MailBox& box);

// Message files read so far (loads and content comparisons); a diagnostic for benchmarks.
std::uint64_t MessageFilesRead();

}  // namespace velmo
