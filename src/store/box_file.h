#pragma once
// Loading and saving a box where the settings keep it: chooses between the mailbox data file
// (data_file.h) and the per-message store (maildir.h), owns the save state that lets an
// unchanged box skip its save, and the append path that extends a per-message index.
//
// The usual calls: LoadBox at start, SaveBoxIfChanged at exit or after a change,
// StoreLoadHeaders + StoreSaveAppending for a box that only grows (new mail, a cache box).
// fileName is a box's data file name ("SaveBox.dat", "MailBox0.dat", "ImapFolder-….dat");
// the storage settings (store_settings.h) say where it lives. A failure leaves its
// reason in LastStoreError() (store_error.h).
#include <optional>
#include <string>

#include "core/mail_box.h"
#include "store/data_file.h"
#include "store/maildir.h"
#include "store/save_modes.h"
#include "store/sha256.h"
#include "store/store_settings.h"

namespace velmo {

// True when fileName is kept in the per-message store under these settings: the store is
// in force (PerMessageStoreInForce) and the name is a valid data file name.
bool PerMessageInForce(const StoreSettings& settings, std::wstring_view fileName);

// Loads the box's items from where CurrentStoreSettings() keeps it; records the save state.
// A missing or empty file is an empty box.
bool LoadBox(const std::wstring& fileName, MailBox& box);
// Writes the box in mode 0, 1 or 2; records the save state.
bool SaveBox(const std::wstring& fileName, MailBox& box, int mode);
// Skips the save when the box and its file are as last recorded.
bool SaveBoxIfChanged(const std::wstring& fileName, MailBox& box, int mode);

// The append path. StoreLoadHeaders loads a per-message box from its header blocks only
// (other storage: a full LoadBox) and describes its index; StoreSaveAppending then writes
// only the items added since, or the whole box when the index changed meanwhile.
bool StoreLoadHeaders(const std::wstring& fileName, MailBox& box, AppendState& state);
AppendState StoreCaptureAppendState(const std::wstring& fileName, const MailBox& box);
bool StoreSaveAppending(const std::wstring& fileName, MailBox& box, const AppendState& state);

// The box folder of fileName under the current settings, when the per-message store is in
// force for it (and its store folder exists).
std::optional<std::wstring> StoreBoxFolder(const std::wstring& fileName);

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
