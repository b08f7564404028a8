/*
 * Splits a mailto: URL into the members of MailtoFields. ParseMailtoUrl takes what stands before
 * the '?' as the recipient, then cuts the rest at each '&' and hands the pieces to ApplyParameter,
 * which decodes a value into the field its name selects. Splitting comes before percent-decoding,
 * so an encoded %26 or %3D stays inside its value.
 */
#include "mime/mailto.h"

#include "mime/codepage.h"
#include "mime/transfer.h"

namespace velmo {

namespace {

// URL bytes are percent-coded in the system code page.
std::string DecodeBytes(std::wstring_view text) { return PercentDecode(ToSystem(text)); }
std::wstring DecodeText(std::wstring_view text) { return FromSystem(DecodeBytes(text)); }

std::wstring_view TrimSpaces(std::wstring_view text) {
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
  return text;
}

// A repeated name overwrites the earlier value, so a "to" parameter replaces the address in front
// of the '?'. A piece without '=' and an unknown name change nothing.
void ApplyParameter(std::wstring_view parameter, MailtoFields& out, bool allowExtras) {
  const size_t equals = parameter.find(L'=');
  if (equals == std::wstring_view::npos) return;
  const std::wstring_view name = TrimSpaces(parameter.substr(0, equals));
  std::wstring_view value = parameter.substr(equals + 1);
  while (!value.empty() && value.front() == L' ') value.remove_prefix(1);

  if (EqualsNoCase(name, std::wstring_view(L"to"))) {
    out.To = DecodeText(value);
  } else if (EqualsNoCase(name, std::wstring_view(L"cc"))) {
    out.Cc = DecodeText(value);
  } else if (EqualsNoCase(name, std::wstring_view(L"bcc"))) {
    out.Bcc = DecodeText(value);
  } else if (EqualsNoCase(name, std::wstring_view(L"replyto"))) {
    out.ReplyTo = DecodeText(value);
  } else if (EqualsNoCase(name, std::wstring_view(L"subject"))) {
    out.Subject = DecodeText(value);
  } else if (EqualsNoCase(name, std::wstring_view(L"body"))) {
    out.Body = DecodeBytes(value);
  } else if (allowExtras && EqualsNoCase(name, std::wstring_view(L"mailbox"))) {
    out.MailBox = DecodeText(value);
  } else if (allowExtras && EqualsNoCase(name, std::wstring_view(L"attach"))) {
    out.Attach = DecodeText(value);
  }
}

}  // namespace

void ParseMailtoUrl(std::wstring_view text, MailtoFields& out, bool allowExtras) {
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  constexpr std::wstring_view kScheme = L"mailto:";
  if (!StartsWithNoCase(text, kScheme)) {
    // Text without the scheme becomes To unchanged: no percent-decoding is done, so "a%20b" keeps
    // its "%20".
    out.To = std::wstring(text);
    return;
  }
  text.remove_prefix(kScheme.size());
  const size_t question = text.find(L'?');
  out.To = DecodeText(text.substr(0, question));
  if (question == std::wstring_view::npos) return;

  std::wstring_view rest = text.substr(question + 1);
  while (true) {
    while (!rest.empty() && rest.front() == L' ') rest.remove_prefix(1);
    const size_t amp = rest.find(L'&');
    // On the last piece amp is npos and substr takes all that remains. An empty piece, as in
    // "cc=a&&bcc=b", has no '=' and is skipped.
    ApplyParameter(rest.substr(0, amp), out, allowExtras);
    if (amp == std::wstring_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace velmo
