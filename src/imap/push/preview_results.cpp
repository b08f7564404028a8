#include "imap/push/preview_results.h"

#include <utility>

#include "core/item_parse.h"
#include "imap/imap_identity.h"
#include "mime/dot_stuffing.h"

namespace velmo {

namespace {

constexpr std::uint64_t kMaxBody = 67108864;

MailItem* FindByUidl(MailBox& box, const std::wstring& uidl) {
  for (const ItemPtr& item : box.Items)
    if (item && item->Uidl && *item->Uidl == uidl) return item.get();
  return nullptr;
}

bool StillFits(const MailBox& box, const MailItem& item, const PreviewResultData& r) {
  if (r.bytes.size() > kMaxBody || r.bytes.size() > r.request.size) return false;
  if (item.ImapHeadersOnly != 1) return false;
  std::uint32_t validity = 0, uid = 0;
  if (!ImapParseItemIdentity(box, item, validity, uid)) return false;
  if (validity != r.request.uidValidity || uid != r.request.uid) return false;
  if (!item.Size || *item.Size != std::to_wstring(r.request.size)) return false;
  return r.bytes.find('\0') == std::string::npos;
}

}  // namespace

bool ApplyPreviewBody(const MailBox& box, MailItem& item, const PreviewResultData& result) {
  if (!StillFits(box, item, result)) return false;
  MailItem fresh;
  const std::string stuffed = ApplyDotStuffing(result.bytes);
  ParseItemHeader(fresh, stuffed, static_cast<std::int64_t>(result.request.size), false);
  if (!fresh.Body) fresh.Body = std::string();
  fresh.Uidl = item.Uidl;
  if (item.MessageId && fresh.MessageId && *item.MessageId != *fresh.MessageId) return false;
  fresh.Download = result.bytes.size() == result.request.size ? 1 : 0;
  fresh.ImapHeadersOnly = 0;
  fresh.No = item.No;
  fresh.Mark = item.Mark;
  fresh.Status = item.Status;
  fresh.New = item.New;
  fresh.PreviewSeen = item.PreviewSeen;
  fresh.ImapNew = item.ImapNew;
  fresh.ReceivedAt = item.ReceivedAt;
  fresh.PrevNo = item.PrevNo;
  fresh.NextNo = item.NextNo;
  fresh.Indent = item.Indent;
  fresh.EditWindow = item.EditWindow;
  fresh.EditProcess = item.EditProcess;
  std::swap(item, fresh);
  return true;
}

PreviewOutcome TakePreviewResult(MailBox& box, const MailItem* selected,
                                 const PreviewResultData& result, PreviewChannel& channel) {
  PreviewOutcome outcome;
  MailItem* item = FindByUidl(box, result.request.uidl);
  if (!item) return outcome;  // deleted meanwhile
  const bool isSelected = item == selected;
  if (result.closed) {
    outcome.retrySelected = isSelected;
    return outcome;
  }
  if (result.success) {
    if (ApplyPreviewBody(box, *item, result))
      outcome.applied = item;
    else
      channel.ForgetDone(result.request.uidl);
    return outcome;
  }
  outcome.showFailure = isSelected && !result.request.prefetch;
  return outcome;
}

}  // namespace velmo
