#pragma once
// The storage behind the box list and the settings: the loaders and savers that the
// program start and exit (and the console tool) hand to the box list and the settings.
#include <string>

#include "core/box_list.h"

namespace velmo {

// For LoadFixedBoxes: "SaveBox.dat" and "SendBox.dat" through LoadBox, "Address.lst" as the
// address list.
bool LoadFixedBoxFile(MailBox& box, const std::wstring& fileName);
// An account's mail by its data file name (index in the box list).
bool LoadAccountBox(MailBox& box, int index);
// At exit: the account's mail in its "ListSaveMode", unchanged boxes not rewritten.
bool SaveAccountBox(MailBox& box, int index, int listSaveMode);
// At exit: the address list, then the save box and the send box (mode 2, when changed).
bool SaveFixedBoxes(const BoxList& list);

}  // namespace velmo
