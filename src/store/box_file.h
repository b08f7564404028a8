#pragma once
// Loading and saving a box: the mailbox data file (one file per box) or, when the settings
// select it, the per-message store. Saves replace files atomically and keep the previous
// data file as ".bak".
#include <cstdint>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/sha256.h"
#include "store/store_settings.h"

namespace velmo {

// Save modes: keep no file, header blocks only, header blocks and bodies.
inline constexpr int kSaveNoFile = 0;
inline constexpr int kSaveHeaders = 1;
inline constexpr int kSaveBodies = 2;

// Loads the box's items from the folder and storage kind in force (CurrentStoreSettings);
// records the save state. A missing or empty file is an empty box.
bool LoadBox(const std::wstring& fileName, MailBox& box);
// Writes the box in mode 0, 1 or 2; records the save state.
bool SaveBox(const std::wstring& fileName, MailBox& box, int mode);
// Skips the save when the box and its file are as last recorded.
bool SaveBoxIfChanged(const std::wstring& fileName, MailBox& box, int mode);

// The same on an explicit folder, without the store rules and without touching the save
// state (migration and tests). A legacy file is first copied to ".back" unless told not to
// write anything.
bool LoadDataFileAt(const std::wstring& folder, const std::wstring& fileName, MailBox& box,
                    bool keepLegacyCopy = true);
// places (when given) receives where each item's header block was written.
bool SaveDataFileAt(const std::wstring& folder, const std::wstring& fileName, const MailBox& box,
                    int mode, Sha256Digest* digest = nullptr,
                    std::vector<StoredPlace>* places = nullptr);

// Data files are read in pieces of this size (8 MiB); tests use tiny pieces to put every
// byte at a piece boundary.
void SetDataFileChunkSize(size_t bytes);
// Data files must stay below this size to be loaded, and saves keep them below it (2 GiB;
// tests lower it).
void SetDataFileSizeLimit(std::uint64_t bytes);

// SHA-256 of the concatenated item blocks of the non-null items (slots [0, count) only
// when count is not negative), as produced for that mode.
bool BoxContentDigest(const MailBox& box, int mode, Sha256Digest& out, int count = -1);

// Last-write time of what the save state describes: the data file, or the box's index in
// the per-message store.
bool BoxFileTime(const StoreSettings& settings, const std::wstring& fileName, FILETIME& time);
inline constexpr wchar_t kSendBoxFileName[] = L"SendBox.dat";

// Only the send box keeps its items' places (StoredPlace): its marks are written in place
// after every sent message; other boxes do not pay for them.
bool KeepsItemPlaces(const std::wstring& fileName);

// Records the save state after a successful load or save (invalid when something is
// missing).
void RecordSaveState(const StoreSettings& settings, const std::wstring& fileName, MailBox& box,
                     int mode, const Sha256Digest* digest);

}  // namespace velmo
