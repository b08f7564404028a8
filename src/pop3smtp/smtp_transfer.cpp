// One message over SMTP: RSET, MAIL FROM, one RCPT TO per address, DATA (one group to a
// server that pipelines), the header and the body pumped out on write events, and what
// follows the end of a message.
#include <algorithm>
#include <string>
#include <vector>

#include "mime/address.h"
#include "mime/codepage.h"
#include "mime/compose_header.h"
#include "pop3smtp/smtp_messages.h"
#include "pop3smtp/smtp_session.h"

namespace velmo {

namespace {

bool HasHighBit(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The leading CR LF ends the last body line, so the dot stands alone on its own line. sizeof
// counts the closing zero as well, which makes the size 6 - 1 = 5.
constexpr char kTerminator[] = "\r\n.\r\n";
constexpr size_t kTerminatorSize = sizeof(kTerminator) - 1;

// The 354 that answers DATA passes like any 2xx reply; 4xx and 5xx replies are failures.
bool Ok(int code) { return code < 400; }

bool HasText(const OptText& text) { return text && !text->empty(); }

// Address commands: keyword, ":<", the address with CR and LF as spaces, ">".
std::wstring AddressCommand(std::wstring_view keyword, std::wstring_view address) {
  std::wstring text(keyword);
  text += L":<";
  for (const wchar_t c : address) text += (c == L'\r' || c == L'\n') ? L' ' : c;
  text += L">";
  return text;
}

}  // namespace

bool SmtpSession::SendRset() {
  grouped_ = !useHelo_ && (offered_ & kOfferPipelining);
  if (grouped_) return SendGroup();
  if (!Command("RSET")) return false;
  state_ = kSmtpRset;
  return true;
}

bool SmtpSession::SendGroup() {
  // Built now: MAIL FROM says whether it holds 8-bit bytes.
  if (!PrepareMessage() || !CollectRecipients()) return false;
  std::vector<std::string> commands = {"RSET", MailFromCommand()};
  std::wstring address;
  while (TakeRecipient(address)) commands.push_back(ToSystem(AddressCommand(L"RCPT TO", address)));
  repliesAwaited_ = static_cast<int>(commands.size()) - 2;
  commands.push_back("DATA");
  std::string group;
  for (const std::string& command : commands) group.append(command).append("\r\n");
  if (!host_->Send(group)) return Fail(smtp_text::kSendFailed);
  for (const std::string& command : commands) Status(FromSystem(command));
  state_ = kSmtpRset;
  return true;
}

std::string SmtpSession::MailFromCommand() const {
  const MailBox& account = AccountBox();
  std::string command = ToSystem(
      AddressCommand(L"MAIL FROM", account.MailAddress ? *account.MailAddress : std::wstring()));
  if ((offered_ & kOffer8BitMime) && (HasHighBit(header_) || HasHighBit(body_)))
    command += " BODY=8BITMIME";
  return command;
}

// In a group every reply is taken in the order of its command; the first refusal fails the
// message as it would without the group (the server then refuses or ignores the rest).
bool SmtpSession::OnRset(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kRsetFailed, line);
  if (grouped_) {
    state_ = kSmtpMailFrom;
    return true;
  }
  // Built now: MAIL FROM says whether it holds 8-bit bytes.
  if (!PrepareMessage()) return false;
  if (!Command(MailFromCommand())) return false;
  state_ = kSmtpMailFrom;
  return true;
}

bool SmtpSession::OnMailFrom(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kMailFromFailed, line);
  if (grouped_) {
    state_ = repliesAwaited_ > 0 ? kSmtpRcptTo : kSmtpData;
    return true;
  }
  return StartMessage();
}

bool SmtpSession::OnRcptTo(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kRcptToFailed, line);
  if (grouped_) {
    if (--repliesAwaited_ <= 0) state_ = kSmtpData;
    return true;
  }
  return NextRecipient();
}

bool SmtpSession::OnData(int code, std::string_view line) {
  return Ok(code) ? SendHeaderAndBody() : Fail(smtp_text::kDataFailed, line);
}

bool SmtpSession::OnBodyReply(int code, std::string_view line) {
  // Nothing is expected while the body goes out; a refusal ends the message.
  return Ok(code) ? true : Fail(smtp_text::kMailFailed, line);
}

bool SmtpSession::OnMessageEnd(int code, std::string_view line) {
  return Ok(code) ? MessageSent() : Fail(smtp_text::kMailFailed, line);
}

bool SmtpSession::CollectRecipients() {
  const MailBox& account = AccountBox();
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
  return any || Fail(smtp_text::kNoRecipients);
}

bool SmtpSession::TakeRecipient(std::wstring& address) {
  address.clear();
  while (recipientList_ < 4) {
    std::wstring& list = recipients_[recipientList_];
    list = std::wstring(NextAddress(list, address));
    if (!address.empty()) return true;
    list.clear();
    ++recipientList_;
  }
  return false;
}

bool SmtpSession::StartMessage() {
  if (!CollectRecipients()) return false;
  state_ = kSmtpRcptTo;
  return NextRecipient();
}

bool SmtpSession::NextRecipient() {
  std::wstring address;
  if (!TakeRecipient(address)) {
    if (!Command("DATA")) return false;
    state_ = kSmtpData;
    return true;
  }
  return Command(ToSystem(AddressCommand(L"RCPT TO", address)));
}

bool SmtpSession::PrepareMessage() {
  const MailBox& account = AccountBox();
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
  header_ = std::move(message.header);
  body_ = std::move(message.body);
  return true;
}

bool SmtpSession::SendHeaderAndBody() {
  Status(smtp_text::kSendingBody);
  if (!host_->Send(header_)) return Fail(smtp_text::kSendFailed);
  std::string().swap(header_);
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
  if (bodySent_ < body_.size() || tailSent_ < kTerminatorSize) {
    const size_t bodyLeft = body_.size() - bodySent_;
    const size_t tailLeft = kTerminatorSize - tailSent_;
    const char* data = bodyLeft ? body_.data() + bodySent_ : kTerminator + tailSent_;
    size_t length = bodyLeft ? std::min(bodyLeft, kSmtpBodyPiece) : tailLeft;
    std::string last;
    if (bodyLeft && bodyLeft + tailLeft <= kSmtpBodyPiece) {
      // The body's last piece carries the terminator: one record and one write event less
      // per message.
      last.reserve(bodyLeft + tailLeft);
      last.append(data, bodyLeft).append(kTerminator + tailSent_, tailLeft);
      data = last.data();
      length = last.size();
    }
    const int sent = host.SendSome(data, static_cast<int>(length));
    if (sent < 0) return Fail(smtp_text::kSendFailed) ? 1 : 0;
    if (sent == 0) return 1;  // the socket is full: its next write event goes on
    const size_t toBody = std::min(static_cast<size_t>(sent), bodyLeft);
    bodySent_ += toBody;
    tailSent_ += static_cast<size_t>(sent) - toBody;
    if (toBody)
      Status(std::to_wstring(std::min<size_t>(bodySent_, 0x7fffffff)) + smtp_text::kBytesUnit +
             smtp_text::kSentSuffix);
    // Asking again brings the next write event while the socket can take more.
    if (!host.WatchWrites(true)) return Fail(smtp_text::kEventSetupFailed) ? 1 : 0;
    if (bodySent_ < body_.size() || tailSent_ < kTerminatorSize) return 1;
  }
  // Everything was handed over; the transport may still hold encrypted records.
  const int kept = host.SendKept();
  if (kept < 0) return Fail(smtp_text::kSendFailed) ? 1 : 0;
  if (kept == 0) return host.WatchWrites(true) || Fail(smtp_text::kEventSetupFailed) ? 1 : 0;
  DropBody();
  state_ = nextAfterBody_;
  if (!host.WatchWrites(false)) return Fail(smtp_text::kEventSetupFailed) ? 1 : 0;
  return 1;
}

// Marks the item before raising the events, so their handler already sees it as sent, and then
// either quits or starts the next message with RSET on the same connection.
bool SmtpSession::MessageSent() {
  item_->Status = item_->Mark = kItemSent;
  ++sentCount_;
  SmtpEvent changed;
  changed.kind = SmtpEventKind::kItemChanged;
  changed.item = item_;
  host_->OnEvent(changed);
  SmtpEvent save;
  save.kind = SmtpEventKind::kSaveSendBox;
  save.item = item_;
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
  // Finding the same item again would send it over and over, so the run fails instead.
  if (following == sent) return Fail(smtp_text::kNoItem);
  item_ = following;
  if (!SmtpItemHasRecipients(*item_)) return Fail(smtp_text::kNoRecipients);
  return SendRset();
}

}  // namespace velmo
