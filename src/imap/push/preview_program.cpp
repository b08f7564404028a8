#include "imap/push/preview_program.h"

#include <algorithm>

#include "imap/push/push_accounts.h"

namespace velmo {

namespace {

struct ProgramPreview {
  PreviewChannelPtr current;
  std::vector<PreviewChannelPtr> closing;
};

ProgramPreview& Program() {
  static ProgramPreview preview;
  return preview;
}

bool Running(const PreviewChannelPtr& c) { return c && !c->watcher->finished.load(); }

}  // namespace

bool PreviewChannelFits(const MailBox& box, int accountIndex, int maxConnections,
                        std::uint64_t partialBytes) {
  const PreviewChannelPtr& c = Program().current;
  return Running(c) && c->watcher->descriptor == PushDescriptor(box, accountIndex) &&
         c->cacheId == box.ReceiveCacheId && c->partialBytes == partialBytes &&
         c->connectionLimit == EffectiveMaxConnections(maxConnections);
}

bool PreviewRequest(HWND window, UINT readyMessage, const MailBox& box, int accountIndex,
                    const MailItem& item, const MailItem* next1, const MailItem* next2,
                    int receivingIndex, int maxConnections, std::uint64_t partialBytes,
                    std::wstring_view gmailImapHost) {
  maxConnections = EffectiveMaxConnections(maxConnections);
  if (!PushEligible(box, gmailImapHost)) return false;
  if (maxConnections == 1 && receivingIndex == accountIndex) return false;
  std::optional<PreviewRequestData> request = BuildPreviewRequest(box, item, partialBytes);
  if (!request) return false;
  ProgramPreview& p = Program();
  if (p.current && !PreviewChannelFits(box, accountIndex, maxConnections, partialBytes))
    PreviewClose();
  if (!p.current) {
    auto channel = std::make_shared<PreviewChannel>();
    channel->watcher = std::make_shared<Watch>();
    channel->watcher->descriptor = PushDescriptor(box, accountIndex);
    channel->watcher->window = window;
    channel->watcher->sequence = NextWatchSequence();
    channel->cacheId = box.ReceiveCacheId;
    channel->partialBytes = partialBytes;
    channel->connectionLimit = maxConnections;
    channel->readyMessage = readyMessage;
    if (!StartPreviewWorker(channel)) return false;
    p.current = std::move(channel);
  }
  std::vector<PreviewRequestData> prefetches;
  if (partialBytes >= 1 && partialBytes <= kPreviewPrefetchMaxPartial) {
    for (const MailItem* next : {next1, next2}) {
      if (!next || next == &item || next->ImapHeadersOnly != 1) continue;
      if (std::optional<PreviewRequestData> r = BuildPreviewRequest(box, *next, partialBytes))
        prefetches.push_back(std::move(*r));
    }
  }
  p.current->SetRequests(std::move(*request), std::move(prefetches));
  return true;
}

void PreviewClose() {
  ProgramPreview& p = Program();
  if (!p.current) return;
  StopPreviewWorker(*p.current);
  p.closing.push_back(std::move(p.current));
  p.current.reset();
}

int PreviewAccount() {
  const PreviewChannelPtr& c = Program().current;
  return Running(c) ? c->watcher->descriptor.accountIndex : -1;
}

std::vector<PreviewProgramResult> TakePreviewProgramResults(std::uint64_t partialBytes) {
  ProgramPreview& p = Program();
  // Read before the results: a worker sets finished only after its last result.
  std::vector<PreviewChannelPtr> ended;
  for (const PreviewChannelPtr& c : p.closing)
    if (c->watcher->finished.load()) ended.push_back(c);
  const bool currentEnded = p.current && p.current->watcher->finished.load();
  std::vector<PreviewProgramResult> out;
  auto collect = [&](const PreviewChannelPtr& c) {
    for (PreviewResultData& r : c->TakeResults()) {
      if (r.request.partialBytes != partialBytes) continue;
      out.push_back({c->watcher->descriptor.accountIndex, c, std::move(r)});
    }
  };
  if (p.current) collect(p.current);
  for (const PreviewChannelPtr& c : p.closing) collect(c);
  std::erase_if(p.closing, [&](const PreviewChannelPtr& c) {
    return std::find(ended.begin(), ended.end(), c) != ended.end();
  });
  // A current channel whose worker ended by itself (idle time-out) is done too.
  if (currentEnded) p.current.reset();
  return out;
}

}  // namespace velmo
