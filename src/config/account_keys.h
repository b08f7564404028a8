#pragma once
// The keys of an account section ("MAILBOX-%d"), declared once: name, type, default, load
// rule and where the value lives in the account record. One reader and one writer serve
// them all, and the console tool prints them in this order. The receive filters
// ("FilterCnt", "FILTER-n_...") have rules of their own and are not listed.
#include <string>
#include <vector>

#include "core/mail_box.h"

namespace velmo {

enum class AccountKeyType {
  Int,
  Text,       // nullable text, absent = empty
  Buffer,     // text cut to capacity - 1 characters (capacity 0: uncut)
  Password,   // stored in protected form, bound to the user name in userField
  Signature,  // multi-line text, stored escaped; absent = null
  MessageId,  // text kept in the system code page
};

enum AccountKeyFlags : unsigned {
  // Read after the other keys: its default depends on them.
  kAccountKeyReadLate = 1,
  // Written only at exit; read only when "StartInit" is 0 (else a fresh value: an empty
  // text, or -1).
  kAccountKeyExitOnly = 2,
  // The IMAP folder catalog is written right after this key.
  kAccountKeyCatalogAfter = 4,
};

struct AccountKey {
  const wchar_t* name;
  AccountKeyType type;
  int MailBoxFields::*intField = nullptr;
  OptText MailBoxFields::*textField = nullptr;
  std::wstring MailBoxFields::*bufferField = nullptr;
  SecretText MailBoxFields::*secretField = nullptr;
  OptBytes MailBoxFields::*bytesField = nullptr;
  OptText MailBoxFields::*userField = nullptr;  // Password: the user it is bound to
  // Int: the default for account k (of the record as read so far).
  int (*intDefault)(const MailBox& box, int k) = nullptr;
  // Int: the load rule for account k; null = used unchanged.
  int (*rule)(int value, int k) = nullptr;
  const wchar_t* textDefault = L"";
  size_t capacity = 0;
  // Buffer: a value this refuses is read as empty.
  bool (*accept)(const std::wstring& value) = nullptr;
  unsigned flags = 0;
};

// In the order they are written.
const std::vector<AccountKey>& AccountKeys();

}  // namespace velmo
