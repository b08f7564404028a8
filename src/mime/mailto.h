#pragma once
// mailto: URLs.
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct MailtoFields {
  std::optional<std::wstring> To, Cc, Bcc, ReplyTo, Subject;
  std::optional<std::string> Body;      // in the system code page
  std::optional<std::wstring> MailBox;  // sending account (extras only)
  std::optional<std::wstring> Attach;   // attachment list (extras only)
};

void ParseMailtoUrl(std::wstring_view text, MailtoFields& out, bool allowExtras);

}  // namespace velmo
