// POP3 login, the same for both jobs: greeting, optional STLS, then APOP or USER and PASS.
#include <string>

#include "base/secure_wipe.h"
#include "core/md5_digest.h"
#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_session.h"

namespace velmo {

// Takes the text from the last '<' to the last '>' of the greeting, brackets included: "+OK ready
// <12.34@host>" gives "<12.34@host>". Empty when a bracket is missing or out of order, the text
// exceeds 255 characters with its brackets, a blank, control or non-ASCII character is inside, or
// there is no '@'.
std::string ApopTimestamp(std::string_view greeting) {
  const size_t open = greeting.rfind('<');
  if (open == std::string_view::npos) return std::string();
  const size_t close = greeting.rfind('>');
  if (close == std::string_view::npos || close < open || close - open >= 255) return std::string();
  bool at = false;
  for (size_t i = open + 1; i < close; ++i) {
    const unsigned char c = static_cast<unsigned char>(greeting[i]);
    if (c < 0x21 || c > 0x7E) return std::string();
    if (c == '@') at = true;
  }
  if (!at) return std::string();
  return std::string(greeting.substr(open, close - open + 1));
}

// MD5 over the timestamp directly followed by the password, as 32 lowercase hex digits, high half
// first: byte 0xAF becomes "af". The joined input holds the password, so it is wiped before the
// result is looked at. Empty when no digest could be made; SendPassword turns that into a failure.
std::string ApopDigest(std::string_view timestamp, std::string_view password) {
  std::string input;
  input.reserve(timestamp.size() + password.size());
  input.append(timestamp).append(password);
  const auto digest = Md5Of(input);
  WipeString(input);
  if (!digest) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : *digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

// state_ names the command that this line answers; each case checks the answer and sends the next
// command.
void Pop3Session::Login(std::string_view line) {
  ShowReply(line, false);
  switch (state_) {
    case kPop3Greeting:
      if (!IsPop3Positive(line)) return Fail(pop3_text::kBadResponse, line);
      if (!cx_->box->User || cx_->box->User->empty()) return Fail(pop3_text::kNoUser);
      uidlUnusable_ = cx_->box->NoUIDL == 1;
      // Kept before STLS, because the server sends no second greeting once TLS is up.
      apopTimestamp_ = ApopTimestamp(line);
      if (cx_->box->PopSSL == 1 && cx_->box->PopSSLType == 4) {
        if (Command("STLS")) state_ = kPop3Stls;
        return;
      }
      return SendPassword();
    case kPop3Stls: {
      if (!IsPop3Positive(line)) return Fail(pop3_text::kBadResponse, line);
      std::wstring tlsError;
      if (!cx_->host->StartTls(tlsError)) return Fail(tlsError.c_str());
      return SendPassword();
    }
    case kPop3User: {
      if (!IsPop3Positive(line)) return Fail(pop3_text::kUserRejected, line);
      std::string secret = ToSystem(*password_);
      const bool sent = SecretCommand("PASS ", secret, pop3_text::kPassMasked);
      WipeString(secret);
      if (sent) state_ = kPop3Pass;
      return;
    }
    case kPop3Pass:
      if (!IsPop3Positive(line)) return Fail(pop3_text::kLoginFailed, line);
      return LoggedIn();
  }
}

// The first non-empty password wins: Pass, then TmpPass, then the last one entered. With STLS this
// runs only after StartTls succeeded, so the user name and password do not leave before that.
void Pop3Session::SendPassword() {
  const MailBox& box = *cx_->box;
  if (box.Pass && !box.Pass->empty())
    password_ = box.Pass;
  else if (box.TmpPass && !box.TmpPass->empty())
    password_ = box.TmpPass;
  else if (setup_.lastEnteredPassword && setup_.lastEnteredPassword->has_value() &&
           !(*setup_.lastEnteredPassword)->empty())
    password_ = *setup_.lastEnteredPassword;
  else
    return Fail(pop3_text::kNoPassword);

  const std::string user = ToSystem(*box.User);
  if (box.APOP == 1) {
    // No fallback to USER and PASS: with APOP chosen, a greeting without a usable timestamp ends
    // the login.
    if (apopTimestamp_.empty()) return Fail(pop3_text::kNoApop);
    std::string secret = ToSystem(*password_);
    const std::string digest = ApopDigest(apopTimestamp_, secret);
    WipeString(secret);
    if (digest.empty()) return Fail(pop3_text::kOutOfMemory);
    if (SecretCommand("APOP " + user + " ", digest, pop3_text::kApopMasked)) state_ = kPop3Pass;
    return;
  }
  if (Command("USER " + user)) state_ = kPop3User;
}

void Pop3Session::LoggedIn() {
  // Execution starts without STAT and does not look at loginOnly.
  if (mode_ == Pop3Mode::kExecute) return ReceiveNext();
  if (setup_.loginOnly) return Quit();
  if (Command("STAT")) state_ = kPop3Stat;
}

}  // namespace velmo
