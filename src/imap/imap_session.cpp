#include "imap/imap_session.h"

#include <new>

#include "base/secure_wipe.h"
#include "imap/imap_identity.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "mime/codepage.h"
#include "oauth/google_token.h"
#include "store/maildir.h"
#include "store/uid_next.h"

namespace velmo {
namespace {

ImapResponseLimits ReaderLimits() {
  ImapResponseLimits limits;
  limits.maxText = kImapMaxFetchText;
  // Literal sizes are judged by the session, which knows what it asked for.
  limits.maxLiteral = ~std::uint64_t{0};
  return limits;
}

// A name as the log may show it: control bytes become '?'.
std::wstring Printable(std::string_view raw) {
  std::string text(raw);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return FromUtf8(text);
}

void CopyError(const char* message, std::wstring& error) {
  error = FromUtf8(message);
  if (error.size() > kImapMaxErrorText) error.resize(kImapMaxErrorText);
}

}  // namespace

ImapSession::~ImapSession() { Reset(); }

void ImapSession::Begin(ImapMode mode, const ImapSessionSetup& setup) {
  Reset();
  begun_ = true;
  mode_ = mode;
  setup_ = setup;
}

void ImapSession::Reset() {
  writer_.reset();  // deletes a half-written file
  framer_.Reset();
  begun_ = bound_ = false;
  boundBox_ = nullptr;
  boundHost_ = nullptr;
  box_ = nullptr;
  host_ = nullptr;
  step_ = kImapGreeting;
  tagCounter_ = 0;
  tag_.clear();
  uidExpunge_ = preauthenticated_ = oauth_ = false;
  reader_ = ImapResponseReader(ReaderLimits());
  literalInFetch_ = listLiteral_ = false;
  untagged_ = 0;
  untaggedCap_ = kImapUntaggedAllowance;
  std::vector<ListEntry>().swap(listEntries_);
  uidValidity_ = uidNext_ = 0;
  std::vector<std::uint32_t>().swap(uids_);
  uidPos_ = 0;
  serverCount_ = 0;
  std::vector<Metadata>().swap(metadata_);
  metaIndex_.clear();
  headers_.clear();
  batch_.clear();
  known_.clear();
  candidates_.clear();
  targets_.clear();
  targetPos_ = 0;
  deleteUids_.clear();
  deleteItems_.clear();
  largeUids_.clear();
  lowerBound_ = previousCount_ = 0;
  runStamp_ = 0;
  metaPos_ = 0;
  requestedUid_ = 0;
  partialRequested_ = false;
  bodyBatch_.clear();
  batchBudget_ = batchTaken_ = 0;
  bodies_.clear();
  spare_.clear();
  spareBytes_ = 0;
  firstAdded_ = rebuildList_ = false;
  std::vector<std::uint32_t>().swap(serverUids_);
  pruneListed_ = fullListing_ = false;
  // What the run achieved stays readable until the next Begin.
  if (setup_.lastEnteredPassword) setup_.lastEnteredPassword = nullptr;
  setup_.singleItem = nullptr;
}

int ImapReceiveData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown) {
  return session.HandleData(ImapMode::kReceive, host, std::string_view(bytes, length), error, box,
                            boxIsShown);
}

int ImapExecuteData(ImapSession& session, ImapHost& host, const char* bytes, size_t length,
                    std::wstring& error, MailBox& box, bool boxIsShown) {
  return session.HandleData(ImapMode::kExecute, host, std::string_view(bytes, length), error, box,
                            boxIsShown);
}

int ImapSession::HandleData(ImapMode mode, ImapHost& host, std::string_view block,
                            std::wstring& error, MailBox& box, bool shown) {
  try {
    if (!begun_) ImapFail(imap_text::kReceiveFailed);
    if (!bound_) {
      boundHost_ = &host;
      Bind(box);
    }
    if (!BindingHolds(box, host, mode)) ImapFail(imap_text::kBindingChanged);
    box_ = &box;
    host_ = &host;
    shown_ = shown;
    framer_.Feed(block, *this);
    return 1;
  } catch (const ImapFailure& failure) {
    CopyError(failure.message, error);
  } catch (const std::bad_alloc&) {
    CopyError(imap_text::kReceiveFailed, error);
  } catch (...) {
    CopyError(imap_text::kReceiveFailed, error);
  }
  writer_.reset();
  return 0;
}

void ImapSession::Bind(MailBox& box) {
  boundBox_ = &box;
  port_ = box.Port;
  server_ = box.Server ? *box.Server : std::wstring();
  user_ = box.User ? *box.User : std::wstring();
  folder_ = ShownImapFolder(box);
  identity_ = ImapIdentityFor(box, folder_);
  bound_ = true;

  const ImapOptions& o = setup_.options;
  int partialKB = o.ImapPartialKB;
  if (partialKB > 65536) partialKB = 32;
  if (partialKB < 0) partialKB = 0;
  partialLimit_ = static_cast<std::uint64_t>(partialKB) * 1024;
  headerBatch_ = o.ImapHeaderBatch >= 1 && o.ImapHeaderBatch <= 200
                     ? static_cast<size_t>(o.ImapHeaderBatch)
                     : 50;
  lazy_ = mode_ == ImapMode::kReceive && o.ImapLazyBody != 0;
  listWanted_ = setup_.catalogRefresh;
  fastCheck_ = mode_ == ImapMode::kReceive && !setup_.fastCheckFile.empty();
  if (fastCheck_) {
    fastKey_ = identity_ + ImapUtf8(box.ReceiveCacheId) + ":" + ImapUtf8(setup_.mailboxStore) +
               ":" + std::to_string(box.ImapDays);
    if (fastKey_.size() >= 256) fastCheck_ = false;
  }
  incrementalStart_ = setup_.incrementalList ? box.ItemCount() : -1;
  pendingFast_.reset();
  singleFetched_ = false;
  received_ = deleted_ = newItems_ = removedVanished_ = 0;
  protocolState_ = 0;
  largeLimit_ = setup_.maxBodyLiteral;
}

bool ImapSession::BindingHolds(const MailBox& box, ImapHost& host, ImapMode mode) const {
  return &box == boundBox_ && &host == boundHost_ && mode == mode_ && box.Port == port_ &&
         (box.Server ? *box.Server : std::wstring()) == server_ &&
         (box.User ? *box.User : std::wstring()) == user_ && ShownImapFolder(box) == folder_;
}

size_t ImapSession::LiteralCapacity() const { return reader_.LiteralCapacity(); }

// ---- responses ----

void ImapSession::OnLiteralBytes(std::string_view bytes) {
  if (writer_ && writer_->IsOpen()) {
    writer_->Write(bytes);
    return;
  }
  Handle(reader_.AddLiteralBytes(bytes));
}

void ImapSession::OnLine(std::string_view line) {
  const bool continued = reader_.State() == ImapRead::kNeedLine;
  if (!continued && step_ == kImapLogin && oauth_ && StartsWith(line, "+")) {
    // The token was refused: an empty answer lets the server finish with NO.
    if (!host_->Send("\r\n")) ImapFail(imap_text::kOAuthFinish);
    return;
  }
  if (continued && listLiteral_ && !line.empty()) ImapFail(imap_text::kListLiteralFraming);
  listLiteral_ = false;
  const ImapRead state = reader_.AddLine(line);
  // A line that ends like a literal announcement and was read as none would leave the
  // server's literal bytes to be read as lines.
  if (state != ImapRead::kLiteral && !line.empty() && line.back() == '}')
    ImapFail(step_ == kImapList ? imap_text::kListLiteral : imap_text::kBadLiteral);
  Handle(state);
}

void ImapSession::Handle(ImapRead state) {
  switch (state) {
    case ImapRead::kFailed:
      return OnUnreadable();
    case ImapRead::kLiteral:
      return OnLiteralAnnounced();
    case ImapRead::kDone:
      return OnResponse(reader_.Response());
    default:
      return;
  }
}

// Untagged responses that no step reads may hold anything; those that one reads, and the
// completion of the command, must be understood.
void ImapSession::OnUnreadable() {
  const ImapResponse& r = reader_.Response();
  if (step_ == kImapGreeting) ImapFail(imap_text::kBadGreeting);
  if (r.kind == ImapResponseKind::kTagged && r.tag == tag_) ImapFail(imap_text::kRejected);
  const bool read = r.name == "BYE" || (step_ == kImapList && r.name == "LIST") ||
                    (step_ == kImapSearch && r.name == "SEARCH") ||
                    (step_ >= kImapFetchMetadata && step_ <= kImapFetchBody && r.name == "FETCH");
  if (r.kind == ImapResponseKind::kUntagged && !read) return;
  if (r.name == "FETCH" && reader_.Error() == imap_text::kResponseTooLong)
    ImapFail(imap_text::kFetchTooLong);
  ImapFail(reader_.Error());
}

void ImapSession::OnResponse(ImapResponse& r) {
  const bool literalSeen = literalInFetch_;
  literalInFetch_ = false;
  if (step_ == kImapGreeting) return OnGreeting(r);
  if (r.kind == ImapResponseKind::kUntagged && ++untagged_ > untaggedCap_)
    ImapFail(imap_text::kTimedOut);
  if (r.kind == ImapResponseKind::kContinuation) return;
  if (r.kind == ImapResponseKind::kUntagged) {
    if (r.name == "BYE") {
      if (step_ == kImapLogout) return;
      ImapFail(imap_text::kServerBye);
    }
    if (r.name == "CAPABILITY" && (HasAtom(r.values, "UIDPLUS") || HasAtom(r.values, "IMAP4rev2")))
      uidExpunge_ = true;
  }
  if (step_ == kImapSelect && r.IsStatus()) OnSelectCode(r);
  if (r.kind == ImapResponseKind::kTagged) {
    if (r.tag == tag_) OnTagged(r.name);
    return;
  }
  if (step_ == kImapList && r.name == "LIST") return OnListResponse(r);
  if (step_ == kImapSearch && r.name == "SEARCH") return OnSearch(r);
  if (r.name != "FETCH" || !r.number) return;
  if (step_ == kImapFetchMetadata) return OnMetadata(r);
  if ((step_ == kImapFetchHeaders || step_ == kImapFetchBody) && literalSeen) OnFetchComplete(r);
}

void ImapSession::OnGreeting(const ImapResponse& r) {
  if (r.kind != ImapResponseKind::kUntagged || (r.name != "OK" && r.name != "PREAUTH"))
    ImapFail(imap_text::kBadGreeting);
  preauthenticated_ = r.name == "PREAUTH";
  Command("CAPABILITY", kImapCapability);
}

void ImapSession::OnSelectCode(const ImapResponse& r) {
  if (r.code != "UIDVALIDITY" && r.code != "UIDNEXT") return;
  if (r.codeValues.empty() || r.codeValues[0].kind != ImapValueKind::kNumber ||
      !r.codeValues[0].Number32())
    ImapFail(imap_text::kNumberRange);
  const std::uint32_t value = *r.codeValues[0].Number32();
  if (r.code == "UIDNEXT") {
    uidNext_ = value;
    return;
  }
  if (uidValidity_ != 0 && value != uidValidity_) ImapFail(imap_text::kGenerationChanged);
  uidValidity_ = value;
}

void ImapSession::OnListResponse(const ImapResponse& r) {
  std::optional<ListEntry> entry = ListEntryOf(r);
  if (!entry) {
    const ImapValue& name = r.values[2];
    Status(FromUtf8(imap_text::kListNameSkipped) + L" " + Printable(name.text));
    return;
  }
  if (listEntries_.size() >= kMaxListEntries) ImapFail(imap_text::kTooManyFolders);
  listEntries_.push_back(std::move(*entry));
}

void ImapSession::OnLiteralAnnounced() {
  const ImapResponse& r = reader_.Response();
  const std::uint64_t size = reader_.LiteralSize();
  if (step_ == kImapList && r.kind == ImapResponseKind::kUntagged && r.name == "LIST") {
    if (size < 1 || size > kMaxMailboxNameBytes) ImapFail(imap_text::kListLiteralSize);
    listLiteral_ = true;
    framer_.ExpectLiteral(size);
    return Handle(reader_.AcceptLiteral());
  }
  const bool fetch = (step_ == kImapFetchHeaders || step_ == kImapFetchBody) &&
                     r.kind == ImapResponseKind::kUntagged && r.name == "FETCH" && r.number;
  if (!fetch || literalInFetch_) ImapFail(imap_text::kBadLiteral);
  OnFetchLiteralAnnounced(size);
}

void ImapSession::OnFetchLiteralAnnounced(std::uint64_t size) {
  const ImapValue* owner = reader_.LiteralOwner();
  const bool header = step_ == kImapFetchHeaders;
  const bool wanted =
      owner && (header ? owner->IsAtom("BODY[HEADER]")
                       : owner->IsAtom("BODY[]") || StartsWithNoCase(owner->text, "BODY[]<"));
  std::uint64_t limit = kImapMaxHeaderLiteral;
  if (!header) {
    const ImapValue* uid = reader_.Response().FetchItem("UID");
    const std::optional<std::uint32_t> known = uid ? uid->Number32() : std::nullopt;
    limit = writer_ ? writer_->ExpectedSize() : BodyLiteralLimit(known ? *known : 0);
  }
  if (!wanted || size > limit) ImapFail(imap_text::kBadLiteral);
  if (!header && partialRequested_ && size > partialLimit_) ImapFail(imap_text::kPartialIgnored);
  literalInFetch_ = true;
  if (writer_ && !header) {
    if (size != writer_->ExpectedSize()) ImapFail(imap_text::kLargeLengthMismatch);
    writer_->Open(IdentityOf(requestedUid_));
    framer_.ExpectLiteral(size);
    return Handle(reader_.SkipLiteral());
  }
  std::string buffer;
  if (!header) {
    batchTaken_ += size;
    buffer = TakeSpareBuffer(static_cast<size_t>(size));
  }
  framer_.ExpectLiteral(size);
  Handle(reader_.AcceptLiteral(std::move(buffer)));
}

void ImapSession::OnTagged(const std::string& status) {
  if (step_ == kImapList && setup_.catalogRefresh && (status == "NO" || status == "BAD")) {
    listEntries_.clear();
    return SendSelect();
  }
  if (status != "OK") ImapFail(imap_text::kRejected);
  Advance();
}

void ImapSession::Advance() {
  switch (step_) {
    case kImapCapability:
      if (preauthenticated_) return AfterLogin();
      return Login();
    case kImapLogin:
      return AfterLogin();
    case kImapList:
      if (setup_.catalogRefresh && CurrentImapCatalog().UpdateFromList(*box_, listEntries_)) {
        ImapEvent event;
        event.kind = ImapEventKind::kCatalogChanged;
        Emit(std::move(event));
      }
      listEntries_.clear();
      return SendSelect();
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
    case kImapStoreDeleted: {
      std::string command = "UID EXPUNGE ";
      for (size_t i = 0; i < deleteUids_.size(); ++i) {
        if (i) command.push_back(',');
        command.append(std::to_string(deleteUids_[i]));
      }
      return Command(command, kImapExpunge, {}, deleteUids_.size());
    }
    case kImapExpunge:
      return AfterExpunge();
    case kImapLogout:
      return;
    default:
      ImapFail(imap_text::kUnexpected);
  }
}

void ImapSession::AfterLogin() {
  if (listWanted_) return Command("LIST \"\" \"*\"", kImapList, {}, kMaxListEntries);
  SendSelect();
}

void ImapSession::SendSelect() {
  uidValidity_ = uidNext_ = 0;
  Command("SELECT " + ImapQuote(EncodeMailboxName(folder_)), kImapSelect);
}

void ImapSession::Login() {
  if (box_->GoogleOAuth == 1) {
    oauth_ = true;
    const bool hostOk = lstrcmpiW(server_.c_str(), setup_.gmailImapHost.c_str()) == 0;
    std::string token;
    const bool built = ImapTlsAllowed(*box_) && hostOk &&
                       (setup_.xoauth2 ? setup_.xoauth2(user_, token) : BuildXoauth2(user_, token));
    if (!built || token.empty()) {
      WipeString(token);
      ImapFail(imap_text::kOAuthUnavailable);
    }
    std::string command;
    command.reserve(token.size() + 32);
    command.append("AUTHENTICATE XOAUTH2 ").append(token);
    WipeString(token);
    try {
      Command(command, kImapLogin, L"AUTHENTICATE XOAUTH2 ****");
    } catch (...) {
      WipeString(command);
      throw;
    }
    WipeString(command);
    return;
  }
  std::wstring_view password = box_->Pass.view();
  if (password.empty()) password = box_->TmpPass.view();
  if (password.empty() && setup_.lastEnteredPassword) password = setup_.lastEnteredPassword->view();
  if (password.empty()) ImapFail(imap_text::kPasswordRequired);
  const std::string user = ImapQuote(ImapUtf8(user_));
  std::string secret = ImapUtf8(password);
  std::string command;
  try {
    std::string quoted = ImapQuote(secret);
    WipeString(secret);
    command.reserve(user.size() + quoted.size() + 8);
    command.append("LOGIN ").append(user).append(" ").append(quoted);
    WipeString(quoted);
    Command(command, kImapLogin, L"LOGIN " + FromUtf8(user) + L" ****");
  } catch (...) {
    WipeString(secret);
    WipeString(command);
    throw;
  }
  WipeString(command);
}

void ImapSession::Command(const std::string& text, int step, std::wstring_view shownAs,
                          size_t expected) {
  untagged_ = 0;
  untaggedCap_ = expected + kImapUntaggedAllowance;
  ++tagCounter_;
  tag_ = std::string(1, 'N');
  tag_.append(std::to_string(tagCounter_));
  std::string line;
  line.reserve(tag_.size() + text.size() + 3);
  line.append(tag_).append(" ").append(text).append("\r\n");
  step_ = step;
  protocolState_ = 100 + step;
  if (step == kImapLogout) protocolState_ = -1;
  Status(shownAs.empty() ? FromUtf8(tag_ + " " + text)
                         : FromUtf8(tag_ + " ") + std::wstring(shownAs));
  const bool sent = host_->Send(line);
  WipeString(line);
  if (!sent) ImapFail(imap_text::kCannotSend);
}

void ImapSession::Status(std::wstring text) {
  ImapEvent event;
  event.kind = ImapEventKind::kStatus;
  event.text = std::move(text);
  Emit(std::move(event));
}

void ImapSession::Emit(ImapEvent&& event) {
  event.shown = shown_;
  host_->OnEvent(event);
}

bool ImapSaveFastCheckState(const std::optional<ImapFastCheckState>& pending, bool success) {
  if (!success || !pending) return true;
  return WriteUidNext(pending->fileName, pending->key, pending->uidValidity, pending->uidNext,
                      pending->count);
}

}  // namespace velmo
