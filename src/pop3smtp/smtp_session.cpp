// The SMTP session's life and dispatch: one handler per state, the greeting, EHLO and
// STARTTLS, commands and failure. Authentication and the message itself live in
// smtp_auth.cpp and smtp_transfer.cpp.
#include "pop3smtp/smtp_session.h"

#include <windows.h>

#include <new>

#include "base/secure_wipe.h"
#include "mime/codepage.h"
#include "pop3smtp/smtp_messages.h"

namespace velmo {

namespace {

bool HasText(const OptText& text) { return text && !text->empty(); }

// Reads up to three leading digits: "250-SIZE" gives 2, 25, then 250. A line without leading
// digits, or with 000, becomes 400, so that Ok treats it as a refusal.
int ReplyCode(std::string_view line) {
  int code = 0;
  for (size_t i = 0; i < 3 && i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') break;
    code = code * 10 + (line[i] - '0');
  }
  return code <= 0 ? 400 : code;
}

// A bare "250" has no fourth character and therefore counts as the final line of a reply.
bool IsContinuation(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

// Intermediate replies pass too, such as 334 during authentication and 354 after DATA.
bool Ok(int code) { return code < 400; }

bool StartTlsConfigured(const MailBox& account) {
  return account.SmtpSSL == 1 && account.SmtpSSLType == kSmtpStartTlsType;
}

}  // namespace

bool SmtpItemHasRecipients(const MailItem& item) {
  return HasText(item.To) || HasText(item.Cc) || HasText(item.Bcc);
}

bool SmtpSession::Begin(BoxList& boxes, int account, MailItem* item, SmtpContinuation continuation,
                        const SmtpSessionSetup& setup, std::wstring& error) {
  DropBody();
  boxes_ = &boxes;
  account_ = account;
  item_ = item;
  setup_ = setup;
  state_ = kSmtpGreeting;
  nextAfterBody_ = continuation == SmtpContinuation::kAllOfAccount ? kSmtpEndMore : kSmtpEndOnly;
  failed_ = false;
  quitAnswered_ = false;
  authPending_ = false;
  startTlsOffered_ = false;
  useHelo_ = false;
  detectedMethod_ = 99;
  offered_ = 0;
  replyBytes_ = 0;
  grouped_ = false;
  repliesAwaited_ = 0;
  sentCount_ = 0;
  if (!boxes.Box(account) || account < kFirstAccountIndex || !item) {
    error = smtp_text::kNoAccount;
    return false;
  }
  if (!SmtpItemHasRecipients(*item)) {
    error = smtp_text::kNoRecipients;
    return false;
  }
  return true;
}

int SmtpSession::OnLine(SmtpHost& host, std::string_view line, std::wstring& error) {
  host_ = &host;
  error_ = &error;
  // Each line restarts the time-out: a reply that never ends must end the session itself.
  replyBytes_ = IsContinuation(line) ? replyBytes_ + line.size() + 2 : 0;
  if (replyBytes_ > kSmtpMaxReply) {
    if (!failed_) Fail(smtp_text::kTimedOut);
    return 0;
  }
  if (state_ == kSmtpQuitSent) {  // the server's farewell
    if (failed_) return 0;
    if (!IsContinuation(line)) quitAnswered_ = true;
    return 1;
  }
  if (state_ == kSmtpEhlo) InspectEhloLine(line);
  if (IsContinuation(line)) return 1;
  bool go = true;
  try {
    go = Dispatch(ReplyCode(line), line);
  } catch (const std::bad_alloc&) {
    go = Fail(smtp_text::kOutOfMemory);
  }
  return go && !failed_ ? 1 : 0;
}

// kSmtpQuitSent does not get here, since OnLine answers it first; a state without a handler ends
// the session.
bool SmtpSession::Dispatch(int code, std::string_view line) {
  switch (state_) {
    case kSmtpGreeting:
      return OnGreeting(code, line);
    case kSmtpStartTls:
      return OnStartTls(code, line);
    case kSmtpEhlo:
      return OnEhlo(code, line);
    case kSmtpAuthCramMd5:
      return OnCramMd5Challenge(code, line);
    case kSmtpAuthLogin:
      return OnAuthLogin(code, line);
    case kSmtpLoginUser:
      return OnLoginUser(code, line);
    case kSmtpHeloOrAuthEnd:
      return OnHeloOrAuthEnd(code, line);
    case kSmtpXoauth2:
      return OnXoauth2(code, line);
    case kSmtpRset:
      return OnRset(code, line);
    case kSmtpMailFrom:
      return OnMailFrom(code, line);
    case kSmtpRcptTo:
      return OnRcptTo(code, line);
    case kSmtpData:
      return OnData(code, line);
    case kSmtpBody:
      return OnBodyReply(code, line);
    case kSmtpEndMore:
    case kSmtpEndOnly:
      return OnMessageEnd(code, line);
    default:
      return Fail(smtp_text::kBadReply, line);
  }
}

// ---- Greeting, STARTTLS and EHLO ----

bool SmtpSession::OnGreeting(int code, std::string_view line) {
  return Ok(code) ? Greet() : Fail(smtp_text::kBadReply, line);
}

// After the handshake the session greets again, because capabilities announced in clear text do
// not count for the encrypted connection.
bool SmtpSession::OnStartTls(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kBadReply, line);
  std::wstring tlsError;
  if (!host_->StartTls(tlsError)) return Fail(tlsError);
  return Greet();
}

// A refused EHLO falls back to HELO only if nothing depends on EHLO: a configured STARTTLS that is
// not running yet, or SmtpAuth 1, ends the session instead.
bool SmtpSession::OnEhlo(int code, std::string_view line) {
  if (Ok(code)) return AfterEhlo();
  const MailBox& account = AccountBox();
  if (StartTlsConfigured(account) && !host_->TlsRunning()) return Fail(smtp_text::kNoStartTls);
  if (account.SmtpAuth == 1) return Fail(smtp_text::kEhloRefused, line);
  useHelo_ = true;
  return Greet();
}

void SmtpSession::InspectEhloLine(std::string_view line) {
  if (line.size() < 4) return;
  std::string_view rest = line.substr(4);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '=') ++end;
  const std::string_view keyword = rest.substr(0, end);
  if (EqualsNoCase(keyword, std::string_view("8BITMIME"))) offered_ |= kOffer8BitMime;
  if (EqualsNoCase(keyword, std::string_view("PIPELINING"))) offered_ |= kOfferPipelining;
  if (EqualsNoCase(keyword, std::string_view("AUTH"))) {
    bool cram = false, login = false, plain = false;
    size_t pos = end;
    while (pos < rest.size()) {
      while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '=')) ++pos;
      size_t stop = pos;
      while (stop < rest.size() && rest[stop] != ' ') ++stop;
      const std::string_view mechanism = rest.substr(pos, stop - pos);
      cram = cram || EqualsNoCase(mechanism, std::string_view("CRAM-MD5"));
      login = login || EqualsNoCase(mechanism, std::string_view("LOGIN"));
      plain = plain || EqualsNoCase(mechanism, std::string_view("PLAIN"));
      if (EqualsNoCase(mechanism, std::string_view("XOAUTH2"))) offered_ |= kOfferXoauth2;
      pos = stop;
    }
    offered_ |= (cram ? kOfferCramMd5 : 0) | (login ? kOfferLogin : 0) | (plain ? kOfferPlain : 0);
    if (authPending_ && cram)
      detectedMethod_ = 0;
    else if (authPending_ && detectedMethod_ != 0 && login)
      detectedMethod_ = 1;
    else if (authPending_ && detectedMethod_ != 0 && plain)
      detectedMethod_ = 2;
  }
  if (!host_->TlsRunning() && EqualsNoCase(keyword, std::string_view("STARTTLS")))
    startTlsOffered_ = true;
}

bool SmtpSession::Greet() {
  const MailBox& account = AccountBox();
  if (!HasText(account.MailAddress)) return Fail(smtp_text::kNoSenderAddress);
  std::wstring argument = setup_.options.SendHelo;
  if (argument.empty()) {
    const size_t at = account.MailAddress->find(L'@');
    if (at != std::wstring::npos) argument = account.MailAddress->substr(at + 1);
  }
  if (argument.empty()) return Fail(smtp_text::kNoSenderAddress);
  std::wstring keyword = L"HELO ";
  int next = kSmtpHeloOrAuthEnd;
  if (StartTlsConfigured(account)) {
    keyword = L"EHLO ";
    next = kSmtpEhlo;
  }
  if (useHelo_) {
    // The server refused EHLO: asking with EHLO again would only loop.
    authPending_ = false;
    keyword = L"HELO ";
    next = kSmtpHeloOrAuthEnd;
  } else if (authPending_ || account.SmtpAuth == 0) {
    if (setup_.options.ESMTP == 1) {
      keyword = L"EHLO ";
      next = kSmtpEhlo;
    }
  } else {
    authPending_ = true;
    detectedMethod_ = 99;
    keyword = L"EHLO ";
    next = kSmtpEhlo;
  }
  if (next == kSmtpEhlo) offered_ = 0;  // what counts is the latest answer (after STARTTLS)
  if (!Command(ToSystem(keyword + argument))) return false;
  state_ = next;
  return true;
}

// The order matters: encryption is settled before any login, so credentials do not go out ahead of
// a configured STARTTLS. Without authentication the message starts with RSET, and a Google account
// takes XOAUTH2 whatever mechanisms were detected.
bool SmtpSession::AfterEhlo() {
  const MailBox& account = AccountBox();
  if (StartTlsConfigured(account) && !host_->TlsRunning()) {
    if (!startTlsOffered_) return Fail(smtp_text::kNoStartTls);
    if (!Command("STARTTLS")) return false;
    // Cleared so that Greet, after the handshake, takes its authentication branch again and
    // collects the mechanisms anew.
    authPending_ = false;
    startTlsOffered_ = false;
    state_ = kSmtpStartTls;
    return true;
  }
  if (account.SmtpAuth == 0) return SendRset();
  if (account.GoogleOAuth == 1) return StartXoauth2();
  return ChooseAuth();
}

// ---- Commands and failure ----

void SmtpSession::Status(std::wstring text) {
  SmtpEvent event;
  event.kind = SmtpEventKind::kStatus;
  event.text = std::move(text);
  host_->OnEvent(event);
}

// Text is passed without CR LF, which is added here. A non-empty shownAs takes the secret path, so
// the real command does not reach the status line.
bool SmtpSession::Command(std::string_view text, std::wstring_view shownAs) {
  if (!shownAs.empty()) return SecretCommand({}, text, shownAs);
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  if (!host_->Send(line)) return Fail(smtp_text::kSendFailed);
  Status(FromSystem(text));
  return true;
}

bool SmtpSession::SecretCommand(std::string_view keyword, std::string_view secret,
                                std::wstring_view shownAs) {
  std::string line;
  line.reserve(keyword.size() + secret.size() + 2);
  line.append(keyword).append(secret).append("\r\n");
  const bool sent = host_->Send(line);
  // Wiped before the result is tested, so a failed send leaves no secret in the buffer either.
  WipeString(line);
  if (!sent) return Fail(smtp_text::kSendFailed);
  Status(std::wstring(shownAs));
  return true;
}

// Returns false so that handlers can end with "return Fail(...)". The state and flag set here make
// OnLine return 0 for later lines and keep Finished false.
bool SmtpSession::Fail(std::wstring_view message, std::string_view serverLine) {
  std::wstring text(message);
  // Control characters from the server become spaces, so its line cannot break up the message.
  for (const wchar_t c : FromSystem(serverLine)) text += (c < 0x20 || c == 0x7f) ? L' ' : c;
  if (text.size() > kSmtpMaxErrorText) text.resize(kSmtpMaxErrorText);
  *error_ = std::move(text);
  failed_ = true;
  // The result is ignored, since a broken transport may be the very reason for the failure.
  host_->Send("QUIT\r\n");
  DropBody();
  if (item_) {
    item_->Status = item_->Mark = kItemSendError;
    SmtpEvent event;
    event.kind = SmtpEventKind::kItemChanged;
    event.item = item_;
    host_->OnEvent(event);
  }
  state_ = kSmtpQuitSent;
  return false;
}

// Takes the host as a parameter because the connection can end outside a handler call, when the
// stored one is not set for it.
MailItem* SmtpSession::MarkTransferFailed(SmtpHost& host) {
  DropBody();
  if (state_ == kSmtpQuitSent || !item_) return nullptr;  // done, or failed and marked
  MailItem* item = item_;
  item->Status = item->Mark = kItemSendError;
  SmtpEvent event;
  event.kind = SmtpEventKind::kItemChanged;
  event.item = item;
  host.OnEvent(event);
  // A second call then finds no item and reports nothing twice.
  item_ = nullptr;
  return item;
}

void SmtpSession::DropBody() {
  std::string().swap(header_);
  std::string().swap(body_);
  bodySent_ = 0;
  tailSent_ = 0;
}

}  // namespace velmo
