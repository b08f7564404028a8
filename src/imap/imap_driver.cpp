#include "imap/imap_driver.h"

#include <windows.h>

#include "base/secure_wipe.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "mime/codepage.h"
#include "oauth/google_token.h"

namespace velmo {
namespace {

ImapResponseLimits ReaderLimits() {
  ImapResponseLimits limits;
  limits.maxText = kImapMaxFetchText;
  // Literal sizes are judged here and by the client, which know what was asked for.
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

std::string JoinUids(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (size_t i = 0; i < uids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(uids[i]);
  }
  return out;
}

}  // namespace

ImapDriver::ImapDriver() : reader_(ReaderLimits()) {}

void ImapDriver::Begin(ImapLogin login) {
  Reset();
  login_ = std::move(login);
}

void ImapDriver::Reset() {
  framer_.Reset();
  reader_ = ImapResponseReader(ReaderLimits());
  login_ = ImapLogin();
  client_ = nullptr;
  step_ = kImapGreeting;
  protocolState_ = 0;
  tagCounter_ = 0;
  tag_.clear();
  uidExpunge_ = preauthenticated_ = oauth_ = false;
  literalInFetch_ = literalToFile_ = listLiteral_ = false;
  partialBytes_ = 0;
  untagged_ = 0;
  untaggedCap_ = kImapUntaggedAllowance;
  std::vector<ListEntry>().swap(listEntries_);
  uidValidity_ = uidNext_ = 0;
}

void ImapDriver::Feed(std::string_view block, ImapDriverClient& client) {
  client_ = &client;
  framer_.Feed(block, *this);
}

// ---- responses ----

void ImapDriver::OnLiteralBytes(std::string_view bytes) {
  if (literalToFile_) {
    client_->OnFileBytes(bytes);
    if (framer_.Outstanding() == 0) literalToFile_ = false;
    return;
  }
  Handle(reader_.AddLiteralBytes(bytes));
}

void ImapDriver::OnLine(std::string_view line) {
  const bool continued = reader_.State() == ImapRead::kNeedLine;
  if (!continued && step_ == kImapLogin && oauth_ && StartsWith(line, "+")) {
    // The token was refused: an empty answer lets the server finish with NO.
    if (!client_->Send("\r\n")) ImapFail(imap_text::kOAuthFinish);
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

void ImapDriver::Handle(ImapRead state) {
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
void ImapDriver::OnUnreadable() {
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

void ImapDriver::OnResponse(ImapResponse& r) {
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
  if (step_ == kImapSearch && r.name == "SEARCH") return client_->OnData(step_, r);
  if (r.name != "FETCH" || !r.number) return;
  // Headers and bodies come as literals; a FETCH without one is unsolicited news.
  if (step_ == kImapFetchMetadata || (step_ == kImapFetchHeaders && literalSeen) ||
      (step_ == kImapFetchBody && literalSeen))
    client_->OnData(step_, r);
}

void ImapDriver::OnGreeting(const ImapResponse& r) {
  if (r.kind != ImapResponseKind::kUntagged || (r.name != "OK" && r.name != "PREAUTH"))
    ImapFail(imap_text::kBadGreeting);
  preauthenticated_ = r.name == "PREAUTH";
  Command("CAPABILITY", kImapCapability);
}

void ImapDriver::OnSelectCode(const ImapResponse& r) {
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

void ImapDriver::OnListResponse(const ImapResponse& r) {
  std::optional<ListEntry> entry = ListEntryOf(r);
  if (!entry) {
    client_->OnNote(FromUtf8(imap_text::kListNameSkipped) + L" " + Printable(r.values[2].text));
    return;
  }
  if (listEntries_.size() >= kMaxListEntries) ImapFail(imap_text::kTooManyFolders);
  listEntries_.push_back(std::move(*entry));
}

void ImapDriver::OnLiteralAnnounced() {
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

void ImapDriver::OnFetchLiteralAnnounced(std::uint64_t size) {
  const ImapValue* owner = reader_.LiteralOwner();
  const bool header = step_ == kImapFetchHeaders;
  const bool wanted =
      owner && (header ? owner->IsAtom("BODY[HEADER]")
                       : owner->IsAtom("BODY[]") || StartsWithNoCase(owner->text, "BODY[]<"));
  if (!wanted || (header && size > kImapMaxHeaderLiteral)) ImapFail(imap_text::kBadLiteral);
  ImapLiteralPlan plan;
  if (!header) {
    plan = client_->OnBodyLiteral(reader_.Response(), size);
    if (partialBytes_ > 0 && size > partialBytes_) ImapFail(imap_text::kPartialIgnored);
  }
  literalInFetch_ = true;
  framer_.ExpectLiteral(size);
  if (plan.toFile) {
    literalToFile_ = size > 0;
    return Handle(reader_.SkipLiteral());
  }
  Handle(reader_.AcceptLiteral(std::move(plan.buffer)));
}

void ImapDriver::OnTagged(const std::string& status) {
  if (step_ == kImapList && login_.listMayFail && (status == "NO" || status == "BAD")) {
    std::vector<ListEntry>().swap(listEntries_);
    return client_->OnLoggedIn(std::nullopt);
  }
  if (status != "OK") ImapFail(imap_text::kRejected);
  Advance();
}

void ImapDriver::Advance() {
  switch (step_) {
    case kImapCapability:
      if (preauthenticated_) {
        if (login_.listFolders) return Command("LIST \"\" \"*\"", kImapList, {}, kMaxListEntries);
        return LoggedIn();
      }
      return Login();
    case kImapLogin:
      if (login_.listFolders) return Command("LIST \"\" \"*\"", kImapList, {}, kMaxListEntries);
      return LoggedIn();
    case kImapList:
      return LoggedIn();
    case kImapSelect:
    case kImapSearch:
    case kImapFetchMetadata:
    case kImapFetchHeaders:
    case kImapFetchBody:
    case kImapStoreDeleted:
    case kImapExpunge:
      return client_->OnDone(step_);
    case kImapLogout:
      return;
    default:
      ImapFail(imap_text::kUnexpected);
  }
}

void ImapDriver::LoggedIn() {
  if (!login_.listFolders) return client_->OnLoggedIn(std::nullopt);
  std::vector<ListEntry> folders;
  folders.swap(listEntries_);
  client_->OnLoggedIn(std::move(folders));
}

void ImapDriver::Login() {
  if (login_.googleOAuth) {
    oauth_ = true;
    const bool hostOk = lstrcmpiW(login_.server.c_str(), login_.gmailImapHost.c_str()) == 0;
    std::string token;
    const bool built =
        login_.tlsAllowed && hostOk &&
        (login_.xoauth2 ? login_.xoauth2(login_.user, token) : BuildXoauth2(login_.user, token));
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
  std::wstring_view password;
  for (const SecretText* candidate : login_.passwords)
    if (password.empty() && candidate) password = candidate->view();
  if (password.empty()) ImapFail(imap_text::kPasswordRequired);
  const std::string user = ImapQuote(ImapUtf8(login_.user));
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

// ---- operations ----

void ImapDriver::Select(const std::wstring& folder) {
  uidValidity_ = uidNext_ = 0;
  Command("SELECT " + ImapQuote(EncodeMailboxName(folder)), kImapSelect);
}

void ImapDriver::Search(const std::string& criteria) {
  Command("UID SEARCH " + criteria, kImapSearch);
}

void ImapDriver::FetchMetadata(const std::vector<std::uint32_t>& uids) {
  Command("UID FETCH " + JoinUids(uids) + " (UID FLAGS RFC822.SIZE)", kImapFetchMetadata, {},
          uids.size());
}

void ImapDriver::FetchHeaders(const std::vector<std::uint32_t>& uids) {
  Command("UID FETCH " + JoinUids(uids) + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])",
          kImapFetchHeaders, {}, uids.size());
}

void ImapDriver::FetchBodies(const std::vector<std::uint32_t>& uids, std::uint64_t partialBytes) {
  partialBytes_ = partialBytes;
  std::string command = "UID FETCH " + JoinUids(uids) + " (UID RFC822.SIZE FLAGS BODY.PEEK[]";
  if (partialBytes > 0) command += "<0." + std::to_string(partialBytes) + ">";
  Command(command + ")", kImapFetchBody, {}, uids.size());
}

void ImapDriver::StoreDeleted(const std::vector<std::uint32_t>& uids) {
  if (!uidExpunge_) ImapFail(imap_text::kNoUidPlus);
  Command("UID STORE " + JoinUids(uids) + " +FLAGS.SILENT (\\Deleted)", kImapStoreDeleted, {},
          uids.size());
}

void ImapDriver::Expunge(const std::vector<std::uint32_t>& uids) {
  Command("UID EXPUNGE " + JoinUids(uids), kImapExpunge, {}, uids.size());
}

void ImapDriver::Logout() { Command("LOGOUT", kImapLogout); }

void ImapDriver::Command(const std::string& text, ImapStep step, std::wstring_view shownAs,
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
  protocolState_ = step == kImapLogout ? -1 : 100 + step;
  client_->OnNote(shownAs.empty() ? FromUtf8(tag_ + " " + text)
                                  : FromUtf8(tag_ + " ") + std::wstring(shownAs));
  const bool sent = client_->Send(line);
  WipeString(line);
  if (!sent) ImapFail(imap_text::kCannotSend);
}

}  // namespace velmo
