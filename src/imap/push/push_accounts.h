#pragma once
// The accounts the push scheduler sees: eligibility and connection descriptors read from
// the box list.
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "imap/push/push_scheduler.h"

namespace velmo {

// Eligible for watching, apart from the push mode.
bool PushEligible(const MailBox& box, std::wstring_view gmailImapHost);
WatchDescriptor PushDescriptor(const MailBox& box, int index);
// Every IMAP account of the boxes.
std::vector<PushAccount> PushAccountsOf(const std::vector<std::unique_ptr<MailBox>>& boxes,
                                        int selectedIndex, std::wstring_view gmailImapHost);

}  // namespace velmo
