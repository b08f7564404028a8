// SMTP authentication: the choice of method after EHLO, CRAM-MD5, LOGIN, PLAIN and XOAUTH2.
// Secrets are shown masked and wiped from every buffer that held them.
#include <cstdio>
#include <optional>

#include "base/secure_wipe.h"
#include "mime/codepage.h"
#include "mime/hmac_md5.h"
#include "mime/transfer.h"
#include "pop3smtp/smtp_messages.h"
#include "pop3smtp/smtp_session.h"

namespace velmo {

namespace {

// Codes from 400 up are refusals; the intermediate 334 of an AUTH exchange has to pass as well as
// a final 2xx.
bool Ok(int code) { return code < 400; }

std::string Hex(const Md5Bytes& digest) {
  std::string out;
  char two[3];
  for (const auto b : digest) {
    std::snprintf(two, sizeof(two), "%02x", b);
    out += two;
  }
  return out;
}

// The challenge of a "334" line: the base64 text after the first run of blanks.
std::string CramMd5Challenge(std::string_view line) {
  // For example "334 YWJj" yields "abc". A line without a blank gives an empty challenge.
  size_t at = line.find(' ');
  while (at != std::string_view::npos && at < line.size() && line[at] == ' ') ++at;
  return Base64Decode(at == std::string_view::npos ? std::string_view() : line.substr(at));
}

}  // namespace

bool SmtpSession::StartXoauth2() {
  if (!(offered_ & kOfferXoauth2)) return Fail(smtp_text::kAuthNotOffered, "XOAUTH2");
  const MailBox& account = AccountBox();
  std::string xoauth2;
  const std::wstring user = account.User ? *account.User : std::wstring();
  const bool usable = host_->TlsRunning() && account.SmtpSSLVerify == 1 && account.SmtpServer &&
                      EqualsNoCase(std::wstring_view(*account.SmtpServer),
                                   std::wstring_view(setup_.options.GmailSmtpHost)) &&
                      setup_.xoauth2 && setup_.xoauth2(user, xoauth2) && !xoauth2.empty() &&
                      xoauth2.size() <= kSmtpMaxXoauth2;
  if (!usable) {
    WipeString(xoauth2);
    return Fail(smtp_text::kOAuthUnavailable);
  }
  const bool sent = SecretCommand("AUTH XOAUTH2 ", xoauth2, smtp_text::kAuthXoauth2Shown);
  WipeString(xoauth2);
  if (!sent) return false;
  state_ = kSmtpXoauth2;
  return true;
}

bool SmtpSession::ChooseAuth() {
  const MailBox& account = AccountBox();
  int method =
      account.SmtpAuthType >= 1 && account.SmtpAuthType <= 3 ? account.SmtpAuthType - 1 : -1;
  if (method < 0) {
    if ((detectedMethod_ == 1 || detectedMethod_ == 2) && !host_->TlsRunning())
      return Fail(smtp_text::kPlainTextRefused);
    method = detectedMethod_ == 99 ? 0 : detectedMethod_;
  }
  static constexpr unsigned kOfferOf[] = {kOfferCramMd5, kOfferLogin, kOfferPlain};
  static constexpr const char* kNameOf[] = {"CRAM-MD5", "LOGIN", "PLAIN"};
  if (!(offered_ & kOfferOf[method])) return Fail(smtp_text::kAuthNotOffered, kNameOf[method]);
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
    const std::string name = ToSystem(user);
    std::string secret = ToSystem(password->view());
    std::string plain;
    plain.reserve(name.size() + secret.size() + 2);
    plain.append(1, '\0').append(name).append(1, '\0').append(secret);
    WipeString(secret);
    std::string encoded = Base64Encode(plain);
    WipeString(plain);
    const bool sent = SecretCommand("AUTH PLAIN ", encoded, smtp_text::kAuthPlainShown);
    WipeString(encoded);
    if (!sent) return false;
    state_ = kSmtpHeloOrAuthEnd;
  }
  return true;
}

// Answers with the base64 of the user name, a blank and the 32 hex digits of the HMAC-MD5 keyed
// with the password, so the password itself is not sent. User and password are looked up again
// because ChooseAuth keeps neither between lines.
bool SmtpSession::OnCramMd5Challenge(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kLoginFailed, line);
  std::wstring user;
  const SecretText* password = nullptr;
  if (!ResolveUser(user) || !(password = ResolvePassword())) return false;
  const std::string challenge = CramMd5Challenge(line);
  std::string key = ToSystem(password->view());
  const std::optional<Md5Bytes> digest = HmacMd5(key, challenge);
  WipeString(key);
  if (!digest) return Fail(smtp_text::kOutOfMemory);
  const std::string answer = Base64Encode(ToSystem(user) + " " + Hex(*digest));
  if (!SecretCommand({}, answer, smtp_text::kPasswordSent)) return false;
  state_ = kSmtpHeloOrAuthEnd;
  return true;
}

// The prompt's text is not read: the first positive reply is answered with the user name, the next
// one, in OnLoginUser, with the password.
bool SmtpSession::OnAuthLogin(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kLoginFailed, line);
  std::wstring user;
  if (!ResolveUser(user)) return false;
  if (!SecretCommand({}, Base64Encode(ToSystem(user)), smtp_text::kUserSent)) return false;
  state_ = kSmtpLoginUser;
  return true;
}

bool SmtpSession::OnLoginUser(int code, std::string_view line) {
  if (!Ok(code)) return Fail(smtp_text::kLoginFailed, line);
  const SecretText* password = ResolvePassword();
  if (!password) return false;
  std::string plain = ToSystem(password->view());
  std::string encoded = Base64Encode(plain);
  WipeString(plain);
  const bool sent = SecretCommand({}, encoded, smtp_text::kPasswordSent);
  WipeString(encoded);
  if (!sent) return false;
  state_ = kSmtpHeloOrAuthEnd;
  return true;
}

bool SmtpSession::OnHeloOrAuthEnd(int code, std::string_view line) {
  // The reply to HELO and the last reply of an AUTH exchange share this state; authPending_ tells
  // which of the two failed.
  if (!Ok(code)) return Fail(authPending_ ? smtp_text::kLoginFailed : smtp_text::kHeloFailed, line);
  authPending_ = false;
  return SendRset();
}

bool SmtpSession::OnXoauth2(int code, std::string_view) {
  // state_ stays as it is, so the final reply comes back to this method, where only 235 counts as
  // success.
  if (code == 334) {
    // The server's error details; an empty line asks for the final reply.
    if (!host_->Send("\r\n")) return Fail(smtp_text::kSendFailed);
    return true;
  }
  if (code != 235) return Fail(smtp_text::kOAuthFailed);
  authPending_ = false;
  return SendRset();
}

// The account's AuthUserPass selects the separate SMTP name or the receiving one; ResolvePassword
// follows the same switch, so name and password belong together. A missing and an empty name both
// fail the session.
bool SmtpSession::ResolveUser(std::wstring& user) {
  const MailBox& account = AccountBox();
  const OptText& source = account.AuthUserPass == 1 ? account.SmtpUser : account.User;
  user = source ? *source : std::wstring();
  if (user.empty()) return Fail(smtp_text::kNoUser);
  return true;
}

// Takes the first password that is not empty: the stored one, the one typed for this account, then
// the one last entered in the dialog. The pointer refers to the account's or the setup's own
// object, so callers must not free it. Null means that Fail has already run and the caller just
// returns false.
const SecretText* SmtpSession::ResolvePassword() {
  const MailBox& account = AccountBox();
  const SecretText& stored = account.AuthUserPass == 1 ? account.SmtpPass : account.Pass;
  const SecretText& typed = account.AuthUserPass == 1 ? account.SmtpTmpPass : account.TmpPass;
  if (!stored.view().empty()) return &stored;
  if (!typed.view().empty()) return &typed;
  if (setup_.lastEnteredPassword && !setup_.lastEnteredPassword->view().empty())
    return setup_.lastEnteredPassword;
  Fail(smtp_text::kNoPassword);
  return nullptr;
}

}  // namespace velmo
