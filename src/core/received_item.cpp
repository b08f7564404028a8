/*
 * Builds an item from a fetched message and applies the filter decision to it. The item is parsed
 * first, then handed to the account box unless refused, and only then marked and perhaps copied to
 * the save box. A refused item stays in the local pointer and is freed on return.
 */
#include "core/received_item.h"

#include <new>

#include "core/item_parse.h"
#include "core/receive_filter.h"

namespace velmo {
namespace {

void CopyToSaveBox(const MailBox& account, MailBox& saveBox, const MailItem& item) {
  // An item without a MessageId cannot be recognised as a duplicate, so it is copied each time.
  if (item.MessageId && FindByMessageId(saveBox, *item.MessageId, saveBox.ItemCount()) >= 0) return;
  CopyItemToBox(saveBox, item, account.Name, false);
}

}  // namespace

ReceivedItem CreateReceivedItem(MailBox& account, MailBox* saveBox, std::string_view text,
                                std::int64_t size) {
  ReceivedItem result;
  const FilterDecision decision = EvaluateFilters(account, text);
  if (decision.discard) {
    result.outcome = ReceiveOutcome::kDiscarded;
    return result;
  }
  ItemPtr owned;
  try {
    owned = std::make_unique<MailItem>();
  } catch (const std::bad_alloc&) {
    return result;
  }
  MailItem& item = *owned;
  ParseItemHeader(item, text, size, false);

  const bool listed = !(decision.effects & kFilterDontReceive);
  // The reference item stays valid after the move, since only ownership changes. On failure the
  // outcome is still the default kFailed.
  if (listed && !AppendItem(account, std::move(owned))) return result;

  if ((decision.effects & kFilterRead) && item.Status != kItemNone)
    item.Status = item.Mark = kItemRead;
  // Runs after the read action so that the mark replaces Mark while Status stays read.
  if (decision.effects & kFilterReceiveMark)
    item.Mark = kItemReceiveMark;
  else if (decision.effects & kFilterDeleteMark)
    item.Mark = kItemDeleteMark;
  if ((decision.effects & kFilterSave) && item.Status != kItemNone && saveBox)
    CopyToSaveBox(account, *saveBox, item);

  if (!listed) {
    result.outcome = ReceiveOutcome::kDiscarded;
    return result;  // owned frees the item
  }
  result.outcome = ReceiveOutcome::kAdded;
  result.item = &item;
  return result;
}

}  // namespace velmo
