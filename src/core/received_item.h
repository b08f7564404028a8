#pragma once
// Turning a message fetched by a POP3 check into an item of the account.
#include <cstdint>
#include <string_view>

#include "core/mail_box.h"

namespace velmo {

enum class ReceiveOutcome {
  kAdded,      // the item is in the account box
  kDiscarded,  // the filters refused it (a save-box copy may still have been made)
  kFailed,     // out of memory; nothing added
};

struct ReceivedItem {
  ReceiveOutcome outcome = ReceiveOutcome::kFailed;
  MailItem* item = nullptr;  // set for kAdded only
};

// Applies the account's filters, parses the text and appends the item to the account,
// then applies the filter actions: read, receive or delete mark, copy to saveBox (skipped
// when saveBox is null or already holds the MessageId).
ReceivedItem CreateReceivedItem(MailBox& account, MailBox* saveBox, std::string_view text,
                                std::int64_t size);

}  // namespace velmo
