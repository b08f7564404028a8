#pragma once
// The rule of "保存箱へコピー": the copy of an item takes the place of the save box's item
// with the same Message-ID (texts and all), unless that item is the source itself or another
// item copied in the same command. The window asks its questions between the plan and the
// copy; the items go through BoxChanges so that every holder lets go first.
#include <vector>

#include "core/box_change.h"
#include "core/mail_box.h"

namespace velmo {

struct SaveBoxCopyPlan {
  MailItem* replaces = nullptr;  // the save box's item the copy takes the place of, or null
  bool losesBody = false;        // that item has a body and the copy would have none
};

// What a copy of `item`, one of `copying`, does to the save box.
SaveBoxCopyPlan PlanSaveBoxCopy(const MailBox& saveBox, const MailItem& item,
                                const std::vector<MailItem*>& copying);

// Appends a copy of `item` naming accountName (when it names no box), then frees
// plan.replaces through `changes`. Null when no copy could be made (an IMAP item without its
// body, memory): the save box is then as it was.
MailItem* ApplySaveBoxCopy(BoxChanges& changes, MailBox& saveBox, const MailItem& item,
                           const OptText& accountName, const SaveBoxCopyPlan& plan);

}  // namespace velmo
