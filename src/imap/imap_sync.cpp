// The mailbox synchronisation that follows SELECT: the search, metadata and header batches,
// bodies, deletions, and the bookkeeping of the local cache box.
#include "imap/imap_sync.h"

#include <algorithm>
#include <cstring>

#include "core/item_parse.h"
#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "mime/codepage.h"
#include "mime/dot_stuffing.h"
#include "store/maildir.h"
#include "store/uid_next.h"

namespace velmo {
namespace {

// English month names are fixed here because IMAP dates use them whatever the system language is.
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// EvaluateMetadata rejects a message that reports more than this (2^31 - 1 bytes).
constexpr std::uint32_t kMaxMetadataSize = 2147483647;
constexpr int kListRefreshEvery = 50;

// A data item's 32-bit number; `missing` when the item or its number is absent.
std::uint32_t ItemNumber(const ImapResponse& r, std::string_view name, const char* missing) {
  const ImapValue* value = r.FetchItem(name);
  if (!value || value->kind != ImapValueKind::kNumber) ImapFail(missing);
  if (!value->Number32()) ImapFail(imap_text::kNumberRange);
  return *value->Number32();
}

std::int64_t OptionalNumber(const ImapResponse& r, std::string_view name) {
  const ImapValue* value = r.FetchItem(name);
  if (!value || value->kind != ImapValueKind::kNumber) return -1;
  if (!value->Number32()) ImapFail(imap_text::kNumberRange);
  return *value->Number32();
}

void ReadFlags(const ImapResponse& r, bool& seen, bool& deleted) {
  const ImapValue* flags = r.FetchItem("FLAGS");
  seen = flags && flags->IsList() && HasAtom(flags->items, "\\Seen");
  deleted = flags && flags->IsList() && HasAtom(flags->items, "\\Deleted");
}

// The body literal of a FETCH: BODY[] or, for a partial fetch, BODY[]<0>.
ImapValue* BodyLiteral(ImapResponse& r) {
  if (r.values.empty() || !r.values[0].IsList()) return nullptr;
  std::vector<ImapValue>& items = r.values[0].items;
  for (size_t i = 0; i + 1 < items.size(); ++i)
    if (items[i + 1].kind == ImapValueKind::kLiteral &&
        (items[i].IsAtom("BODY[]") ||
         (items[i].kind == ImapValueKind::kAtom && StartsWithNoCase(items[i].text, "BODY[]<"))))
      return &items[i + 1];
  return nullptr;
}

// An absent field and an empty one count as equal.
bool SameText(const OptText& a, const OptText& b) {
  const std::wstring_view x = a ? std::wstring_view(*a) : std::wstring_view();
  const std::wstring_view y = b ? std::wstring_view(*b) : std::wstring_view();
  return x == y;
}

// A stored text body has lost its transfer encoding, so a cached item no longer names the
// one its header gives; for text the field says nothing about the message.
bool EncodingComparable(const MailItem& item) {
  return item.ContentType && !item.ContentType->empty() &&
         !StartsWithNoCase(std::wstring_view(*item.ContentType), L"text");
}

// Argument order matters: b is the item freshly parsed from the server's header, and its content
// type decides whether the encodings are compared. The other fields must agree exactly, the size
// included.
bool SameHeaders(const MailItem& a, const MailItem& b) {
  const bool encoding = !EncodingComparable(b) || SameText(a.Encoding, b.Encoding);
  return encoding && SameText(a.Size, b.Size) && SameText(a.From, b.From) && SameText(a.To, b.To) &&
         SameText(a.Cc, b.Cc) && SameText(a.Bcc, b.Bcc) && SameText(a.Subject, b.Subject) &&
         SameText(a.Date, b.Date) && SameText(a.ReplyTo, b.ReplyTo) &&
         SameText(a.ContentType, b.ContentType) && SameText(a.InReplyTo, b.InReplyTo) &&
         SameText(a.References, b.References);
}

// Accepts 1 to 998 characters whose first '@' is neither the first nor the last one, without
// spaces or control characters. "<a@b>" passes; "@b" and "a@" do not.
bool IsCandidateMessageId(const std::wstring& id) {
  if (id.empty() || id.size() > 998) return false;
  const size_t at = id.find(L'@');
  if (at == std::wstring::npos || at == 0 || at == id.size() - 1) return false;
  for (wchar_t c : id)
    if (c <= L' ' || c == 127) return false;
  return true;
}

bool HeaderHasMessageId(std::string_view header) {
  const std::string upper = UpperAscii(header);
  // The name must start the header or follow a line feed, so a field such as "X-Message-ID:" does
  // not count.
  return StartsWith(upper, "MESSAGE-ID:") || upper.find("\nMESSAGE-ID:") != std::string::npos;
}

std::string SinceDate(const SYSTEMTIME& localToday, int days) {
  SYSTEMTIME today = localToday;
  today.wHour = 12;  // midday: no daylight-saving step reaches another date
  today.wMinute = today.wSecond = today.wMilliseconds = 0;
  FILETIME time;
  SystemTimeToFileTime(&today, &time);
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  value.QuadPart -= static_cast<std::uint64_t>(days - 1) * 864000000000ull;
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = value.HighPart;
  SYSTEMTIME since;
  FileTimeToSystemTime(&time, &since);
  char text[32];
  snprintf(text, sizeof text, "%02u-%s-%04u", since.wDay, kMonths[(since.wMonth + 11) % 12],
           since.wYear);
  return text;
}

}  // namespace

std::optional<UidNextRecord> ImapSystemPorts::ReadFastCheck(const std::wstring& file,
                                                            const std::string& key) {
  return ReadUidNext(file, key);
}

std::unique_ptr<LargeMailWriter> ImapSystemPorts::NewLargeFile(std::uint64_t size) {
  return std::make_unique<LargeMailWriter>(dataFolder_, size);
}

SYSTEMTIME ImapSystemPorts::Today() {
  SYSTEMTIME today = today_;
  if (today.wYear == 0) GetLocalTime(&today);
  return today;
}

std::uint64_t ImapSystemPorts::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// ---- the run ----

void ImapSync::Begin(ImapMode mode, const ImapSessionSetup& setup, ImapSyncPorts& ports,
                     ImapDriver& driver, const MailBox& box, std::string identity,
                     std::wstring folder) {
  run_ = Run();
  result_ = ImapSyncResult();
  Run& r = run_;
  r.mode = mode;
  r.setup = setup;
  r.ports = &ports;
  r.driver = &driver;
  r.identity = std::move(identity);
  r.folder = std::move(folder);
  const ImapOptions& o = setup.options;
  int partialKB = o.ImapPartialKB;
  if (partialKB > 65536) partialKB = 32;
  if (partialKB < 0) partialKB = 0;
  r.partialLimit = static_cast<std::uint64_t>(partialKB) * 1024;
  r.headerBatch = o.ImapHeaderBatch >= 1 && o.ImapHeaderBatch <= 200
                      ? static_cast<size_t>(o.ImapHeaderBatch)
                      : 50;
  r.lazy = mode == ImapMode::kReceive && o.ImapLazyBody != 0;
  r.fastCheck = mode == ImapMode::kReceive && !setup.fastCheckFile.empty();
  if (r.fastCheck) {
    r.fastKey = r.identity + ImapUtf8(box.ReceiveCacheId) + ":" + ImapUtf8(setup.mailboxStore) +
                ":" + std::to_string(box.ImapDays);
    if (r.fastKey.size() >= 256) r.fastCheck = false;
  }
  r.announced = box.ItemCount();
  r.changes = setup.changes ? setup.changes : &ownChanges_;
  r.largeLimit = setup.maxBodyLiteral;
}

void ImapSync::Reset() {
  run_ = Run();  // deletes a half-written large file
  box_ = nullptr;
  host_ = nullptr;
}

void ImapSync::DropLargeFile() { run_.writer.reset(); }

void ImapSync::Attach(MailBox& box, ImapHost& host, bool shown) {
  box_ = &box;
  host_ = &host;
  shown_ = shown;
}

void ImapSync::Status(std::wstring text) {
  ImapEvent event;
  event.kind = ImapEventKind::kStatus;
  event.text = std::move(text);
  Emit(std::move(event));
}

void ImapSync::Emit(ImapEvent&& event) {
  event.shown = shown_;
  host_->OnEvent(event);
}

void ImapSync::OnNote(std::wstring text) { Status(std::move(text)); }

bool ImapSync::Send(std::string_view bytes) { return host_->Send(bytes); }

void ImapSync::OnLoggedIn(std::optional<std::vector<ListEntry>>&& folders) {
  if (folders && CurrentImapCatalog().UpdateFromList(*box_, *folders)) {
    ImapEvent event;
    event.kind = ImapEventKind::kCatalogChanged;
    Emit(std::move(event));
  }
  run_.driver->Select(run_.folder);
}

void ImapSync::OnData(ImapStep step, ImapResponse& response) {
  if (step == kImapSearch) return OnSearch(response);
  if (step == kImapFetchMetadata) return OnMetadata(response);
  OnFetchComplete(step, response);
}

void ImapSync::OnDone(ImapStep step) {
  switch (step) {
    case kImapSelect:
      return AfterSelect();
    case kImapSearch:
      return AfterSearch();
    case kImapFetchMetadata:
      return NextMetadataBatch();
    case kImapFetchHeaders:
      return StoreHeaderBatch();
    case kImapFetchBody:
      return StoreBody();
    case kImapStoreDeleted:
      return run_.driver->Expunge(run_.deleteUids);
    case kImapExpunge:
      return AfterExpunge();
    default:
      ImapFail(imap_text::kUnexpected);
  }
}

// The literal of a body: to its large-message file, or into memory within what the batch's
// listed sizes allow.
ImapLiteralPlan ImapSync::OnBodyLiteral(const ImapResponse& sofar, std::uint64_t size) {
  ImapLiteralPlan plan;
  if (run_.writer) {
    if (size > run_.writer->ExpectedSize()) ImapFail(imap_text::kBadLiteral);
    if (size != run_.writer->ExpectedSize()) ImapFail(imap_text::kLargeLengthMismatch);
    run_.writer->Open(IdentityOf(run_.requestedUid));
    plan.toFile = true;
    return plan;
  }
  const ImapValue* uid = sofar.FetchItem("UID");
  const std::optional<std::uint32_t> known = uid ? uid->Number32() : std::nullopt;
  if (size > BodyLiteralLimit(known ? *known : 0)) ImapFail(imap_text::kBadLiteral);
  run_.batchTaken += size;
  plan.buffer = TakeSpareBuffer(static_cast<size_t>(size));
  return plan;
}

void ImapSync::OnFileBytes(std::string_view bytes) {
  if (!run_.writer || !run_.writer->IsOpen()) ImapFail(imap_text::kLargeWrite);
  run_.writer->Write(bytes);
}

std::uint32_t ImapSync::UidOf(const MailItem& item) const {
  return ImapItemUid(run_.identity, run_.driver->UidValidity(), item);
}

std::wstring ImapSync::IdentityOf(std::uint32_t uid) const {
  return ImapItemIdentity(run_.identity, run_.driver->UidValidity(), uid);
}

bool ImapSync::InBox(const MailItem* item) const { return item && ContainsItem(*box_, item); }

std::uint64_t ImapSync::Stamp() {
  if (run_.runStamp == 0) run_.runStamp = run_.ports->Now();
  return run_.runStamp;
}

void ImapSync::BuildKnownIdentities() {
  run_.known.clear();
  for (const ItemPtr& item : box_->Items)
    if (item && item->Uidl) run_.known.insert(*item->Uidl);
}

// ---- after SELECT ----

void ImapSync::AfterSelect() {
  if (run_.driver->UidValidity() == 0) ImapFail(imap_text::kNoUidValidity);
  if (run_.mode == ImapMode::kExecute) {
    CollectTargets();
    run_.uids.clear();
    for (MailItem* target : run_.targets) {
      const std::uint32_t uid = UidOf(*target);
      if (uid == 0) ImapFail(imap_text::kTargetForeign);
      run_.uids.push_back(uid);
    }
    std::sort(run_.uids.begin(), run_.uids.end());
    run_.uids.erase(std::unique(run_.uids.begin(), run_.uids.end()), run_.uids.end());
    run_.serverCount = static_cast<std::uint32_t>(run_.uids.size());
    run_.uidPos = 0;
    return NextMetadataBatch();
  }
  CollectCandidates();
  if (run_.fastCheck && run_.driver->UidNext() != 0) {
    const std::optional<UidNextRecord> stored =
        run_.ports->ReadFastCheck(run_.setup.fastCheckFile, run_.fastKey);
    if (stored && stored->validity == run_.driver->UidValidity() &&
        stored->next <= run_.driver->UidNext() && stored->next > 0) {
      run_.lowerBound = stored->next;
      run_.previousCount = stored->count;
      if (stored->next == run_.driver->UidNext()) {
        run_.serverCount = stored->count;
        box_->MailCnt = static_cast<int>(run_.serverCount);
        return Finish();
      }
      return run_.driver->Search("UID " + std::to_string(stored->next) + ":" +
                                 std::to_string(run_.driver->UidNext() - 1));
    }
  }
  SendSearch();
}

void ImapSync::CollectCandidates() {
  run_.candidates.clear();
  const std::wstring prefix(run_.identity.begin(), run_.identity.end());
  for (const ItemPtr& slot : box_->Items) {
    MailItem* item = slot.get();
    if (!item || !item->Uidl || !item->MessageId || !IsCandidateMessageId(*item->MessageId))
      continue;
    if (!item->From || item->From->empty() || item->Download != 1 || item->ImapHeadersOnly ||
        !item->Body || item->Mark != item->Status || !item->Size)
      continue;
    const std::wstring& uidl = *item->Uidl;
    if (uidl.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring rest = uidl.substr(prefix.size());
    const size_t colon = rest.find(L':');
    if (colon == std::wstring::npos || colon == 0 || colon + 1 >= rest.size()) continue;
    const std::wstring validity = rest.substr(0, colon), uid = rest.substr(colon + 1);
    if (validity.find_first_not_of(L"0123456789") != std::wstring::npos ||
        uid.find_first_not_of(L"0123456789") != std::wstring::npos || validity.size() > 10 ||
        uid.size() > 10)
      continue;
    const unsigned long long v = std::stoull(validity), u = std::stoull(uid);
    if (v == 0 || u == 0 || v == run_.driver->UidValidity()) continue;
    run_.candidates[*item->MessageId].push_back(item);
  }
}

void ImapSync::CollectTargets() {
  run_.targets.clear();
  if (run_.setup.singleItem) {
    if (InBox(run_.setup.singleItem)) run_.targets.push_back(run_.setup.singleItem);
    return;
  }
  for (const ItemPtr& item : box_->Items)
    if (item && (item->Mark == kItemReceiveMark || item->Mark == kItemDeleteMark))
      run_.targets.push_back(item.get());
}

void ImapSync::SendSearch() {
  const int days = box_->ImapDays;
  run_.pruneListed = true;
  if (days == 0) {
    run_.fullListing = true;
    return run_.driver->Search("ALL");
  }
  if (days < 1 || days > 36500) ImapFail(imap_text::kDateRange);
  // Dates need not follow UIDs (moved mail): the answer says what to fetch, not what is gone.
  run_.fullListing = false;
  run_.driver->Search("SINCE " + SinceDate(run_.ports->Today(), days));
}

void ImapSync::OnSearch(const ImapResponse& r) {
  for (const ImapValue& value : r.values) {
    if (value.kind != ImapValueKind::kNumber) ImapFail(imap_text::kSearchResult);
    if (!value.Number32()) ImapFail(imap_text::kNumberRange);
    const std::uint32_t uid = *value.Number32();
    if (uid == 0) ImapFail(imap_text::kSearchResult);
    if (run_.lowerBound != 0 && (uid < run_.lowerBound || uid >= run_.driver->UidNext())) continue;
    if (run_.uids.size() >= kImapMaxUids) ImapFail(imap_text::kSearchResult);
    run_.uids.push_back(uid);
  }
}

void ImapSync::AfterSearch() {
  std::sort(run_.uids.begin(), run_.uids.end());
  run_.uids.erase(std::unique(run_.uids.begin(), run_.uids.end()), run_.uids.end());
  std::uint64_t count = run_.uids.size();
  if (run_.lowerBound != 0)
    count = std::min<std::uint64_t>(count + run_.previousCount, kImapMaxUids);
  run_.serverCount = static_cast<std::uint32_t>(count);
  if (run_.fullListing) run_.serverUids = run_.uids;
  BuildKnownIdentities();
  run_.uids.erase(
      std::remove_if(run_.uids.begin(), run_.uids.end(),
                     [&](std::uint32_t uid) { return run_.known.count(IdentityOf(uid)); }),
      run_.uids.end());
  run_.uidPos = 0;
  if (run_.lazy) {
    std::reverse(run_.uids.begin(), run_.uids.end());
    return NextHeaderBatch();
  }
  NextMetadataBatch();
}

// ---- metadata ----

void ImapSync::NextMetadataBatch() {
  if (run_.uidPos >= run_.uids.size()) return EvaluateMetadata();
  const size_t n = std::min(kImapMetadataBatch, run_.uids.size() - run_.uidPos);
  run_.batch.clear();
  run_.batch.insert(run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos),
                    run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos + n));
  const std::vector<std::uint32_t> set(
      run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos),
      run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos + n));
  run_.uidPos += n;
  run_.driver->FetchMetadata(set);
}

void ImapSync::OnMetadata(const ImapResponse& r) {
  const std::uint32_t uid = ItemNumber(r, "UID", imap_text::kIncompleteMetadata);
  if (!run_.batch.count(uid)) return;
  const std::uint32_t size = ItemNumber(r, "RFC822.SIZE", imap_text::kIncompleteMetadata);
  if (run_.metadata.size() >= kImapMaxUids) ImapFail(imap_text::kTooManyMessages);
  Metadata record;
  record.uid = uid;
  record.size = size;
  ReadFlags(r, record.seen, record.deleted);
  run_.metadata.push_back(record);
}

void ImapSync::EvaluateMetadata() {
  std::sort(run_.metadata.begin(), run_.metadata.end(),
            [](const Metadata& a, const Metadata& b) { return a.uid < b.uid; });
  run_.metaIndex.clear();
  std::uint64_t total = 0;
  for (size_t i = 0; i < run_.metadata.size(); ++i) {
    const Metadata& m = run_.metadata[i];
    if (m.uid == 0 || m.size > kMaxMetadataSize || (i > 0 && run_.metadata[i - 1].uid == m.uid))
      ImapFail(imap_text::kBadMetadata);
    run_.metaIndex[m.uid] = i;
    total += m.size;
  }
  if (run_.mode == ImapMode::kReceive) {
    if (static_cast<std::uint64_t>(box_->ItemCount()) + run_.metadata.size() >
        static_cast<std::uint64_t>(kMaxBoxItems))
      ImapFail(imap_text::kCacheFull);
    if (!ReserveItems(*box_, box_->ItemCount() + static_cast<int>(run_.metadata.size())))
      ImapFail(imap_text::kCacheNoMemory);
    box_->MailCnt = static_cast<int>(run_.serverCount);
  }
  box_->MailSize =
      static_cast<int>(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFull)));
  BuildKnownIdentities();
  if (run_.mode == ImapMode::kExecute) {
    CollectTargets();
    if (run_.setup.singleItem && (!InBox(run_.setup.singleItem) || run_.targets.size() != 1 ||
                                  run_.targets[0] != run_.setup.singleItem))
      ImapFail(imap_text::kSelectedChanged);
    for (MailItem* target : run_.targets) {
      const std::uint32_t uid = UidOf(*target);
      if (uid == 0 || !run_.metaIndex.count(uid)) ImapFail(imap_text::kTargetGone);
    }
    run_.targetPos = 0;
    return BodyLoop();
  }
  run_.uids.clear();
  for (const Metadata& m : run_.metadata) {
    if (m.deleted || run_.known.count(IdentityOf(m.uid))) continue;
    if (m.size > run_.largeLimit || !run_.candidates.empty()) run_.uids.push_back(m.uid);
  }
  run_.uidPos = 0;
  run_.metaPos = 0;
  if (run_.uids.empty()) return BodyLoop();
  NextHeaderBatch();
}

// ---- headers ----

void ImapSync::NextHeaderBatch() {
  if (run_.uidPos >= run_.uids.size()) {
    if (run_.lazy) return Finish();
    return BodyLoop();
  }
  const size_t n = std::min(run_.headerBatch, run_.uids.size() - run_.uidPos);
  run_.batch.clear();
  run_.batch.insert(run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos),
                    run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos + n));
  run_.headers.clear();
  const std::vector<std::uint32_t> set(
      run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos),
      run_.uids.begin() + static_cast<std::ptrdiff_t>(run_.uidPos + n));
  run_.uidPos += n;
  run_.driver->FetchHeaders(set);
}

void ImapSync::OnFetchComplete(ImapStep step, ImapResponse& r) {
  const std::int64_t uid = OptionalNumber(r, "UID");
  const std::int64_t size = OptionalNumber(r, "RFC822.SIZE");
  bool seen = false, deleted = false;
  ReadFlags(r, seen, deleted);
  if (step == kImapFetchHeaders) {
    ImapValue* header = r.FetchItem("BODY[HEADER]");
    if (uid < 0 || !run_.batch.count(static_cast<std::uint32_t>(uid)) || size < 0 ||
        run_.headers.count(static_cast<std::uint32_t>(uid)) || !header ||
        header->kind != ImapValueKind::kLiteral)
      ImapFail(imap_text::kHeaderResponse);
    return OnHeaderResponse(static_cast<std::uint32_t>(uid), size, seen, deleted,
                            std::move(header->text));
  }
  ImapValue* body = BodyLiteral(r);
  if (uid < 0 || !body) ImapFail(imap_text::kBodyUidMismatch);
  OnBodyResponse(static_cast<std::uint32_t>(uid), size, std::move(body->text));
}

void ImapSync::OnHeaderResponse(std::uint32_t uid, std::int64_t size, bool seen, bool deleted,
                                std::string&& header) {
  if (std::memchr(header.data(), '\0', header.size()) ||
      static_cast<std::int64_t>(header.size()) > size)
    ImapFail(imap_text::kHeaderData);
  HeaderRecord& record = run_.headers[uid];
  record.size = static_cast<std::uint32_t>(std::min<std::int64_t>(size, 0xFFFFFFFFll));
  record.seen = seen;
  record.deleted = deleted;
  record.header = std::move(header);
}

void ImapSync::StoreHeaderBatch() {
  if (!ReserveItems(*box_, box_->ItemCount() + static_cast<int>(run_.headers.size())))
    ImapFail(box_->ItemCount() + run_.headers.size() > static_cast<size_t>(kMaxBoxItems)
                 ? imap_text::kCacheFull
                 : imap_text::kCacheNoMemory);
  for (auto& [uid, record] : run_.headers) {
    const std::wstring identity = IdentityOf(uid);
    if (record.deleted || run_.known.count(identity)) continue;
    std::string text = std::move(record.header);
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) text += "\r\n";
    auto item = std::make_unique<MailItem>();
    ParseItemHeader(*item, text, record.size, false);
    item->Uidl = identity;
    if (HeaderHasMessageId(text) && record.size <= run_.largeLimit &&
        TryReadopt(*item, record.seen))
      continue;
    if (!run_.lazy && record.size <= run_.largeLimit) continue;  // its body loop adds it
    item->ImapHeadersOnly = 1;
    item->Download = 0;
    item->Body = std::string();
    item->Status = item->Mark = record.seen ? kItemRead : kItemUnread;
    AddNewItem(std::move(item));
    if (!run_.lazy && record.size > run_.largeLimit) run_.largeUids.insert(uid);
  }
  run_.headers.clear();
  box_->MailCnt = static_cast<int>(run_.serverCount);
  UpdateList();
  NextHeaderBatch();
}

bool ImapSync::TryReadopt(MailItem& fresh, bool seen) {
  if (!fresh.MessageId) return false;
  auto found = run_.candidates.find(*fresh.MessageId);
  if (found == run_.candidates.end() || found->second.size() != 1) return false;
  MailItem* candidate = found->second.front();
  if (!InBox(candidate) || !SameHeaders(*candidate, fresh)) return false;
  candidate->Uidl = fresh.Uidl;
  candidate->Status = candidate->Mark = seen ? kItemRead : kItemUnread;
  candidate->StoreCacheValid = 0;
  run_.candidates.erase(found);
  run_.known.insert(*fresh.Uidl);
  run_.rebuildList = true;
  return true;
}

void ImapSync::AddNewItem(std::unique_ptr<MailItem> item) {
  if (box_->ItemCount() > kMaxBoxItems - 1) ImapFail(imap_text::kCacheFull);
  item->No = box_->ItemCount() + 1;
  item->New = 1;
  item->ImapNew = 1;
  item->ReceivedAt = Stamp();
  if (!run_.firstAdded) {
    run_.firstAdded = true;
    if (!run_.setup.keepNewFlags)
      for (const ItemPtr& other : box_->Items)
        if (other) other->New = 0;
  }
  const std::wstring identity = *item->Uidl;
  if (!AppendItem(*box_, std::move(item))) ImapFail(imap_text::kCacheNoMemory);
  box_->NewMail = 1;
  run_.known.insert(identity);
  ++result_.newItems;
  ImapEvent event;
  event.kind = ImapEventKind::kNewMail;
  event.count = 1;
  event.item = box_->Items.back().get();
  Emit(std::move(event));
}

// ---- bodies ----

void ImapSync::BodyLoop() {
  if (run_.mode == ImapMode::kReceive) return ReceiveBodyLoop();
  ExecuteBodyLoop();
}

// Bodies travel in batches: one UID FETCH for up to kBodyBatchCount messages of together
// at most kBodyBatchBytes, so that a folder of many small messages does not pay one round
// trip per message. A message for the large-message file travels alone.
void ImapSync::ReceiveBodyLoop() {
  std::vector<std::uint32_t> batch;
  std::uint64_t bytes = 0;
  for (; run_.metaPos < run_.metadata.size(); ++run_.metaPos) {
    const Metadata& m = run_.metadata[run_.metaPos];
    if (m.deleted) continue;
    if (run_.partialLimit == 0 && run_.largeUids.count(m.uid)) {
      if (!batch.empty()) break;
      ++run_.metaPos;
      return FetchBodies({m.uid}, {nullptr}, false, m.size);
    }
    if (m.size > run_.largeLimit || run_.known.count(IdentityOf(m.uid))) continue;
    // What the batch may hold: the sizes with the allowance each literal may exceed them by.
    const std::uint64_t cost =
        (run_.partialLimit > 0 ? std::min<std::uint64_t>(m.size, run_.partialLimit) : m.size) +
        kImapLiteralAllowance;
    if (!batch.empty() &&
        (batch.size() >= run_.setup.bodyBatchCount || bytes + cost > run_.setup.bodyBatchBytes))
      break;
    batch.push_back(m.uid);
    bytes += cost;
  }
  if (batch.empty()) return Finish();
  FetchBodies(batch, std::vector<MailItem*>(batch.size(), nullptr), run_.partialLimit > 0, 0);
}

void ImapSync::ExecuteBodyLoop() {
  std::vector<std::uint32_t> batch;
  std::vector<MailItem*> batchTargets;
  std::uint64_t bytes = 0;
  bool partialBatch = false;
  while (run_.targetPos < run_.targets.size()) {
    MailItem* target = run_.targets[run_.targetPos];
    if (!InBox(target)) ImapFail(imap_text::kChangedDuringReception);
    const std::uint32_t uid = UidOf(*target);
    auto meta = run_.metaIndex.find(uid);
    if (uid == 0 || meta == run_.metaIndex.end()) ImapFail(imap_text::kIdentityChanged);
    const Metadata& m = run_.metadata[meta->second];
    const bool single = target == run_.setup.singleItem;
    if (single || target->Mark == kItemReceiveMark) {
      const bool partial = single && run_.setup.singleAllowsPartial && run_.partialLimit > 0 &&
                           m.size <= run_.largeLimit;
      const bool large = !partial && m.size > run_.largeLimit;
      const std::uint64_t cost =
          (partial ? std::min<std::uint64_t>(m.size, run_.partialLimit) : m.size) +
          kImapLiteralAllowance;
      const bool fits =
          batch.empty() ||
          (!large && !partial && !partialBatch && batch.size() < run_.setup.bodyBatchCount &&
           bytes + cost <= run_.setup.bodyBatchBytes &&
           std::find(batch.begin(), batch.end(), uid) == batch.end());
      if (!fits) break;
      ++run_.targetPos;
      batch.push_back(uid);
      batchTargets.push_back(target);
      bytes += cost;
      partialBatch = partial;
      if (large) return FetchBodies(batch, batchTargets, false, m.size);
      continue;
    }
    ++run_.targetPos;
    if (target->Mark == kItemDeleteMark) {
      run_.deleteUids.push_back(uid);
      run_.deleteItems.push_back(target);
    }
  }
  if (!batch.empty()) return FetchBodies(batch, batchTargets, partialBatch, 0);
  if (run_.deleteUids.empty()) return Finish();
  SendDeletions();
}

void ImapSync::FetchBodies(const std::vector<std::uint32_t>& uids,
                           const std::vector<MailItem*>& targets, bool partial,
                           std::uint32_t largeSize) {
  run_.bodyBatch.clear();
  run_.batchBudget = run_.batchTaken = run_.batchLargest = 0;
  for (size_t i = 0; i < uids.size(); ++i) {
    run_.bodyBatch.push_back({uids[i], targets[i]});
    auto meta = run_.metaIndex.find(uids[i]);
    const std::uint64_t size = meta != run_.metaIndex.end() ? run_.metadata[meta->second].size : 0;
    run_.batchBudget += size + kImapLiteralAllowance;
    run_.batchLargest = std::max(run_.batchLargest, size);
  }
  run_.bodies.clear();
  run_.requestedUid = uids.front();
  run_.partialRequested = partial;
  run_.writer.reset();
  if (largeSize != 0) run_.writer = run_.ports->NewLargeFile(largeSize);
  run_.driver->FetchBodies(uids, partial ? run_.partialLimit : 0);
}

std::uint64_t ImapSync::BodyLiteralLimit(std::uint32_t uid) const {
  std::uint64_t listed = run_.batchLargest;
  if (uid != 0 && InBodyBatch(uid)) {
    auto meta = run_.metaIndex.find(uid);
    if (meta != run_.metaIndex.end()) listed = run_.metadata[meta->second].size;
  }
  const std::uint64_t left =
      run_.batchBudget > run_.batchTaken ? run_.batchBudget - run_.batchTaken : 0;
  return std::min({listed + kImapLiteralAllowance, left, run_.setup.maxBodyLiteral});
}

bool ImapSync::InBodyBatch(std::uint32_t uid) const {
  for (const BodyRequest& request : run_.bodyBatch)
    if (request.uid == uid) return true;
  return false;
}

void ImapSync::OnBodyResponse(std::uint32_t uid, std::int64_t size, std::string&& bytes) {
  if (!InBodyBatch(uid)) ImapFail(imap_text::kBodyUidMismatch);
  BodyResponse& body = run_.bodies[uid];
  if (body.received) ImapFail(imap_text::kDuplicateBody);
  body.received = true;
  body.uid = uid;
  body.size = size;
  body.bytes = std::move(bytes);
}

// The batch is stored once the server completed it: every requested body must have come, so
// that a failure leaves the cache as the batch found it.
void ImapSync::StoreBody() {
  for (const BodyRequest& request : run_.bodyBatch) {
    auto found = run_.bodies.find(request.uid);
    if (found == run_.bodies.end() || !found->second.received) ImapFail(imap_text::kNoBody);
  }
  if (run_.writer) {
    StoreLargeBody();
  } else {
    for (const BodyRequest& request : run_.bodyBatch) {
      StoreOneBody(request.uid, request.target, run_.bodies[request.uid].bytes);
      RecycleBuffer(std::move(run_.bodies[request.uid].bytes));
    }
  }
  run_.bodyBatch.clear();
  run_.bodies.clear();
  BodyLoop();
}

std::string ImapSync::TakeSpareBuffer(size_t size) {
  std::string buffer;
  for (size_t i = run_.spare.size(); i-- > 0;) {
    if (run_.spare[i].capacity() < size) continue;
    run_.spareBytes -= run_.spare[i].capacity();
    buffer.swap(run_.spare[i]);
    run_.spare[i].swap(run_.spare.back());
    run_.spare.pop_back();
    break;
  }
  return buffer;
}

void ImapSync::RecycleBuffer(std::string&& buffer) {
  std::string taken = std::move(buffer);
  if (taken.capacity() == 0 || run_.spareBytes + taken.capacity() > run_.setup.bodyBatchBytes)
    return;
  taken.clear();
  run_.spareBytes += taken.capacity();
  run_.spare.push_back(std::move(taken));
}

void ImapSync::StoreLargeBody() {
  const BodyRequest request = run_.bodyBatch.front();
  const BodyResponse& body = run_.bodies[request.uid];
  MailItem* target = request.target;
  auto meta = run_.metaIndex.find(request.uid);
  const bool targetOk = !target || (InBox(target) && UidOf(*target) == request.uid);
  if (meta == run_.metaIndex.end() || !targetOk ||
      static_cast<std::int64_t>(run_.metadata[meta->second].size) != body.size ||
      run_.writer->Written() != run_.metadata[meta->second].size || !run_.writer->IsOpen())
    ImapFail(imap_text::kLargeIdentity);
  run_.writer->Commit();
  ImapEvent saved;
  saved.kind = ImapEventKind::kLargeSaved;
  saved.text = run_.writer->FinalPath();
  run_.writer.reset();
  Emit(std::move(saved));
  if (target) {
    if (target->Mark == kItemReceiveMark) target->Mark = target->Status;
    if (target == run_.setup.singleItem) result_.singleFetched = true;
    run_.changes->Changed(*box_, {target});
  }
  ++result_.received;
}

void ImapSync::StoreOneBody(std::uint32_t uid, MailItem* target, const std::string& bytes) {
  if (std::memchr(bytes.data(), '\0', bytes.size())) ImapFail(imap_text::kBodyNul);
  auto meta = run_.metaIndex.find(uid);
  if (meta == run_.metaIndex.end()) ImapFail(imap_text::kMessageDisappeared);
  const Metadata& m = run_.metadata[meta->second];
  if (bytes.size() > m.size || (!run_.partialRequested && bytes.size() != m.size))
    ImapFail(imap_text::kLengthMismatch);

  auto item = std::make_unique<MailItem>();
  // The stored form is dot-stuffed; most messages have no line to stuff and need no copy.
  const bool stuff = !bytes.empty() && (bytes[0] == '.' || bytes.find("\n.") != std::string::npos);
  const std::string stuffed = stuff ? ApplyDotStuffing(bytes) : std::string();
  // Parsed as a fresh reading, so that an empty body is an empty body rather than none.
  ParseItemHeader(*item, stuff ? std::string_view(stuffed) : std::string_view(bytes), m.size, true);
  if (!item->Body) ImapFail(imap_text::kMessageDecode);
  item->Uidl = IdentityOf(m.uid);
  item->Download = !run_.partialRequested || bytes.size() == m.size ? 1 : 0;
  item->Status = item->Mark = m.seen ? kItemRead : kItemUnread;

  if (target) {
    if (!InBox(target) || UidOf(*target) != m.uid) ImapFail(imap_text::kSelectedChanged);
    item->No = target->No;
    item->New = target->New;
    item->ImapNew = target->ImapNew;
    item->PreviewSeen = target->PreviewSeen;
    item->ReceivedAt = target->ReceivedAt;
    item->Status = target->Status;
    item->PrevNo = target->PrevNo;
    item->NextNo = target->NextNo;
    item->Indent = target->Indent;
    item->EditWindow = target->EditWindow;
    item->EditProcess = target->EditProcess;
    item->Mark = target->Mark == kItemReceiveMark ? target->Status : target->Mark;
    if (item->Status == kItemNone) item->Status = m.seen ? kItemRead : kItemUnread;
    if (item->Mark == kItemNone) item->Mark = item->Status;
    std::swap(*target, *item);  // the target keeps its place and pointer
    if (target == run_.setup.singleItem) result_.singleFetched = true;
    ++result_.received;
    run_.changes->Changed(*box_, {target});
    return;
  }
  AddNewItem(std::move(item));
  if (result_.newItems % kListRefreshEvery == 0) UpdateList();
}

// ---- deletion ----

void ImapSync::SendDeletions() { run_.driver->StoreDeleted(run_.deleteUids); }

void ImapSync::AfterExpunge() {
  const int removed = run_.changes->Remove(
      *box_, std::vector<const MailItem*>(run_.deleteItems.begin(), run_.deleteItems.end()));
  box_->MailCnt = std::max(0, box_->MailCnt - removed);
  result_.deleted += removed;
  run_.deleteItems.clear();
  run_.rebuildList = true;
  UpdateList();
  Logout();
}

// ---- the end of a run ----

void ImapSync::Finish() {
  if (run_.mode == ImapMode::kReceive) box_->MailCnt = static_cast<int>(run_.serverCount);
  PruneVanished();
  UpdateList();
  Logout();
}

void ImapSync::PruneVanished() {
  // Cached mail of this folder whose message is proven gone (absent from a full UID listing,
  // or of an earlier mailbox generation and not taken over) leaves the cache; otherwise it
  // would stay listed for ever and fail when opened.
  if (run_.mode != ImapMode::kReceive || !run_.pruneListed) return;
  const std::wstring prefix(run_.identity.begin(), run_.identity.end());
  std::vector<const MailItem*> gone;
  for (const ItemPtr& slot : box_->Items) {
    if (!slot || !slot->Uidl || slot->EditWindow) continue;
    if (slot->Uidl->compare(0, prefix.size(), prefix) != 0) continue;
    const std::uint32_t uid = UidOf(*slot);
    if (uid == 0) {
      gone.push_back(slot.get());  // another generation
      continue;
    }
    if (run_.fullListing &&
        !std::binary_search(run_.serverUids.begin(), run_.serverUids.end(), uid))
      gone.push_back(slot.get());
  }
  if (gone.empty()) return;
  result_.removedVanished += run_.changes->Remove(*box_, gone);
  run_.rebuildList = true;
}

// Items appended since the last announcement, or (after a removal or a take-over changed
// items in place) the whole box. Raised also when nothing was added: holders refresh counts.
void ImapSync::UpdateList() {
  if (run_.rebuildList) {
    run_.changes->ChangedAll(*box_);
  } else {
    BoxChange added;
    added.Kind = BoxChangeKind::kAdded;
    added.Box = box_;
    added.From = run_.announced;
    run_.changes->Raise(added);
  }
  run_.announced = box_->ItemCount();
}

void ImapSync::Logout() {
  if (run_.fastCheck && run_.driver->UidNext() != 0) {
    ImapFastCheckState state;
    state.fileName = run_.setup.fastCheckFile;
    state.key = run_.fastKey;
    state.uidValidity = run_.driver->UidValidity();
    state.uidNext = run_.driver->UidNext();
    state.count = run_.serverCount;
    result_.pendingFast = std::move(state);
  }
  run_.driver->Logout();
}

}  // namespace velmo
