#pragma once
// Writing one item's Status and Mark into the stored file in place: after every sent message
// the send box must be on disk, and rewriting the whole box each time costs in proportion to
// its size. The digits of "X-Status:" and "X-Mark:" in the item's header block (data file,
// or the index of the per-message store) are overwritten and flushed; every other byte
// stays. The next full save writes the box in its usual form.
#include <string>

#include "core/mail_box.h"

namespace velmo {

// True when the item's marks were written in place: the file is still the one last loaded
// or saved (last-write time), the item has a recorded place in it, its header block holds
// one-digit "X-Status:" (and "X-Mark:") values, and the block read back with the new digits
// gives the item's Status and Mark. False leaves the file as it was, or (a failed write)
// forgets the places so that the caller's full save follows.
bool WriteItemMarks(const std::wstring& fileName, MailBox& box, const MailItem& item);

// WriteItemMarks, else SaveBoxIfChanged in the given mode.
bool SaveItemMarks(const std::wstring& fileName, MailBox& box, const MailItem& item, int mode);

}  // namespace velmo
