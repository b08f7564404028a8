#include "store/migration.h"

#include <vector>

#include "store/box_file.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_settings.h"

namespace velmo {
namespace {

// Null slots in the item list do not count, because they have no counterpart in a data file.
int NonNullCount(const MailBox& box) {
  int count = 0;
  for (const ItemPtr& item : box.Items)
    if (item) ++count;
  return count;
}

// Gives the folder to read from and sets perMessage to match it. An empty result means failure,
// which the caller tests. Without a store name the mail lies in the data folder itself and
// perMessage is false.
std::wstring SourceFolder(const StoreSettings& settings, bool& perMessage) {
  perMessage = PerMessageStoreInForce(settings);
  if (settings.MailboxStore.empty()) {
    std::wstring folder = settings.DataFolder;
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
  }
  std::wstring folder;
  if (!StoreFolderPath(settings.DataFolder, perMessage, settings.MailboxStore, folder))
    return std::wstring();
  return folder;
}

// Loads one box found in the source storage and checks it is whole.
bool ReadSourceBox(bool perMessage, const std::wstring& source, const std::wstring& name,
                   MailBox& scratch) {
  if (perMessage) {
    std::wstring folder;
    return JoinPath(source, name, folder) && StoreLoadBox(folder, scratch, false);
  }
  // The terminators are counted apart from the load, so a load that stopped early shows up: 5
  // terminators but 4 items reject the box. A negative count rejects it too.
  const int terminators = CountTerminators(source, name);
  // A file the load had to repair is not copied as if it were whole.
  return terminators >= 0 && LoadDataFileAt(source, name, scratch, false) &&
         !scratch.RepairedOnLoad && NonNullCount(scratch) == terminators;
}

// Removes a folder this migration made, with everything in it; a link inside is removed
// itself, never followed. Best effort: the failure already reported is the one that counts.
void RemoveMadeFolder(const std::wstring& folder, int depth = 0) {
  constexpr int kMaxDepth = 8;  // a store is a folder of box folders of a few folders each
  std::wstring query;
  if (depth > kMaxDepth || !JoinPath(folder, L"*", query)) return;
  WIN32_FIND_DATAW found{};
  FindHandle search(FindFirstFileW(query.c_str(), &found));
  if (search.Valid()) {
    do {
      const std::wstring name = found.cFileName;
      std::wstring path;
      if (name == L"." || name == L".." || !JoinPath(folder, name, path)) continue;
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveMadeFolder(path, depth + 1);
      else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search.Get(), &found));
  }
  search.Close();
  RemoveDirectoryW(folder.c_str());
}

// Every box into destination: those found in the source storage, then the box list.
bool FillDestination(bool toPerMessage, const BoxList& boxes, int count, const std::wstring& source,
                     bool sourcePerMessage, const std::wstring& destination,
                     std::wstring& currentName, std::wstring& currentStep,
                     const MigrationProgress& progress) {
  auto step = [&](const wchar_t* name) {
    currentStep = name;
    if (progress) progress(currentStep, currentName);
  };
  step(kStepEnumerateName);
  std::wstring query;
  if (!JoinPath(source, L"*", query)) return false;
  WIN32_FIND_DATAW found{};
  FindHandle search(FindFirstFileW(query.c_str(), &found));
  if (!search.Valid()) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else {
    do {
      const std::wstring name = found.cFileName;
      const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!IsValidDataFileName(name) || isFolder != sourcePerMessage) continue;
      currentName = name;
      step(kStepReadSourceName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
      MailBox scratch;
      scratch.ReceiveProtocol = 1;  // so that every stored flag is read
      const bool ok =
          ReadSourceBox(sourcePerMessage, source, name, scratch) &&
          CopyAndVerifyBox(toPerMessage, destination, name, scratch, currentStep, progress);
      FreeItems(scratch.Items);
      if (!ok) return false;
      step(kStepEnumerateName);
    } while (FindNextFileW(search.Get(), &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) return false;
  }

  // Then every box from memory, which holds the newest state.
  for (int index = 0; index < count && index < boxes.Count(); ++index) {
    MailBox& box = *boxes.Box(index);
    currentName = BoxFileName(box, index);
    // A name that is not a valid data file name never lives in a store folder.
    if (!IsValidDataFileName(currentName)) continue;
    std::wstring sourceBox;
    if (sourcePerMessage) {
      step(kStepReadSourceName);
      if (!JoinPath(source, currentName, sourceBox) || !LoadStoredBodies(sourceBox, box))
        return false;
    }
    if (!CopyAndVerifyBox(toPerMessage, destination, currentName, box, currentStep, progress))
      return false;
  }
  currentName.clear();
  return true;
}

}  // namespace

std::wstring StepDisplayText(const std::wstring& step) {
  struct Pair {
    const wchar_t* name;
    const wchar_t* text;
  };
  static constexpr Pair kSteps[] = {
      {kStepOpenSourceName, store_msg::kStepOpenSource},
      {kStepCreateDestinationName, store_msg::kStepCreateDestination},
      {kStepEnumerateName, store_msg::kStepEnumerate},
      {kStepReadSourceName, store_msg::kStepReadSource},
      {kStepWriteDestinationName, store_msg::kStepWriteDestination},
      {kStepReadDestinationIndexName, store_msg::kStepReadDestinationIndex},
      {kStepReadDestinationDatName, store_msg::kStepReadDestinationDat},
      {kStepCompareName, store_msg::kStepCompare},
      {kStepRecordName, store_msg::kMigrateRecording},
  };
  for (const Pair& pair : kSteps)
    if (step == pair.name) return pair.text;
  // A step without an entry in the table is shown under its internal name.
  return step;
}

// Walks both lists in step but skips null slots in the source, so source [A, null, B] matches copy
// [A, B]. A null slot in the copy is a mismatch.
bool SameContent(const MailBox& source, const MailBox& copy) {
  size_t at = 0;
  for (const ItemPtr& item : source.Items) {
    if (!item) continue;
    if (at >= copy.Items.size()) return false;
    const MailItem* other = copy.Items[at++].get();
    if (!other || item->Mark != other->Mark || item->Status != other->Status) return false;
    const std::string_view a = item->Body ? std::string_view(*item->Body) : std::string_view();
    const std::string_view b = other->Body ? std::string_view(*other->Body) : std::string_view();
    if (a != b) return false;
  }
  return at == copy.Items.size();
}

bool CopyAndVerifyBox(bool toPerMessage, const std::wstring& destination,
                      const std::wstring& fileName, MailBox& box, std::wstring& currentStep,
                      const MigrationProgress& progress) {
  auto step = [&](const wchar_t* name) {
    currentStep = name;
    if (progress) progress(currentStep, fileName);
  };
  step(kStepWriteDestinationName);
  std::wstring boxFolder;
  if (toPerMessage) {
    if (!JoinPath(destination, fileName, boxFolder) || !StoreSaveBox(boxFolder, box, kSaveBodies))
      return false;
  } else if (!SaveDataFileAt(destination, fileName, box, kSaveBodies)) {
    return false;
  }
  MailBox copy;
  // Which stored flags are read depends on the protocol, so the copy needs the box's value before
  // it is loaded; otherwise Status could differ although the file is right.
  copy.ReceiveProtocol = box.ReceiveProtocol;
  step(toPerMessage ? kStepReadDestinationIndexName : kStepReadDestinationDatName);
  const bool read = toPerMessage ? StoreLoadBox(boxFolder, copy, false)
                                 : LoadDataFileAt(destination, fileName, copy, false);
  if (!read) return false;
  step(kStepCompareName);
  const bool same = SameContent(box, copy);
  FreeItems(copy.Items);
  return same;
}

bool CopyAllBoxes(bool toPerMessage, const BoxList& boxes, int count, std::wstring& newStoreName,
                  std::wstring& currentName, std::wstring& currentStep,
                  const MigrationProgress& progress) {
  const StoreSettings settings = CurrentStoreSettings();
  auto step = [&](const wchar_t* name) {
    currentStep = name;
    if (progress) progress(currentStep, currentName);
  };
  currentName.clear();
  step(kStepOpenSourceName);
  bool sourcePerMessage = false;
  const std::wstring source = SourceFolder(settings, sourcePerMessage);
  if (source.empty() || !IsRealDirectory(source)) return false;

  step(kStepCreateDestinationName);
  std::wstring base;
  std::wstring destination;
  newStoreName = L"g" + GuidHex16();
  if (!JoinPath(settings.DataFolder, toPerMessage ? kMessageStoreFolder : kFileStoreFolder, base))
    return false;
  const bool baseExisted = IsRealDirectory(base);
  const bool made = EnsureDirectory(base) &&
                    StoreFolderPath(settings.DataFolder, toPerMessage, newStoreName, destination) &&
                    CreateDirectoryW(destination.c_str(), nullptr);
  if (made && IsRealDirectory(destination) &&
      FillDestination(toPerMessage, boxes, count, source, sourcePerMessage, destination,
                      currentName, currentStep, progress))
    return true;
  // A copy that is never used must not keep the disk full: only what this call made goes.
  if (made) RemoveMadeFolder(destination);
  if (!baseExisted) RemoveDirectoryW(base.c_str());
  return false;
}

SwitchResult SwitchStorage(bool toPerMessage, const BoxList& boxes, StoreRecord& record,
                           const MigrationProgress& progress, SwitchReport& report) {
  report = SwitchReport();
  if (!CopyAllBoxes(toPerMessage, boxes, boxes.Count(), report.newStore, report.currentName,
                    report.currentStep, progress))
    return SwitchResult::kCopyFailed;
  StoreSettings& settings = CurrentStoreSettings();
  // A copy, not a reference, since it has to keep the old values while settings is overwritten.
  const StoreSettings previous = settings;
  settings.MailboxStore = report.newStore;
  settings.MaildirMode = toPerMessage ? 1 : 0;
  report.currentName.clear();
  report.currentStep = kStepRecordName;
  if (progress) progress(report.currentStep, report.currentName);
  if (record.Record(settings.MailboxStore, settings.MaildirMode)) return SwitchResult::kDone;
  // Only the two fields changed above are put back; the rest of the record is left as it is now.
  // The new store folder stays on disk.
  settings.MailboxStore = previous.MailboxStore;
  settings.MaildirMode = previous.MaildirMode;
  return SwitchResult::kRecordFailed;
}

}  // namespace velmo
