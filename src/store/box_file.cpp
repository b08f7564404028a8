/*
 * Routes a box's loads and saves to the data file or the per-message store and notes in
 * box.SaveState what was stored. ResolveBoxLocation picks the storage; a save, or a load without
 * repairs, then ends in RecordSaveState, which keeps digest, file time, mode and names.
 * SaveBoxIfChanged compares these to skip a needless write. StoreSaveAppending uses the same
 * digest to check that the items already stored are unchanged before it extends the index. When a
 * check fails, the whole box is saved instead.
 */
#include "store/box_file.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "store/file_util.h"
#include "store/item_block.h"
#include "store/paths.h"
#include "store/store_error.h"

namespace velmo {
namespace {

bool CurrentFileTime(const StoreSettings& settings, const std::wstring& fileName,
                     const BoxLocation& location, FILETIME& time) {
  (void)settings;
  std::wstring path;
  if (location.perMessage) {
    std::wstring boxFolder;
    return JoinPath(location.folder, fileName, boxFolder) &&
           JoinPath(boxFolder, kIndexFileName, path) && LastWriteTimeOf(path, time);
  }
  return JoinPath(location.folder, fileName, path) && LastWriteTimeOf(path, time);
}

// Must run after RecordSaveState, which empties Places and decides Valid; without a valid state
// the places are dropped. Sorting by address allows a binary search for an item, and std::less
// orders even pointers from unrelated allocations.
void AdoptPlaces(MailBox& box, std::vector<StoredPlace>& places) {
  BoxSaveState& state = box.SaveState;
  if (!state.Valid || places.empty()) return;
  std::sort(places.begin(), places.end(), [](const StoredPlace& a, const StoredPlace& b) {
    return std::less<const MailItem*>()(a.item, b.item);
  });
  state.Places.swap(places);
  // Offsets hold just for the file version they were taken from, so its write time is kept with
  // them.
  state.PlacesTime = state.LastWrite;
}

}  // namespace

bool KeepsItemPlaces(const std::wstring& fileName) { return fileName == kSendBoxFileName; }

bool PerMessageInForce(const StoreSettings& settings, std::wstring_view fileName) {
  return PerMessageStoreInForce(settings) && IsValidDataFileName(fileName);
}

bool BoxContentDigest(const MailBox& box, int mode, Sha256Digest& out, int count) {
  try {
    Sha256 hash;
    std::string header;
    // A negative count takes all slots and one beyond the end is cut: with 3 items, -1 and 5 both
    // give 3.
    const size_t limit =
        count < 0 ? box.Items.size() : std::min(box.Items.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < limit; ++i)
      if (box.Items[i]) HashItemBlock(*box.Items[i], mode == kSaveBodies, hash, header);
    return hash.Finish(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool BoxFileTime(const StoreSettings& settings, const std::wstring& fileName, FILETIME& time) {
  BoxLocation location;
  return ResolveBoxLocation(settings, fileName, false, location) &&
         CurrentFileTime(settings, fileName, location, time);
}

void RecordSaveState(const StoreSettings& settings, const std::wstring& fileName, MailBox& box,
                     int mode, const Sha256Digest* digest) {
  BoxSaveState& state = box.SaveState;
  // Stays invalid until the last line, so each early return below makes the next SaveBoxIfChanged
  // write the box.
  state.Valid = 0;
  std::vector<StoredPlace>().swap(state.Places);
  if (!IsValidDataFileName(fileName) || fileName.size() >= kSaveStateFileNameSize) return;
  BoxLocation location;
  if (!ResolveBoxLocation(settings, fileName, false, location) ||
      location.storeName.size() >= kSaveStateStoreNameSize)
    return;
  Sha256Digest computed{};
  if (!digest) {
    if (!BoxContentDigest(box, mode, computed)) return;
    digest = &computed;
  }
  FILETIME time{};
  if (!CurrentFileTime(settings, fileName, location, time)) return;
  try {
    state.FileName = fileName;
    state.StoreName = location.storeName;
  } catch (const std::bad_alloc&) {
    return;
  }
  state.Digest = *digest;
  state.LastWrite = time;
  state.SaveMode = mode;
  state.Valid = 1;
}

bool LoadBox(const std::wstring& fileName, MailBox& box) {
  ClearStoreError();
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return NoteStoreFailure(fileName, L"no such store folder, or not a usable name");
  bool ok = false;
  // Filled only if the data file loader could hash while parsing; otherwise RecordSaveState
  // computes the digest from the box.
  std::optional<Sha256Digest> digest;
  std::vector<StoredPlace> places;
  std::vector<StoredPlace>* wanted = KeepsItemPlaces(fileName) ? &places : nullptr;
  if (location.perMessage) {
    std::wstring path;
    ok = JoinPath(location.folder, fileName, path) && StoreLoadBox(path, box, true, wanted);
  } else {
    ok = LoadDataFileAt(location.folder, fileName, box, true, &digest, wanted);
  }
  // A repaired box is not as its file is: the next save must write it.
  if (ok && box.RepairedOnLoad) {
    box.SaveState.Valid = 0;
    std::vector<StoredPlace>().swap(box.SaveState.Places);
  } else if (ok) {
    RecordSaveState(settings, fileName, box, kSaveBodies, digest ? &*digest : nullptr);
    AdoptPlaces(box, places);
  }
  return ok;
}

bool SaveBox(const std::wstring& fileName, MailBox& box, int mode) {
  ClearStoreError();
  if (mode < kSaveNoFile || mode > kSaveBodies) return NoteStoreFailure(fileName, L"bad save mode");
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!IsPlainFileName(fileName) || !ResolveBoxLocation(settings, fileName, true, location))
    return NoteStoreFailure(fileName, L"no such store folder, or not a usable name");
  Sha256Digest digest{};
  std::vector<StoredPlace> places;
  std::vector<StoredPlace>* wanted = KeepsItemPlaces(fileName) ? &places : nullptr;
  if (location.perMessage) {
    std::wstring boxFolder;
    if (!JoinPath(location.folder, fileName, boxFolder) ||
        !StoreSaveBox(boxFolder, box, mode, &digest, wanted))
      return false;
  } else if (!SaveDataFileAt(location.folder, fileName, box, mode, &digest, wanted)) {
    return false;
  }
  // Cleared only after a successful write: the data file save reads this flag to keep a .damaged
  // copy of the old file, and a retry after a failure still needs it.
  box.RepairedOnLoad = 0;
  RecordSaveState(settings, fileName, box, mode, &digest);
  AdoptPlaces(box, places);
  return true;
}

bool SaveBoxIfChanged(const std::wstring& fileName, MailBox& box, int mode) {
  const StoreSettings& settings = CurrentStoreSettings();
  const BoxSaveState& state = box.SaveState;
  BoxLocation location;
  FILETIME time{};
  Sha256Digest digest{};
  // The digest comes last because it hashes the whole box, while the other tests are cheap.
  // ResolveBoxLocation has to precede the tests that use location.
  if (state.Valid && state.SaveMode == mode && state.FileName == fileName &&
      ResolveBoxLocation(settings, fileName, false, location) &&
      state.StoreName == location.storeName &&
      CurrentFileTime(settings, fileName, location, time) && SameFileTime(time, state.LastWrite) &&
      BoxContentDigest(box, mode, digest) && digest == state.Digest)
    return true;
  return SaveBox(fileName, box, mode);
}

std::optional<std::wstring> StoreBoxFolder(const std::wstring& fileName) {
  BoxLocation location;
  std::wstring folder;
  if (!IsPlainFileName(fileName) ||
      !ResolveBoxLocation(CurrentStoreSettings(), fileName, true, location) ||
      !location.perMessage || !JoinPath(location.folder, fileName, folder))
    return std::nullopt;
  return folder;
}

// Call it before adding items, because Count is taken from the box as it stands. With 10 items
// recorded and 2 added since, Count would be 12, the digest over 12 slots would not match the
// recorded one, and StoreSaveAppending would not append.
AppendState StoreCaptureAppendState(const std::wstring& fileName, const MailBox& box) {
  AppendState state;
  const BoxSaveState& saved = box.SaveState;
  const StoreSettings& settings = CurrentStoreSettings();
  BoxLocation location;
  if (!saved.Valid || saved.SaveMode != kSaveBodies || saved.FileName != fileName ||
      !ResolveBoxLocation(settings, fileName, false, location) || !location.perMessage ||
      saved.StoreName != location.storeName)
    return state;
  state.Valid = 1;
  state.IndexPresent = 1;
  state.Count = box.ItemCount();
  state.IndexTime = saved.LastWrite;
  return state;
}

bool StoreLoadHeaders(const std::wstring& fileName, MailBox& box, AppendState& state) {
  state = AppendState();
  auto loadWhole = [&] {
    if (!LoadBox(fileName, box)) return false;
    state = StoreCaptureAppendState(fileName, box);
    return true;
  };
  const std::optional<std::wstring> boxFolder = StoreBoxFolder(fileName);
  if (!boxFolder) return loadWhole();
  switch (StoreLoadIndexHeaders(*boxFolder, box, state)) {
    case HeaderLoad::kEmpty:
      // The append state can be valid without a save state here, since StoreSaveAppending compares
      // digests only for a Count above 0.
      box.SaveState.Valid = 0;
      state.Valid = 1;
      return true;
    case HeaderLoad::kOtherVersion:
      return loadWhole();
    case HeaderLoad::kLoaded:
      // Hashes the items as loaded here, in the mode StoreSaveAppending uses to hash them again,
      // so an untouched box matches.
      RecordSaveState(CurrentStoreSettings(), fileName, box, kSaveBodies, nullptr);
      state.Valid = 1;
      return true;
    case HeaderLoad::kFailed:
      break;
  }
  return false;
}

// With state.Count 10 and 12 items now, slots 0 to 9 must match the recorded digest before
// StoreExtendIndex is asked to add the rest. A box shorter than Count or a changed old item goes
// to fullSave, which may still find nothing to write.
bool StoreSaveAppending(const std::wstring& fileName, MailBox& box, const AppendState& state) {
  auto fullSave = [&] { return SaveBoxIfChanged(fileName, box, kSaveBodies); };
  if (!state.Valid || state.Count < 0 || box.ItemCount() < state.Count) return fullSave();
  if (state.Count > 0) {
    Sha256Digest digest{};
    if (!box.SaveState.Valid || !BoxContentDigest(box, kSaveBodies, digest, state.Count) ||
        digest != box.SaveState.Digest)
      return fullSave();
  }
  if (box.ItemCount() == state.Count) return true;
  const std::optional<std::wstring> boxFolder = StoreBoxFolder(fileName);
  if (!boxFolder || !StoreExtendIndex(*boxFolder, box, state)) return fullSave();
  // Makes the recorded digest cover the added items too. The caller's state keeps its old Count,
  // so it needs a new capture before the next append.
  RecordSaveState(CurrentStoreSettings(), fileName, box, kSaveBodies, nullptr);
  return true;
}

}  // namespace velmo
