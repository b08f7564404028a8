/*
 * Connects the box list to its storage: the address list has its own loader and saver, while mail
 * boxes go through LoadBox and SaveBoxIfChanged, with BoxFileName naming account boxes both ways.
 */
#include "store/box_loaders.h"

#include "store/address_list.h"
#include "store/box_file.h"
#include "store/paths.h"
#include "store/store_settings.h"

namespace velmo {

bool LoadFixedBoxFile(MailBox& box, const std::wstring& fileName) {
  if (fileName == kAddressListFileName)
    return LoadAddressList(CurrentStoreSettings().DataFolder, box);
  return LoadBox(fileName, box);
}

bool LoadAccountBox(MailBox& box, int index) { return LoadBox(BoxFileName(box, index), box); }

bool SaveAccountBox(MailBox& box, int index, int listSaveMode) {
  return SaveBoxIfChanged(BoxFileName(box, index), box, listSaveMode);
}

bool SaveFixedBoxes(const BoxList& list) {
  bool ok = true;
  if (list.AddressList) ok = SaveAddressList(CurrentStoreSettings().DataFolder, *list.AddressList);
  if (list.Count() > kSendBoxIndex) {
    // The call stands left of && so that it runs even after an earlier save failed, while ok keeps
    // that failure.
    ok = SaveBoxIfChanged(L"SaveBox.dat", list.SaveBox(), kSaveBodies) && ok;
    ok = SaveBoxIfChanged(L"SendBox.dat", list.SendBox(), kSaveBodies) && ok;
  }
  return ok;
}

}  // namespace velmo
