#pragma once
// The mailbox data file format alone: one file per box holding the item blocks one after
// the other, each ended by a line ".". Works on an explicit folder; which folder and format
// are in force is decided by box_file.h. Saves replace the file atomically and keep the
// previous one as ".bak".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/save_modes.h"
#include "store/sha256.h"

namespace velmo {

// Loads the items of folder + fileName; a missing file (or a folder of that name) is an
// empty box. A legacy file (not UTF-8) is first copied to ".back" unless keepLegacyCopy is
// false. When digest is given it receives the save-state digest if the load could make it
// on the way (else it stays empty). places (when given) receives where each item's header
// block stands in the file (UTF-8 files only).
bool LoadDataFileAt(const std::wstring& folder, const std::wstring& fileName, MailBox& box,
                    bool keepLegacyCopy = true, std::optional<Sha256Digest>* digest = nullptr,
                    std::vector<StoredPlace>* places = nullptr);
// Writes the box in mode 0 (deletes the file), 1 or 2; digest receives the save-state digest,
// places where each item's header block was written.
bool SaveDataFileAt(const std::wstring& folder, const std::wstring& fileName, const MailBox& box,
                    int mode, Sha256Digest* digest = nullptr,
                    std::vector<StoredPlace>* places = nullptr);

// Terminator lines (CR LF "." CR LF) of a data file, or -1 when the file is not a sound
// data file.
int CountTerminators(const std::wstring& folder, const std::wstring& fileName);

// Data files are read in pieces of this size (8 MiB); tests use tiny pieces to put every
// byte at a piece boundary.
void SetDataFileChunkSize(size_t bytes);
// Data files must stay below this size to be loaded, and saves keep them below it (2 GiB;
// tests lower it).
void SetDataFileSizeLimit(std::uint64_t bytes);

}  // namespace velmo
