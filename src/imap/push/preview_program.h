#pragma once
// The program's preview channel: at most one current channel, plus channels being closed
// whose workers may still deliver results. User-interface thread only.
#include <string_view>
#include <vector>

#include "core/mail_box.h"
#include "imap/push/preview_channel.h"

namespace velmo {

// Queues the body of a header-only item of an account that may be watched (apart from the
// push mode); next1 and next2 are the items of the two rows after it, or null.
// receivingIndex: the account whose check runs, else -1. True when queued.
bool PreviewRequest(HWND window, UINT readyMessage, const MailBox& box, int accountIndex,
                    const MailItem& item, const MailItem* next1, const MailItem* next2,
                    int receivingIndex, int maxConnections, std::uint64_t partialBytes,
                    std::wstring_view gmailImapHost);
// Stops the current channel; its worker finishes in the background.
void PreviewClose();
// The account of the current channel while its worker runs, else -1.
int PreviewAccount();
// Whether the current channel still fits the account (descriptor, cache, settings).
bool PreviewChannelFits(const MailBox& box, int accountIndex, int maxConnections,
                        std::uint64_t partialBytes);

struct PreviewProgramResult {
  int account = -1;
  PreviewChannelPtr channel;
  PreviewResultData result;
};
// The results of every channel made with these partial bytes; channels that ended and were
// emptied are forgotten.
std::vector<PreviewProgramResult> TakePreviewProgramResults(std::uint64_t partialBytes);

}  // namespace velmo
