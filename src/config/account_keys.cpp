/*
 * Builds the account key table once, on the first call to AccountKeys, and hands out the same
 * constant vector from then on. Small factory functions fill the members that their key type uses
 * and leave the rest at their defaults. Defaults and load rules are stored as plain function
 * pointers, for the code that walks the table to call.
 */
#include "config/account_keys.h"

#include <algorithm>

namespace velmo {
namespace {

constexpr wchar_t kInbox[] = L"INBOX";
constexpr size_t kLastMessageIdCapacity = 255;

// Turns a constant into a function with the signature of intDefault, so fixed and computed
// defaults fit the same pointer.
template <int N>
int Fixed(const MailBox&, int) {
  return N;
}
// Depends on ReceiveProtocol, which comes after Port in the table; this is why Port carries
// kAccountKeyReadLate.
int DefaultPort(const MailBox& box, int) { return box.ReceiveProtocol == 1 ? 993 : 110; }
int DefaultSlot(const MailBox&, int k) { return k + 1; }
// 0 and 36500 pass unchanged; -1 or 36501 falls back to 30, the same number as the key's default.
int ImapDaysRule(int v, int) { return v < 0 || v > 36500 ? 30 : v; }
// A stored value below 1 becomes what DefaultSlot gives for an absent key: with k = 2, a 0 turns
// into 3.
int SlotRule(int v, int k) { return v < 1 ? k + 1 : v; }

// Accepts exactly 32 lower-case hex digits; a single upper-case letter is enough for the value to
// be refused.
bool IsReceiveCacheId(const std::wstring& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](wchar_t c) {
           return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
         });
}

AccountKey Int(const wchar_t* name, int MailBoxFields::*field,
               int (*fallback)(const MailBox&, int) = Fixed<0>, int (*rule)(int, int) = nullptr,
               unsigned flags = 0) {
  AccountKey key{name, AccountKeyType::Int};
  key.intField = field;
  key.intDefault = fallback;
  key.rule = rule;
  key.flags = flags;
  return key;
}

AccountKey Text(const wchar_t* name, OptText MailBoxFields::*field) {
  AccountKey key{name, AccountKeyType::Text};
  key.textField = field;
  return key;
}

AccountKey Buffer(const wchar_t* name, std::wstring MailBoxFields::*field, const wchar_t* fallback,
                  size_t capacity, unsigned flags = 0,
                  bool (*accept)(const std::wstring&) = nullptr) {
  AccountKey key{name, AccountKeyType::Buffer};
  key.bufferField = field;
  key.textDefault = fallback;
  key.capacity = capacity;
  key.flags = flags;
  key.accept = accept;
  return key;
}

// Takes the secret and its user name together, so Pass is paired with User and SmtpPass with
// SmtpUser.
AccountKey Password(const wchar_t* name, SecretText MailBoxFields::*field,
                    OptText MailBoxFields::*user) {
  AccountKey key{name, AccountKeyType::Password};
  key.secretField = field;
  key.userField = user;
  return key;
}

// The order of this list is the order of writing, so moving a line moves the key in the output.
// Signature and LastMessageId are filled by hand because no factory covers their types.
std::vector<AccountKey> BuildTable() {
  using F = MailBoxFields;
  AccountKey signature{L"Signature", AccountKeyType::Signature};
  signature.textField = &F::Signature;
  AccountKey lastMessageId{L"LastMessageId", AccountKeyType::MessageId};
  lastMessageId.bytesField = &F::LastMessageId;
  lastMessageId.capacity = kLastMessageIdCapacity;
  lastMessageId.flags = kAccountKeyExitOnly;
  return {
      Text(L"Name", &F::Name),
      Text(L"Server", &F::Server),
      Int(L"Port", &F::Port, DefaultPort, nullptr, kAccountKeyReadLate),
      Int(L"ReceiveProtocol", &F::ReceiveProtocol),
      Int(L"GoogleOAuth", &F::GoogleOAuth),
      Int(L"ImapDays", &F::ImapDays, Fixed<30>, ImapDaysRule),
      Buffer(L"ImapFolder", &F::ImapFolder, kInbox, kImapFolderSize - 1),
      Buffer(L"ImapHiddenFolders", &F::ImapHiddenFolders, L"", kImapFolderListSize),
      Buffer(L"ImapNotifyFolders", &F::ImapNotifyFolders, L"", kImapFolderListSize,
             kAccountKeyCatalogAfter),
      Int(L"ReceiveLegacySlot", &F::ReceiveLegacySlot, DefaultSlot, SlotRule),
      Buffer(L"ReceiveCacheId", &F::ReceiveCacheId, L"", 0, 0, IsReceiveCacheId),
      Text(L"User", &F::User),
      Password(L"Pass", &F::Pass, &F::User),
      Int(L"APOP", &F::APOP),
      Int(L"PopSSL", &F::PopSSL),
      Int(L"PopSSLType", &F::PopSSLType),
      Int(L"PopSSLVerify", &F::PopSSLVerify, Fixed<1>),
      Int(L"NoRETR", &F::NoRETR),
      Int(L"NoUIDL", &F::NoUIDL),
      Int(L"MailCnt", &F::MailCnt),
      Int(L"MailSize", &F::MailSize),
      lastMessageId,
      Int(L"LastNo", &F::LastNo, Fixed<0>, nullptr, kAccountKeyExitOnly),
      Int(L"CyclicFlag", &F::CyclicFlag),
      Text(L"SmtpServer", &F::SmtpServer),
      Int(L"SmtpPort", &F::SmtpPort, Fixed<25>),
      Text(L"UserName", &F::UserName),
      Text(L"MailAddress", &F::MailAddress),
      signature,
      Text(L"ReplyTo", &F::ReplyTo),
      Int(L"MyAddr2Bcc", &F::MyAddr2Bcc),
      Text(L"BccAddr", &F::BccAddr),
      Int(L"PopBeforeSmtp", &F::PopBeforeSmtp),
      Int(L"SmtpAuth", &F::SmtpAuth),
      Int(L"SmtpAuthType", &F::SmtpAuthType),
      Int(L"AuthUserPass", &F::AuthUserPass),
      Text(L"SmtpUser", &F::SmtpUser),
      Password(L"SmtpPass", &F::SmtpPass, &F::SmtpUser),
      Int(L"SmtpSSL", &F::SmtpSSL),
      Int(L"SmtpSSLType", &F::SmtpSSLType),
      Int(L"SmtpSSLVerify", &F::SmtpSSLVerify, Fixed<1>),
      Int(L"FilterEnable", &F::FilterEnable),
  };
}

}  // namespace

// The static local is initialised once even when threads race for the first call, and the
// reference stays valid until static objects are destroyed at exit.
const std::vector<AccountKey>& AccountKeys() {
  static const std::vector<AccountKey> table = BuildTable();
  return table;
}

}  // namespace velmo
