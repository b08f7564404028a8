// The save-box copy rule of "保存箱へコピー", shared by the list and any caller of core.
#include "core/save_box_copy.h"

#include <algorithm>

namespace velmo {

SaveBoxCopyPlan PlanSaveBoxCopy(const MailBox& saveBox, const MailItem& item,
                                const std::vector<MailItem*>& copying) {
  SaveBoxCopyPlan plan;
  if (!item.MessageId || item.MessageId->empty()) return plan;
  MailItem* old = saveBox.ItemAt(FindByMessageId(saveBox, *item.MessageId, saveBox.ItemCount()));
  if (!old || old == &item || std::find(copying.begin(), copying.end(), old) != copying.end())
    return plan;
  plan.replaces = old;
  plan.losesBody = !item.Body && old->Body;
  return plan;
}

MailItem* ApplySaveBoxCopy(BoxChanges& changes, MailBox& saveBox, const MailItem& item,
                           const OptText& accountName, const SaveBoxCopyPlan& plan) {
  MailItem* copy = CopyItemToBox(saveBox, item, accountName, false);
  if (copy && plan.replaces) changes.Remove(saveBox, {plan.replaces});
  return copy;
}

}  // namespace velmo
