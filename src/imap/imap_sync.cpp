// The mailbox synchronisation that follows SELECT: the search, metadata and header batches,
// bodies, deletions, and the bookkeeping of the local cache box.
#include <algorithm>
#include <cstring>

#include "mime/dot_stuffing.h"
#include "core/item_parse.h"
#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_session.h"
#include "imap/imap_text.h"
#include "mime/codepage.h"
#include "store/maildir.h"
#include "store/uid_next.h"

namespace velmo {
namespace {

constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::uint32_t kMaxMetadataSize = 2147483647;
constexpr int kListRefreshEvery = 50;

// The position of a data item name ("UID ", "RFC822.SIZE ") that starts an item of the
// response, not a part of another word.
size_t FindItem(std::string_view upper, std::string_view name) {
  size_t at = upper.find(name);
  while (at != std::string_view::npos) {
    if (at > 0 && (upper[at - 1] == '(' || upper[at - 1] == ' ')) return at;
    at = upper.find(name, at + 1);
  }
  return std::string_view::npos;
}

// The number after the item, or -1 when the item or its number is missing.
std::int64_t ItemNumber(std::string_view upper, std::string_view name) {
  const size_t at = FindItem(upper, name);
  if (at == std::string_view::npos) return -1;
  size_t pos = at + name.size();
  if (pos >= upper.size() || upper[pos] < '0' || upper[pos] > '9') return -1;
  return ParseImapNumber(upper, pos);
}

void ReadFlags(std::string_view upper, bool& seen, bool& deleted) {
  seen = deleted = false;
  const size_t at = upper.find("FLAGS (");
  if (at == std::string_view::npos) return;
  const size_t end = upper.find(')', at + 7);
  const std::string_view flags =
      upper.substr(at + 7, end == std::string_view::npos ? std::string_view::npos : end - at - 7);
  const std::string padded = PadWithSpaces(flags);
  seen = padded.find(" \\SEEN ") != std::string::npos;
  deleted = padded.find(" \\DELETED ") != std::string::npos;
}

std::string JoinUids(const std::uint32_t* uids, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += std::to_string(uids[i]);
  }
  return out;
}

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

bool SameHeaders(const MailItem& a, const MailItem& b) {
  const bool encoding = !EncodingComparable(b) || SameText(a.Encoding, b.Encoding);
  return encoding && SameText(a.Size, b.Size) && SameText(a.From, b.From) && SameText(a.To, b.To) &&
         SameText(a.Cc, b.Cc) && SameText(a.Bcc, b.Bcc) && SameText(a.Subject, b.Subject) &&
         SameText(a.Date, b.Date) && SameText(a.ReplyTo, b.ReplyTo) &&
         SameText(a.ContentType, b.ContentType) && SameText(a.InReplyTo, b.InReplyTo) &&
         SameText(a.References, b.References);
}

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
  return StartsWith(upper, "MESSAGE-ID:") || upper.find("\nMESSAGE-ID:") != std::string::npos;
}

std::string SinceDate(const SYSTEMTIME& fixedToday, int days) {
  SYSTEMTIME today = fixedToday;
  if (today.wYear == 0) GetLocalTime(&today);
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

std::uint32_t ImapSession::UidOf(const MailItem& item) const {
  return ImapItemUid(identity_, uidValidity_, item);
}

std::wstring ImapSession::IdentityOf(std::uint32_t uid) const {
  return ImapItemIdentity(identity_, uidValidity_, uid);
}

bool ImapSession::InBox(const MailItem* item) const { return item && ContainsItem(*box_, item); }

std::uint64_t ImapSession::Stamp() {
  if (runStamp_ == 0) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    runStamp_ = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }
  return runStamp_;
}

void ImapSession::BuildKnownIdentities() {
  known_.clear();
  for (const ItemPtr& item : box_->Items)
    if (item && item->Uidl) known_.insert(*item->Uidl);
}

// ---- after SELECT ----

void ImapSession::AfterSelect() {
  if (uidValidity_ == 0) ImapFail(imap_text::kNoUidValidity);
  if (mode_ == ImapMode::kExecute) {
    CollectTargets();
    uids_.clear();
    for (MailItem* target : targets_) {
      const std::uint32_t uid = UidOf(*target);
      if (uid == 0) ImapFail(imap_text::kTargetForeign);
      uids_.push_back(uid);
    }
    std::sort(uids_.begin(), uids_.end());
    uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
    serverCount_ = static_cast<std::uint32_t>(uids_.size());
    uidPos_ = 0;
    return NextMetadataBatch();
  }
  CollectCandidates();
  if (fastCheck_ && uidNext_ != 0) {
    const std::optional<UidNextRecord> stored = ReadUidNext(setup_.fastCheckFile, fastKey_);
    if (stored && stored->validity == uidValidity_ && stored->next <= uidNext_ &&
        stored->next > 0) {
      lowerBound_ = stored->next;
      previousCount_ = stored->count;
      if (stored->next == uidNext_) {
        serverCount_ = stored->count;
        box_->MailCnt = static_cast<int>(serverCount_);
        return Finish();
      }
      return Command(
          "UID SEARCH UID " + std::to_string(stored->next) + ":" + std::to_string(uidNext_ - 1),
          kImapSearch);
    }
  }
  SendSearch();
}

void ImapSession::CollectCandidates() {
  candidates_.clear();
  const std::wstring prefix(identity_.begin(), identity_.end());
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
    if (v == 0 || u == 0 || v == uidValidity_) continue;
    candidates_[*item->MessageId].push_back(item);
  }
}

void ImapSession::CollectTargets() {
  targets_.clear();
  if (setup_.singleItem) {
    if (InBox(setup_.singleItem)) targets_.push_back(setup_.singleItem);
    return;
  }
  for (const ItemPtr& item : box_->Items)
    if (item && (item->Mark == kItemReceiveMark || item->Mark == kItemDeleteMark))
      targets_.push_back(item.get());
}

void ImapSession::SendSearch() {
  const int days = box_->ImapDays;
  if (days == 0) {
    pruneListed_ = true;
    pruneFrom_ = 0;
    return Command("UID SEARCH ALL", kImapSearch);
  }
  if (days < 1 || days > 36500) ImapFail(imap_text::kDateRange);
  // Older messages lie outside the answer: only UIDs above its lowest are judged.
  pruneListed_ = true;
  pruneFrom_ = 1;
  Command("UID SEARCH SINCE " + SinceDate(setup_.today, days), kImapSearch);
}

void ImapSession::OnSearchLine(std::string_view upper) {
  size_t pos = 8;  // after "* SEARCH"
  while (pos < upper.size()) {
    if (upper[pos] != ' ') ImapFail(imap_text::kSearchResult);
    while (pos < upper.size() && upper[pos] == ' ') ++pos;
    if (pos >= upper.size()) break;
    if (upper[pos] < '0' || upper[pos] > '9') ImapFail(imap_text::kSearchResult);
    const std::uint32_t uid = ParseImapNumber(upper, pos);
    if (uid == 0) ImapFail(imap_text::kSearchResult);
    if (lowerBound_ != 0 && (uid < lowerBound_ || uid >= uidNext_)) continue;
    if (uids_.size() >= kImapMaxUids) ImapFail(imap_text::kSearchResult);
    uids_.push_back(uid);
  }
}

void ImapSession::AfterSearch() {
  std::sort(uids_.begin(), uids_.end());
  uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
  std::uint64_t count = uids_.size();
  if (lowerBound_ != 0) count = std::min<std::uint64_t>(count + previousCount_, kImapMaxUids);
  serverCount_ = static_cast<std::uint32_t>(count);
  if (pruneListed_) {
    serverUids_ = uids_;
    if (pruneFrom_ != 0) pruneFrom_ = uids_.empty() ? 0xFFFFFFFFu : uids_.front();
  }
  BuildKnownIdentities();
  uids_.erase(std::remove_if(uids_.begin(), uids_.end(),
                             [&](std::uint32_t uid) { return known_.count(IdentityOf(uid)); }),
              uids_.end());
  uidPos_ = 0;
  if (lazy_) {
    std::reverse(uids_.begin(), uids_.end());
    return NextHeaderBatch();
  }
  NextMetadataBatch();
}

// ---- metadata ----

void ImapSession::NextMetadataBatch() {
  if (uidPos_ >= uids_.size()) return EvaluateMetadata();
  const size_t n = std::min(kImapMetadataBatch, uids_.size() - uidPos_);
  batch_.clear();
  batch_.insert(uids_.begin() + static_cast<std::ptrdiff_t>(uidPos_),
                uids_.begin() + static_cast<std::ptrdiff_t>(uidPos_ + n));
  const std::string set = JoinUids(uids_.data() + uidPos_, n);
  uidPos_ += n;
  Command("UID FETCH " + set + " (UID FLAGS RFC822.SIZE)", kImapFetchMetadata);
}

void ImapSession::OnMetadataLine(std::string_view upper) {
  const std::int64_t uid = ItemNumber(upper, "UID ");
  if (uid < 0) ImapFail(imap_text::kIncompleteMetadata);
  if (!batch_.count(static_cast<std::uint32_t>(uid))) return;
  const std::int64_t size = ItemNumber(upper, "RFC822.SIZE ");
  if (size < 0) ImapFail(imap_text::kIncompleteMetadata);
  if (metadata_.size() >= kImapMaxUids) ImapFail(imap_text::kTooManyMessages);
  Metadata record;
  record.uid = static_cast<std::uint32_t>(uid);
  record.size = static_cast<std::uint32_t>(size);
  ReadFlags(upper, record.seen, record.deleted);
  metadata_.push_back(record);
}

void ImapSession::EvaluateMetadata() {
  std::sort(metadata_.begin(), metadata_.end(),
            [](const Metadata& a, const Metadata& b) { return a.uid < b.uid; });
  metaIndex_.clear();
  std::uint64_t total = 0;
  for (size_t i = 0; i < metadata_.size(); ++i) {
    const Metadata& m = metadata_[i];
    if (m.uid == 0 || m.size > kMaxMetadataSize || (i > 0 && metadata_[i - 1].uid == m.uid))
      ImapFail(imap_text::kBadMetadata);
    metaIndex_[m.uid] = i;
    total += m.size;
  }
  if (mode_ == ImapMode::kReceive) {
    if (static_cast<std::uint64_t>(box_->ItemCount()) + metadata_.size() >
        static_cast<std::uint64_t>(kMaxBoxItems))
      ImapFail(imap_text::kCacheFull);
    if (!ReserveItems(*box_, box_->ItemCount() + static_cast<int>(metadata_.size())))
      ImapFail(imap_text::kCacheNoMemory);
    box_->MailCnt = static_cast<int>(serverCount_);
  }
  box_->MailSize =
      static_cast<int>(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFull)));
  BuildKnownIdentities();
  if (mode_ == ImapMode::kExecute) {
    CollectTargets();
    if (setup_.singleItem &&
        (!InBox(setup_.singleItem) || targets_.size() != 1 || targets_[0] != setup_.singleItem))
      ImapFail(imap_text::kSelectedChanged);
    for (MailItem* target : targets_) {
      const std::uint32_t uid = UidOf(*target);
      if (uid == 0 || !metaIndex_.count(uid)) ImapFail(imap_text::kTargetGone);
    }
    targetPos_ = 0;
    return BodyLoop();
  }
  uids_.clear();
  for (const Metadata& m : metadata_) {
    if (m.deleted || known_.count(IdentityOf(m.uid))) continue;
    if (m.size > largeLimit_ || !candidates_.empty()) uids_.push_back(m.uid);
  }
  uidPos_ = 0;
  metaPos_ = 0;
  if (uids_.empty()) return BodyLoop();
  NextHeaderBatch();
}

// ---- headers ----

void ImapSession::NextHeaderBatch() {
  if (uidPos_ >= uids_.size()) {
    if (lazy_) return Finish();
    return BodyLoop();
  }
  const size_t n = std::min(headerBatch_, uids_.size() - uidPos_);
  batch_.clear();
  batch_.insert(uids_.begin() + static_cast<std::ptrdiff_t>(uidPos_),
                uids_.begin() + static_cast<std::ptrdiff_t>(uidPos_ + n));
  headers_.clear();
  const std::string set = JoinUids(uids_.data() + uidPos_, n);
  uidPos_ += n;
  Command("UID FETCH " + set + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", kImapFetchHeaders);
}

void ImapSession::OnFetchComplete() {
  const std::string upper = UpperAscii(fetchText_);
  const std::int64_t uid = ItemNumber(upper, "UID ");
  const std::int64_t size = ItemNumber(upper, "RFC822.SIZE ");
  bool seen = false, deleted = false;
  ReadFlags(upper, seen, deleted);
  if (step_ == kImapFetchHeaders) {
    if (!literalInFetch_) return;
    if (uid < 0 || !batch_.count(static_cast<std::uint32_t>(uid)) || size < 0 ||
        headers_.count(static_cast<std::uint32_t>(uid)))
      ImapFail(imap_text::kHeaderResponse);
    return OnHeaderResponse(static_cast<std::uint32_t>(uid), size, seen, deleted);
  }
  if (!literalInFetch_) return;
  if (uid < 0) ImapFail(imap_text::kBodyUidMismatch);
  OnBodyResponse(static_cast<std::uint32_t>(uid), size);
}

void ImapSession::OnHeaderResponse(std::uint32_t uid, std::int64_t size, bool seen, bool deleted) {
  if (std::memchr(literal_.data(), '\0', literal_.size()) ||
      static_cast<std::int64_t>(literal_.size()) > size)
    ImapFail(imap_text::kHeaderData);
  HeaderRecord& record = headers_[uid];
  record.size = static_cast<std::uint32_t>(std::min<std::int64_t>(size, 0xFFFFFFFFll));
  record.seen = seen;
  record.deleted = deleted;
  record.header.swap(literal_);
  literal_.clear();
}

void ImapSession::StoreHeaderBatch() {
  if (!ReserveItems(*box_, box_->ItemCount() + static_cast<int>(headers_.size())))
    ImapFail(box_->ItemCount() + headers_.size() > static_cast<size_t>(kMaxBoxItems)
                 ? imap_text::kCacheFull
                 : imap_text::kCacheNoMemory);
  for (auto& [uid, record] : headers_) {
    const std::wstring identity = IdentityOf(uid);
    if (record.deleted || known_.count(identity)) continue;
    std::string text = std::move(record.header);
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) text += "\r\n";
    auto item = std::make_unique<MailItem>();
    ParseItemHeader(*item, text, record.size, false);
    item->Uidl = identity;
    if (HeaderHasMessageId(text) && record.size <= largeLimit_ && TryReadopt(*item, record.seen))
      continue;
    if (!lazy_ && record.size <= largeLimit_) continue;  // its body loop adds it
    item->ImapHeadersOnly = 1;
    item->Download = 0;
    item->Body = std::string();
    item->Status = item->Mark = record.seen ? kItemRead : kItemUnread;
    AddNewItem(std::move(item));
    if (!lazy_ && record.size > largeLimit_) largeUids_.insert(uid);
  }
  headers_.clear();
  box_->MailCnt = static_cast<int>(serverCount_);
  UpdateList();
  NextHeaderBatch();
}

bool ImapSession::TryReadopt(MailItem& fresh, bool seen) {
  if (!fresh.MessageId) return false;
  auto found = candidates_.find(*fresh.MessageId);
  if (found == candidates_.end() || found->second.size() != 1) return false;
  MailItem* candidate = found->second.front();
  if (!InBox(candidate) || !SameHeaders(*candidate, fresh)) return false;
  candidate->Uidl = fresh.Uidl;
  candidate->Status = candidate->Mark = seen ? kItemRead : kItemUnread;
  candidate->StoreCacheValid = 0;
  candidates_.erase(found);
  known_.insert(*fresh.Uidl);
  rebuildList_ = true;
  return true;
}

void ImapSession::AddNewItem(std::unique_ptr<MailItem> item) {
  if (box_->ItemCount() > kMaxBoxItems - 1) ImapFail(imap_text::kCacheFull);
  item->No = box_->ItemCount() + 1;
  item->New = 1;
  item->ImapNew = 1;
  item->ReceivedAt = Stamp();
  if (!firstAdded_) {
    firstAdded_ = true;
    if (!setup_.keepNewFlags)
      for (const ItemPtr& other : box_->Items)
        if (other) other->New = 0;
  }
  const std::wstring identity = *item->Uidl;
  if (!AppendItem(*box_, std::move(item))) ImapFail(imap_text::kCacheNoMemory);
  box_->NewMail = 1;
  known_.insert(identity);
  ++newItems_;
  ImapEvent event;
  event.kind = ImapEventKind::kNewMail;
  event.count = 1;
  event.item = box_->Items.back().get();
  Emit(std::move(event));
}

// ---- bodies ----

void ImapSession::BodyLoop() {
  if (mode_ == ImapMode::kReceive) return ReceiveBodyLoop();
  ExecuteBodyLoop();
}

// Bodies travel in batches: one UID FETCH for up to kBodyBatchCount messages of together
// at most kBodyBatchBytes, so that a folder of many small messages does not pay one round
// trip per message. A message for the large-message file travels alone.
void ImapSession::ReceiveBodyLoop() {
  std::vector<std::uint32_t> batch;
  std::uint64_t bytes = 0;
  for (; metaPos_ < metadata_.size(); ++metaPos_) {
    const Metadata& m = metadata_[metaPos_];
    if (m.deleted) continue;
    if (partialLimit_ == 0 && largeUids_.count(m.uid)) {
      if (!batch.empty()) break;
      ++metaPos_;
      return FetchBodies({m.uid}, {nullptr}, false, m.size);
    }
    if (m.size > largeLimit_ || known_.count(IdentityOf(m.uid))) continue;
    const std::uint64_t cost =
        partialLimit_ > 0 ? std::min<std::uint64_t>(m.size, partialLimit_) : m.size;
    if (!batch.empty() &&
        (batch.size() >= setup_.bodyBatchCount || bytes + cost > setup_.bodyBatchBytes))
      break;
    batch.push_back(m.uid);
    bytes += cost;
  }
  if (batch.empty()) return Finish();
  FetchBodies(batch, std::vector<MailItem*>(batch.size(), nullptr), partialLimit_ > 0, 0);
}

void ImapSession::ExecuteBodyLoop() {
  std::vector<std::uint32_t> batch;
  std::vector<MailItem*> batchTargets;
  std::uint64_t bytes = 0;
  bool partialBatch = false;
  while (targetPos_ < targets_.size()) {
    MailItem* target = targets_[targetPos_];
    if (!InBox(target)) ImapFail(imap_text::kChangedDuringReception);
    const std::uint32_t uid = UidOf(*target);
    auto meta = metaIndex_.find(uid);
    if (uid == 0 || meta == metaIndex_.end()) ImapFail(imap_text::kIdentityChanged);
    const Metadata& m = metadata_[meta->second];
    const bool single = target == setup_.singleItem;
    if (single || target->Mark == kItemReceiveMark) {
      const bool partial =
          single && setup_.singleAllowsPartial && partialLimit_ > 0 && m.size <= largeLimit_;
      const bool large = !partial && m.size > largeLimit_;
      const std::uint64_t cost = partial ? std::min<std::uint64_t>(m.size, partialLimit_) : m.size;
      const bool fits =
          batch.empty() ||
          (!large && !partial && !partialBatch && batch.size() < setup_.bodyBatchCount &&
           bytes + cost <= setup_.bodyBatchBytes &&
           std::find(batch.begin(), batch.end(), uid) == batch.end());
      if (!fits) break;
      ++targetPos_;
      batch.push_back(uid);
      batchTargets.push_back(target);
      bytes += cost;
      partialBatch = partial;
      if (large) return FetchBodies(batch, batchTargets, false, m.size);
      continue;
    }
    ++targetPos_;
    if (target->Mark == kItemDeleteMark) {
      deleteUids_.push_back(uid);
      deleteItems_.push_back(target);
    }
  }
  if (!batch.empty()) return FetchBodies(batch, batchTargets, partialBatch, 0);
  if (deleteUids_.empty()) return Finish();
  SendDeletions();
}

void ImapSession::FetchBodies(const std::vector<std::uint32_t>& uids,
                              const std::vector<MailItem*>& targets, bool partial,
                              std::uint32_t largeSize) {
  bodyBatch_.clear();
  for (size_t i = 0; i < uids.size(); ++i) bodyBatch_.push_back({uids[i], targets[i]});
  bodies_.clear();
  requestedUid_ = uids.front();
  partialRequested_ = partial;
  writer_.reset();
  if (largeSize != 0) writer_ = std::make_unique<LargeMailWriter>(setup_.dataFolder, largeSize);
  std::string command =
      "UID FETCH " + JoinUids(uids.data(), uids.size()) + " (UID RFC822.SIZE FLAGS BODY.PEEK[]";
  if (partial) command += "<0." + std::to_string(partialLimit_) + ">";
  Command(command + ")", kImapFetchBody);
}

bool ImapSession::InBodyBatch(std::uint32_t uid) const {
  for (const BodyRequest& request : bodyBatch_)
    if (request.uid == uid) return true;
  return false;
}

void ImapSession::OnBodyResponse(std::uint32_t uid, std::int64_t size) {
  if (!InBodyBatch(uid)) ImapFail(imap_text::kBodyUidMismatch);
  BodyResponse& body = bodies_[uid];
  if (body.received) ImapFail(imap_text::kDuplicateBody);
  body.received = true;
  body.uid = uid;
  body.size = size;
  body.bytes.swap(literal_);
  std::string().swap(literal_);
}

// The batch is stored once the server completed it: every requested body must have come, so
// that a failure leaves the cache as the batch found it.
void ImapSession::StoreBody() {
  for (const BodyRequest& request : bodyBatch_) {
    auto found = bodies_.find(request.uid);
    if (found == bodies_.end() || !found->second.received) ImapFail(imap_text::kNoBody);
  }
  if (writer_) {
    StoreLargeBody();
  } else {
    for (const BodyRequest& request : bodyBatch_) {
      StoreOneBody(request.uid, request.target, bodies_[request.uid].bytes);
      RecycleBuffer(std::move(bodies_[request.uid].bytes));
    }
  }
  bodyBatch_.clear();
  bodies_.clear();
  BodyLoop();
}

void ImapSession::TakeSpareBuffer(size_t size) {
  for (size_t i = spare_.size(); i-- > 0;) {
    if (spare_[i].capacity() < size) continue;
    spareBytes_ -= spare_[i].capacity();
    literal_.swap(spare_[i]);
    spare_[i].swap(spare_.back());
    spare_.pop_back();
    return;
  }
}

void ImapSession::RecycleBuffer(std::string&& buffer) {
  std::string taken = std::move(buffer);
  if (taken.capacity() == 0 || spareBytes_ + taken.capacity() > setup_.bodyBatchBytes) return;
  taken.clear();
  spareBytes_ += taken.capacity();
  spare_.push_back(std::move(taken));
}

void ImapSession::StoreLargeBody() {
  const BodyRequest request = bodyBatch_.front();
  const BodyResponse& body = bodies_[request.uid];
  MailItem* target = request.target;
  auto meta = metaIndex_.find(request.uid);
  const bool targetOk = !target || (InBox(target) && UidOf(*target) == request.uid);
  if (meta == metaIndex_.end() || !targetOk ||
      static_cast<std::int64_t>(metadata_[meta->second].size) != body.size ||
      writer_->Written() != metadata_[meta->second].size || !writer_->IsOpen())
    ImapFail(imap_text::kLargeIdentity);
  writer_->Commit();
  ImapEvent saved;
  saved.kind = ImapEventKind::kLargeSaved;
  saved.text = writer_->FinalPath();
  writer_.reset();
  Emit(std::move(saved));
  if (target) {
    if (target->Mark == kItemReceiveMark) target->Mark = target->Status;
    if (target == setup_.singleItem) singleFetched_ = true;
    ImapEvent event;
    event.kind = ImapEventKind::kItemUpdated;
    event.item = target;
    Emit(std::move(event));
  }
  ++received_;
}

void ImapSession::StoreOneBody(std::uint32_t uid, MailItem* target, const std::string& bytes) {
  if (std::memchr(bytes.data(), '\0', bytes.size())) ImapFail(imap_text::kBodyNul);
  auto meta = metaIndex_.find(uid);
  if (meta == metaIndex_.end()) ImapFail(imap_text::kMessageDisappeared);
  const Metadata& m = metadata_[meta->second];
  if (bytes.size() > m.size || (!partialRequested_ && bytes.size() != m.size))
    ImapFail(imap_text::kLengthMismatch);

  auto item = std::make_unique<MailItem>();
  // The stored form is dot-stuffed; most messages have no line to stuff and need no copy.
  const bool stuff = !bytes.empty() && (bytes[0] == '.' || bytes.find("\n.") != std::string::npos);
  const std::string stuffed = stuff ? ApplyDotStuffing(bytes) : std::string();
  ParseItemHeader(*item, stuff ? std::string_view(stuffed) : std::string_view(bytes), m.size,
                  false);
  if (!item->Body) ImapFail(imap_text::kMessageDecode);
  item->Uidl = IdentityOf(m.uid);
  item->Download = !partialRequested_ || bytes.size() == m.size ? 1 : 0;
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
    if (target == setup_.singleItem) singleFetched_ = true;
    ++received_;
    ImapEvent event;
    event.kind = ImapEventKind::kItemUpdated;
    event.item = target;
    Emit(std::move(event));
    return;
  }
  AddNewItem(std::move(item));
  if (newItems_ % kListRefreshEvery == 0) UpdateList();
}

// ---- deletion ----

void ImapSession::SendDeletions() {
  if (!uidExpunge_) ImapFail(imap_text::kNoUidPlus);
  Command("UID STORE " + JoinUids(deleteUids_.data(), deleteUids_.size()) +
              " +FLAGS.SILENT (\\Deleted)",
          kImapStoreDeleted);
}

void ImapSession::AfterExpunge() {
  ImapEvent close;
  close.kind = ImapEventKind::kCloseViewer;
  Emit(std::move(close));
  ImapEvent removing;
  removing.kind = ImapEventKind::kItemsRemoving;
  removing.items.assign(deleteItems_.begin(), deleteItems_.end());
  Emit(std::move(removing));
  const std::set<const MailItem*> gone(deleteItems_.begin(), deleteItems_.end());
  int removed = 0;
  for (ItemPtr& slot : box_->Items) {
    if (slot && gone.count(slot.get())) {
      FreeItems(&slot, 1);
      ++removed;
    }
  }
  CompactItems(*box_);
  box_->MailCnt = std::max(0, box_->MailCnt - removed);
  deleted_ += removed;
  deleteItems_.clear();
  rebuildList_ = true;
  UpdateList();
  Logout();
}

// ---- the end of a run ----

void ImapSession::Finish() {
  if (mode_ == ImapMode::kReceive) box_->MailCnt = static_cast<int>(serverCount_);
  PruneVanished();
  UpdateList();
  Logout();
}

void ImapSession::PruneVanished() {
  // Cached mail of this folder whose message the server no longer holds (expunged by
  // another client, or of an earlier mailbox generation and not taken over) leaves the
  // cache; otherwise it would stay listed for ever and fail when opened.
  if (mode_ != ImapMode::kReceive || !pruneListed_) return;
  const std::wstring prefix(identity_.begin(), identity_.end());
  std::vector<const MailItem*> gone;
  for (const ItemPtr& slot : box_->Items) {
    if (!slot || !slot->Uidl || slot->EditWindow) continue;
    if (slot->Uidl->compare(0, prefix.size(), prefix) != 0) continue;
    const std::uint32_t uid = UidOf(*slot);
    if (uid == 0) {
      gone.push_back(slot.get());  // another generation
      continue;
    }
    if (uid < pruneFrom_) continue;
    if (!std::binary_search(serverUids_.begin(), serverUids_.end(), uid))
      gone.push_back(slot.get());
  }
  if (gone.empty()) return;
  ImapEvent removing;
  removing.kind = ImapEventKind::kItemsRemoving;
  removing.items = gone;
  Emit(std::move(removing));
  const std::set<const MailItem*> set(gone.begin(), gone.end());
  for (ItemPtr& slot : box_->Items)
    if (slot && set.count(slot.get())) FreeItems(&slot, 1);
  CompactItems(*box_);
  removedVanished_ += static_cast<int>(gone.size());
  rebuildList_ = true;
}

void ImapSession::UpdateList() {
  ImapEvent event;
  event.kind = ImapEventKind::kListUpdate;
  if (incrementalStart_ >= 0 && !rebuildList_) {
    event.count = incrementalStart_;
    incrementalStart_ = box_->ItemCount();
  } else {
    event.count = -1;
  }
  Emit(std::move(event));
}

void ImapSession::Logout() {
  if (fastCheck_ && uidNext_ != 0) {
    ImapFastCheckState state;
    state.fileName = setup_.fastCheckFile;
    state.key = fastKey_;
    state.uidValidity = uidValidity_;
    state.uidNext = uidNext_;
    state.count = serverCount_;
    pendingFast_ = std::move(state);
  }
  Command("LOGOUT", kImapLogout);
}

}  // namespace velmo
