#pragma once
// What the user-interface thread does with the preview channel's results: a fetched body
// replaces the header-only item in place, so that the list keeps its pointer.
#include "core/mail_box.h"
#include "imap/push/preview_channel.h"

namespace velmo {

// False when the result no longer fits the item (not header-only any more, other size,
// other folder or generation, other Message-Id, a NUL): it is then discarded.
bool ApplyPreviewBody(const MailBox& box, MailItem& item, const PreviewResultData& result);

struct PreviewOutcome {
  MailItem* applied = nullptr;  // the item that got its body
  bool showFailure = false;     // the selected item's own request failed: say so
  bool retrySelected = false;   // the channel closed before serving the selected item
};

// One result for the account's box. selected: the item selected in the list when the box
// is the selected account's, else null. A body that cannot be applied is forgotten by the
// channel, so that selecting the item again fetches it anew.
PreviewOutcome TakePreviewResult(MailBox& box, const MailItem* selected,
                                 const PreviewResultData& result, PreviewChannel& channel);

}  // namespace velmo
