#include "pop3smtp/smtp_session.h"

#include <windows.h>

#include <cstdio>
#include <new>

#include "mime/address.h"
#include "mime/codepage.h"
#include "mime/compose_header.h"
#include "mime/hmac_md5.h"
#include "mime/transfer.h"
#include "pop3smtp/smtp_messages.h"

namespace velmo {

namespace {

constexpr char kTerminator[] = "\r\n.\r\n";
constexpr size_t kTerminatorSize = sizeof(kTerminator) - 1;

bool HasText(const OptText& text) { return text && !text->empty(); }

int ReplyCode(std::string_view line) {
  int code = 0;
  for (size_t i = 0; i < 3 && i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') break;
    code = code * 10 + (line[i] - '0');
  }
  return code <= 0 ? 400 : code;
}

bool IsContinuation(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

// Wipes a byte buffer before it goes.
void Wipe(std::string& bytes) {
  bytes.resize(bytes.capacity());
  SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

// Address commands: keyword, ":<", the address with CR and LF as spaces, ">".
std::wstring AddressCommand(std::wstring_view keyword, std::wstring_view address) {
  std::wstring text(keyword);
  text += L":<";
  for (const wchar_t c : address) text += (c == L'\r' || c == L'\n') ? L' ' : c;
  text += L">";
  return text;
}

std::string Hex(const Md5Bytes& digest) {
  std::string out;
  char two[3];
  for (const auto b : digest) {
    std::snprintf(two, sizeof(two), "%02x", b);
    out += two;
  }
  return out;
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
  authPending_ = false;
  startTlsOffered_ = false;
  useHelo_ = false;
  detectedMethod_ = 99;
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

void SmtpSession::Status(std::wstring text) {
  SmtpEvent event;
  event.kind = SmtpEventKind::kStatus;
  event.text = std::move(text);
  host_->OnEvent(event);
}

bool SmtpSession::Command(std::string_view text, std::wstring_view shownAs) {
  std::string line(text);
  line += "\r\n";
  const bool sent = host_->Send(line);
  Wipe(line);
  if (!sent) return Fail(smtp_text::kSendFailed);
  Status(shownAs.empty() ? FromSystem(text) : std::wstring(shownAs));
  return true;
}

bool SmtpSession::Fail(std::wstring_view message, std::string_view serverLine) {
  std::wstring text(message);
  for (const wchar_t c : FromSystem(serverLine)) text += (c < 0x20 || c == 0x7f) ? L' ' : c;
  if (text.size() > kSmtpMaxErrorText) text.resize(kSmtpMaxErrorText);
  *error_ = std::move(text);
  failed_ = true;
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

MailItem* SmtpSession::MarkTransferFailed(SmtpHost& host) {
  DropBody();
  if (state_ == kSmtpQuitSent || !item_) return nullptr;  // done, or failed and marked
  MailItem* item = item_;
  item->Status = item->Mark = kItemSendError;
  SmtpEvent event;
  event.kind = SmtpEventKind::kItemChanged;
  event.item = item;
  host.OnEvent(event);
  item_ = nullptr;
  return item;
}

void SmtpSession::DropBody() {
  std::string().swap(body_);
  bodySent_ = 0;
  tailSent_ = 0;
}

int SmtpSession::OnLine(SmtpHost& host, std::string_view line, std::wstring& error) {
  host_ = &host;
  error_ = &error;
  if (state_ == kSmtpQuitSent) return failed_ ? 0 : 1;  // the server's farewell
  MailBox& account = *boxes_->Box(account_);
  if (state_ == kSmtpEhlo) InspectEhloLine(line);
  if (IsContinuation(line)) return 1;
  const int code = ReplyCode(line);
  const bool ok = code < 400;
  bool go = true;
  try {
    switch (state_) {
      case kSmtpGreeting:
        go = ok ? Greet() : Fail(smtp_text::kBadReply, line);
        break;
      case kSmtpStartTls: {
        if (!ok) {
          go = Fail(smtp_text::kBadReply, line);
          break;
        }
        std::wstring tlsError;
        if (!host.StartTls(tlsError)) {
          go = Fail(tlsError);
          break;
        }
        go = Greet();
        break;
      }
      case kSmtpEhlo:
        if (ok) {
          go = AfterEhlo();
        } else if (account.SmtpSSL == 1 && account.SmtpSSLType == kSmtpStartTlsType &&
                   !host.TlsRunning()) {
          go = Fail(smtp_text::kNoStartTls);
        } else if (account.SmtpAuth == 1) {
          go = Fail(smtp_text::kEhloRefused, line);
        } else {
          useHelo_ = true;
          go = Greet();
        }
        break;
      case kSmtpAuthCramMd5: {
        if (!ok) {
          go = Fail(smtp_text::kLoginFailed, line);
          break;
        }
        std::wstring user;
        const SecretText* password = nullptr;
        if (!ResolveUser(user) || !(password = ResolvePassword())) {
          go = false;
          break;
        }
        size_t at = line.find(' ');
        while (at != std::string_view::npos && at < line.size() && line[at] == ' ') ++at;
        std::string challenge =
            Base64Decode(at == std::string_view::npos ? std::string_view() : line.substr(at));
        std::string key = ToSystem(password->view());
        const std::optional<Md5Bytes> digest = HmacMd5(key, challenge);
        Wipe(key);
        if (!digest) {
          go = Fail(smtp_text::kOutOfMemory);
          break;
        }
        std::string answer = Base64Encode(ToSystem(user) + " " + Hex(*digest));
        go = Command(answer, smtp_text::kPasswordSent);
        if (go) state_ = kSmtpHeloOrAuthEnd;
        break;
      }
      case kSmtpAuthLogin: {
        if (!ok) {
          go = Fail(smtp_text::kLoginFailed, line);
          break;
        }
        std::wstring user;
        if (!ResolveUser(user)) {
          go = false;
          break;
        }
        go = Command(Base64Encode(ToSystem(user)), smtp_text::kUserSent);
        if (go) state_ = kSmtpLoginUser;
        break;
      }
      case kSmtpLoginUser: {
        if (!ok) {
          go = Fail(smtp_text::kLoginFailed, line);
          break;
        }
        const SecretText* password = ResolvePassword();
        if (!password) {
          go = false;
          break;
        }
        std::string plain = ToSystem(password->view());
        std::string encoded = Base64Encode(plain);
        Wipe(plain);
        go = Command(encoded, smtp_text::kPasswordSent);
        Wipe(encoded);
        if (go) state_ = kSmtpHeloOrAuthEnd;
        break;
      }
      case kSmtpHeloOrAuthEnd:
        if (!ok) {
          go = Fail(authPending_ ? smtp_text::kLoginFailed : smtp_text::kHeloFailed, line);
          break;
        }
        authPending_ = false;
        go = Command("RSET");
        if (go) state_ = kSmtpRset;
        break;
      case kSmtpXoauth2:
        if (code == 334) {
          if (!host.Send("\r\n")) go = Fail(smtp_text::kSendFailed);
        } else if (code == 235) {
          authPending_ = false;
          go = Command("RSET");
          if (go) state_ = kSmtpRset;
        } else {
          go = Fail(smtp_text::kOAuthFailed);
        }
        break;
      case kSmtpRset:
        if (!ok) {
          go = Fail(smtp_text::kRsetFailed, line);
          break;
        }
        go = Command(ToSystem(AddressCommand(
            L"MAIL FROM", account.MailAddress ? *account.MailAddress : std::wstring())));
        if (go) state_ = kSmtpMailFrom;
        break;
      case kSmtpMailFrom:
        go = ok ? StartMessage() : Fail(smtp_text::kMailFromFailed, line);
        break;
      case kSmtpRcptTo:
        go = ok ? NextRecipient() : Fail(smtp_text::kRcptToFailed, line);
        break;
      case kSmtpData:
        go = ok ? SendHeaderAndBody() : Fail(smtp_text::kDataFailed, line);
        break;
      case kSmtpBody:
        // Nothing is expected while the body goes out; a refusal ends the message.
        if (!ok) go = Fail(smtp_text::kMailFailed, line);
        break;
      case kSmtpEndMore:
      case kSmtpEndOnly:
        go = ok ? MessageSent() : Fail(smtp_text::kMailFailed, line);
        break;
      default:
        go = Fail(smtp_text::kBadReply, line);
        break;
    }
  } catch (const std::bad_alloc&) {
    go = Fail(smtp_text::kOutOfMemory);
  }
  return go && !failed_ ? 1 : 0;
}

void SmtpSession::InspectEhloLine(std::string_view line) {
  if (line.size() < 4) return;
  std::string_view rest = line.substr(4);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '=') ++end;
  const std::string_view keyword = rest.substr(0, end);
  if (authPending_ && EqualsNoCase(keyword, std::string_view("AUTH"))) {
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
      pos = stop;
    }
    if (cram)
      detectedMethod_ = 0;
    else if (detectedMethod_ != 0 && login)
      detectedMethod_ = 1;
    else if (detectedMethod_ != 0 && plain)
      detectedMethod_ = 2;
  }
  if (!host_->TlsRunning() && EqualsNoCase(keyword, std::string_view("STARTTLS")))
    startTlsOffered_ = true;
}

bool SmtpSession::Greet() {
  const MailBox& account = *boxes_->Box(account_);
  if (!HasText(account.MailAddress)) return Fail(smtp_text::kNoSenderAddress);
  std::wstring argument = setup_.options.SendHelo;
  if (argument.empty()) {
    const size_t at = account.MailAddress->find(L'@');
    if (at != std::wstring::npos) argument = account.MailAddress->substr(at + 1);
  }
  if (argument.empty()) return Fail(smtp_text::kNoSenderAddress);
  std::wstring keyword = L"HELO ";
  int next = kSmtpHeloOrAuthEnd;
  if (account.SmtpSSL == 1 && account.SmtpSSLType == kSmtpStartTlsType) {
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
  if (!Command(ToSystem(keyword + argument))) return false;
  state_ = next;
  return true;
}

bool SmtpSession::AfterEhlo() {
  const MailBox& account = *boxes_->Box(account_);
  if (account.SmtpSSL == 1 && account.SmtpSSLType == kSmtpStartTlsType && !host_->TlsRunning()) {
    if (!startTlsOffered_) return Fail(smtp_text::kNoStartTls);
    if (!Command("STARTTLS")) return false;
    authPending_ = false;
    startTlsOffered_ = false;
    state_ = kSmtpStartTls;
    return true;
  }
  if (account.SmtpAuth == 0) {
    if (!Command("RSET")) return false;
    state_ = kSmtpRset;
    return true;
  }
  if (account.GoogleOAuth == 1) {
    std::string xoauth2;
    const std::wstring user = account.User ? *account.User : std::wstring();
    const bool usable = host_->TlsRunning() && account.SmtpSSLVerify == 1 && account.SmtpServer &&
                        EqualsNoCase(std::wstring_view(*account.SmtpServer),
                                     std::wstring_view(setup_.options.GmailSmtpHost)) &&
                        setup_.xoauth2 && setup_.xoauth2(user, xoauth2) && !xoauth2.empty() &&
                        xoauth2.size() <= kSmtpMaxXoauth2;
    if (!usable) {
      Wipe(xoauth2);
      return Fail(smtp_text::kOAuthUnavailable);
    }
    const bool sent = Command("AUTH XOAUTH2 " + xoauth2, smtp_text::kAuthXoauth2Shown);
    Wipe(xoauth2);
    if (!sent) return false;
    state_ = kSmtpXoauth2;
    return true;
  }
  return ChooseAuth();
}

bool SmtpSession::ChooseAuth() {
  const MailBox& account = *boxes_->Box(account_);
  int method =
      account.SmtpAuthType >= 1 && account.SmtpAuthType <= 3 ? account.SmtpAuthType - 1 : -1;
  if (method < 0) {
    if ((detectedMethod_ == 1 || detectedMethod_ == 2) && !host_->TlsRunning())
      return Fail(smtp_text::kPlainTextRefused);
    method = detectedMethod_ == 99 ? 0 : detectedMethod_;
  }
  // Both are needed by every method; asking before AUTH keeps a half-done exchange away.
  std::wstring user;
  const SecretText* password = nullptr;
  if (!ResolveUser(user) || !(password = ResolvePassword())) return false;
  if (method == 0) {
    if (!Command("AUTH CRAM-MD5")) return false;
    state_ = kSmtpAuthCramMd5;
  } else if (method == 1) {
    if (!Command("AUTH LOGIN")) return false;
    state_ = kSmtpAuthLogin;
  } else {
    std::string plain(1, '\0');
    plain += ToSystem(user);
    plain.push_back('\0');
    std::string secret = ToSystem(password->view());
    plain += secret;
    Wipe(secret);
    std::string command = "AUTH PLAIN " + Base64Encode(plain);
    Wipe(plain);
    const bool sent = Command(command, smtp_text::kAuthPlainShown);
    Wipe(command);
    if (!sent) return false;
    state_ = kSmtpHeloOrAuthEnd;
  }
  return true;
}

bool SmtpSession::ResolveUser(std::wstring& user) {
  const MailBox& account = *boxes_->Box(account_);
  const OptText& source = account.AuthUserPass == 1 ? account.SmtpUser : account.User;
  user = source ? *source : std::wstring();
  if (user.empty()) return Fail(smtp_text::kNoUser);
  return true;
}

const SecretText* SmtpSession::ResolvePassword() {
  const MailBox& account = *boxes_->Box(account_);
  const SecretText& stored = account.AuthUserPass == 1 ? account.SmtpPass : account.Pass;
  const SecretText& typed = account.AuthUserPass == 1 ? account.SmtpTmpPass : account.TmpPass;
  if (!stored.view().empty()) return &stored;
  if (!typed.view().empty()) return &typed;
  if (setup_.lastEnteredPassword && !setup_.lastEnteredPassword->view().empty())
    return setup_.lastEnteredPassword;
  Fail(smtp_text::kNoPassword);
  return nullptr;
}

bool SmtpSession::StartMessage() {
  const MailBox& account = *boxes_->Box(account_);
  recipients_[0] = item_->To ? *item_->To : std::wstring();
  recipients_[1] = item_->Cc ? *item_->Cc : std::wstring();
  recipients_[2] = item_->Bcc ? *item_->Bcc : std::wstring();
  recipients_[3].clear();
  if (account.MyAddr2Bcc == 1)
    recipients_[3] = HasText(account.BccAddr) ? *account.BccAddr
                     : account.MailAddress    ? *account.MailAddress
                                              : std::wstring();
  recipientList_ = 0;
  bool any = false;
  for (const std::wstring& list : recipients_) any = any || !list.empty();
  if (!any) return Fail(smtp_text::kNoRecipients);
  state_ = kSmtpRcptTo;
  return NextRecipient();
}

bool SmtpSession::NextRecipient() {
  std::wstring address;
  while (recipientList_ < 4) {
    std::wstring& list = recipients_[recipientList_];
    list = std::wstring(NextAddress(list, address));
    if (!address.empty()) break;
    list.clear();
    ++recipientList_;
  }
  if (address.empty()) {
    if (!Command("DATA")) return false;
    state_ = kSmtpData;
    return true;
  }
  return Command(ToSystem(AddressCommand(L"RCPT TO", address)));
}

bool SmtpSession::SendHeaderAndBody() {
  Status(smtp_text::kSendingBody);
  const MailBox& account = *boxes_->Box(account_);
  const SmtpOptions& o = setup_.options;
  OutgoingFields f;
  f.UserName = account.UserName;
  f.MailAddress = account.MailAddress;
  f.AccountReplyTo = account.ReplyTo;
  f.To = item_->To;
  f.Cc = item_->Cc;
  f.Subject = item_->Subject;
  f.ReplyTo = item_->ReplyTo;
  f.InReplyTo = item_->InReplyTo;
  f.References = item_->References;
  f.Attach = item_->Attach;
  if (item_->HeadCharset) {
    f.HeadCharset = *item_->HeadCharset;
    f.HeadEncoding = item_->HeadEncoding;
  } else {
    f.HeadCharset = o.HeadCharset;
    f.HeadEncoding = o.HeadEncoding;
  }
  if (item_->BodyCharset) {
    f.BodyCharset = *item_->BodyCharset;
    f.BodyEncoding = item_->BodyEncoding;
  } else {
    f.BodyCharset = o.BodyCharset;
    f.BodyEncoding = o.BodyEncoding;
  }
  if (item_->Body) f.Body = *item_->Body;
  OutgoingMessage message;
  std::wstring composeError;
  if (BuildOutgoingMessage(f, o.compose, item_, message, composeError) != kComposeOk)
    return Fail(composeError);
  std::string().swap(f.Body);
  if (message.From) item_->From = message.From;
  item_->Date = message.Date;
  if (message.MessageId) item_->MessageId = message.MessageId;
  if (!host_->Send(message.header)) return Fail(smtp_text::kSendFailed);
  body_ = std::move(message.body);
  bodySent_ = 0;
  tailSent_ = 0;
  state_ = kSmtpBody;
  if (!host_->WatchWrites(true)) return Fail(smtp_text::kEventSetupFailed);
  return true;
}

int SmtpSession::OnWriteReady(SmtpHost& host, std::wstring& error) {
  host_ = &host;
  error_ = &error;
  if (state_ != kSmtpBody) return 1;
  while (bodySent_ < body_.size() || tailSent_ < kTerminatorSize) {
    const bool inBody = bodySent_ < body_.size();
    const char* data = inBody ? body_.data() + bodySent_ : kTerminator + tailSent_;
    const size_t left = inBody ? body_.size() - bodySent_ : kTerminatorSize - tailSent_;
    const int sent = host.SendSome(data, static_cast<int>(std::min(left, kSmtpBodyPiece)));
    if (sent == 0) return 1;  // the next write event goes on
    if (sent < 0) return Fail(smtp_text::kSendFailed) ? 1 : 0;
    if (!inBody) {
      tailSent_ += static_cast<size_t>(sent);
      continue;
    }
    bodySent_ += static_cast<size_t>(sent);
    Status(std::to_wstring(std::min<size_t>(bodySent_, 0x7fffffff)) + smtp_text::kBytesUnit +
           smtp_text::kSentSuffix);
    if (!host.WatchWrites(true)) return Fail(smtp_text::kEventSetupFailed) ? 1 : 0;
  }
  DropBody();
  state_ = nextAfterBody_;
  if (!host.WatchWrites(false)) return Fail(smtp_text::kEventSetupFailed) ? 1 : 0;
  return 1;
}

bool SmtpSession::MessageSent() {
  item_->Status = item_->Mark = kItemSent;
  ++sentCount_;
  SmtpEvent changed;
  changed.kind = SmtpEventKind::kItemChanged;
  changed.item = item_;
  host_->OnEvent(changed);
  SmtpEvent save;
  save.kind = SmtpEventKind::kSaveSendBox;
  host_->OnEvent(save);
  if (state_ == kSmtpEndOnly) {
    item_ = nullptr;
    if (!Command("QUIT")) return false;
    state_ = kSmtpQuitSent;
    return true;
  }
  const MailBox& sendBox = boxes_->SendBox();
  const int next = NextToSendFor(*boxes_, sendBox, -1, account_);
  MailItem* sent = item_;
  item_ = nullptr;
  if (next < 0) {
    if (!Command("QUIT")) return false;
    state_ = kSmtpQuitSent;
    return true;
  }
  MailItem* following = sendBox.ItemAt(next);
  if (following == sent) return Fail(smtp_text::kNoItem);
  item_ = following;
  if (!SmtpItemHasRecipients(*item_)) return Fail(smtp_text::kNoRecipients);
  if (!Command("RSET")) return false;
  state_ = kSmtpRset;
  return true;
}

}  // namespace velmo
