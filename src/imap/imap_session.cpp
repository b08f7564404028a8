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

// "* " + number + " FETCH (".
bool IsFetchStart(std::string_view upper) {
  if (!StartsWith(upper, "* ")) return false;
  size_t pos = 2;
  while (pos < upper.size() && upper[pos] >= '0' && upper[pos] <= '9') ++pos;
  return pos > 2 && upper.substr(pos, 8) == " FETCH (";
}

// The number between the last "{" and the final "}"; raises the given failure when absent.
std::uint64_t LiteralSize(std::string_view line, const char* noBrace, const char* badSize) {
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos) ImapFail(noBrace);
  const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.empty() || digits.size() > 19) ImapFail(badSize);
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') ImapFail(badSize);
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

bool IsStatusOk(std::string_view status) { return status == "OK" || StartsWith(status, "OK "); }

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
  std::string().swap(literal_);
  std::string().swap(fetchText_);
  insideFetch_ = literalInFetch_ = literalSeen_ = bodyReceived_ = false;
  listHeld_.clear();
  listLiteralActive_ = listAwaitEmpty_ = false;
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
  bodies_.clear();
  spare_.clear();
  spareBytes_ = 0;
  firstAdded_ = rebuildList_ = false;
  std::vector<std::uint32_t>().swap(serverUids_);
  pruneListed_ = false;
  pruneFrom_ = 0;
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

// ---- lines ----

void ImapSession::OnLiteralBytes(std::string_view bytes) {
  if (writer_ && writer_->IsOpen()) {
    writer_->Write(bytes);
    return;
  }
  literal_.append(bytes);
}

void ImapSession::OnLine(std::string_view line) {
  const std::string upper = UpperAscii(line);

  if (listAwaitEmpty_) {
    // The LIST name came as a literal; its line must end right after it.
    listAwaitEmpty_ = false;
    if (!line.empty()) ImapFail(imap_text::kListLiteralFraming);
    if (listEntries_.size() >= kMaxListEntries) ImapFail(imap_text::kTooManyFolders);
    listEntries_.push_back(ParseListLine(listHeld_, &literal_));
    listHeld_.clear();
    literal_.clear();
    return;
  }
  if (step_ == kImapLogin && oauth_ && StartsWith(line, "+")) {
    // The token was refused: an empty answer lets the server finish with NO.
    if (!host_->Send("\r\n")) ImapFail(imap_text::kOAuthFinish);
    return;
  }
  if (step_ == kImapGreeting) return OnGreeting(upper);
  if (upper == "* BYE" || StartsWith(upper, "* BYE ")) {
    if (step_ == kImapLogout) return;
    ImapFail(imap_text::kServerBye);
  }
  if (StartsWith(upper, "* CAPABILITY ")) OnCapabilityLine(upper);
  if (step_ == kImapSelect) OnSelectLine(upper);
  if (step_ == kImapList && StartsWith(upper, "* LIST ")) return OnListLine(line, upper);
  const bool fetchStart = IsFetchStart(upper);
  if (step_ == kImapSearch && (upper == "* SEARCH" || StartsWith(upper, "* SEARCH ")))
    return OnSearchLine(upper);
  if (step_ == kImapFetchMetadata && fetchStart) return OnMetadataLine(upper);
  if (step_ == kImapFetchHeaders || step_ == kImapFetchBody) {
    if (fetchStart || insideFetch_) {
      OnFetchPart(line, upper, fetchStart);
      return;
    }
  }
  if (!line.empty() && line.back() == '}') ImapFail(imap_text::kBadLiteral);
  if (StartsWith(line, tag_) && line.size() > tag_.size() && line[tag_.size()] == ' ' &&
      !tag_.empty())
    return OnTagged(std::string_view(upper).substr(tag_.size() + 1));
}

void ImapSession::OnGreeting(std::string_view upper) {
  if (!(StartsWith(upper, "* OK ") || upper == "* OK" || StartsWith(upper, "* PREAUTH ")))
    ImapFail(imap_text::kBadGreeting);
  preauthenticated_ = StartsWith(upper, "* PREAUTH");
  Command("CAPABILITY", kImapCapability);
}

void ImapSession::OnCapabilityLine(std::string_view upper) {
  const std::string list = PadWithSpaces(upper.substr(13));
  if (list.find(" UIDPLUS ") != std::string::npos || list.find(" IMAP4REV2 ") != std::string::npos)
    uidExpunge_ = true;
}

void ImapSession::OnSelectLine(std::string_view upper) {
  size_t at = upper.find("[UIDVALIDITY ");
  if (at != std::string_view::npos) {
    size_t pos = at + 13;
    const std::uint32_t value = ParseImapNumber(upper, pos);
    if (uidValidity_ != 0 && value != uidValidity_) ImapFail(imap_text::kGenerationChanged);
    uidValidity_ = value;
  }
  at = upper.find("[UIDNEXT ");
  if (at != std::string_view::npos) {
    size_t pos = at + 9;
    uidNext_ = ParseImapNumber(upper, pos);
  }
}

void ImapSession::OnListLine(std::string_view line, std::string_view upper) {
  (void)upper;
  if (!line.empty() && line.back() == '}') {
    const std::uint64_t n = LiteralSize(line, imap_text::kListLiteral, imap_text::kListLiteralSize);
    if (n < 1 || n > kMaxMailboxNameBytes) ImapFail(imap_text::kListLiteralSize);
    listHeld_.assign(line);
    literal_.clear();
    literal_.reserve(static_cast<size_t>(n));
    listLiteralActive_ = true;
    listAwaitEmpty_ = true;
    framer_.ExpectLiteral(n);
    return;
  }
  if (listEntries_.size() >= kMaxListEntries) ImapFail(imap_text::kTooManyFolders);
  listEntries_.push_back(ParseListLine(line, nullptr));
}

void ImapSession::OnFetchPart(std::string_view line, std::string_view upper, bool fetchStart) {
  if (fetchStart) {
    if (insideFetch_) ImapFail(imap_text::kNestedFetch);
    if (line.size() > kImapMaxFetchText) ImapFail(imap_text::kFetchTooLong);
    insideFetch_ = true;
    literalInFetch_ = false;
    literal_.clear();
    fetchText_.assign(line);
  } else {
    if (line.size() > kImapMaxFetchText || fetchText_.size() + 1 + line.size() > kImapMaxFetchText)
      ImapFail(imap_text::kFetchTooLong);
    fetchText_ += ' ';
    fetchText_.append(line);
  }
  (void)upper;
  if (!line.empty() && line.back() == '}') return OnLiteralAnnounced(line);
  if (!line.empty() && line.back() == ')') {
    OnFetchComplete();
    insideFetch_ = false;
  }
}

void ImapSession::OnLiteralAnnounced(std::string_view line) {
  const std::uint64_t size = LiteralSize(line, imap_text::kBadLiteral, imap_text::kBadLiteral);
  const std::string upperText = UpperAscii(fetchText_);
  const bool wanted = step_ == kImapFetchHeaders
                          ? upperText.find("BODY[HEADER]") != std::string::npos
                          : upperText.find("BODY[]") != std::string::npos;
  std::uint64_t limit = step_ == kImapFetchHeaders ? kImapMaxHeaderLiteral : setup_.maxBodyLiteral;
  if (writer_ && step_ == kImapFetchBody) limit = writer_->ExpectedSize();
  if (!insideFetch_ || literalInFetch_ || !wanted || size > limit) ImapFail(imap_text::kBadLiteral);
  if (step_ == kImapFetchBody && partialRequested_ && size > partialLimit_)
    ImapFail(imap_text::kPartialIgnored);
  literalSeen_ = literalInFetch_ = true;
  literal_.clear();
  if (writer_ && step_ == kImapFetchBody) {
    if (size != writer_->ExpectedSize()) ImapFail(imap_text::kLargeLengthMismatch);
    writer_->Open(IdentityOf(requestedUid_));
  } else {
    if (step_ == kImapFetchBody) TakeSpareBuffer(static_cast<size_t>(size));
    literal_.reserve(static_cast<size_t>(size));
  }
  framer_.ExpectLiteral(size);
}

void ImapSession::OnTagged(std::string_view status) {
  if (step_ == kImapList && setup_.catalogRefresh &&
      (StartsWith(status, "NO ") || StartsWith(status, "BAD "))) {
    listEntries_.clear();
    return SendSelect();
  }
  if (!IsStatusOk(status)) ImapFail(imap_text::kRejected);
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
      return Command(command, kImapExpunge);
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
  if (listWanted_) return Command("LIST \"\" \"*\"", kImapList);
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

void ImapSession::Command(const std::string& text, int step, std::wstring_view shownAs) {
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
