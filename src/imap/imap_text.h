#pragma once
// Shared IMAP text rules: the failure the IMAP code raises inside itself, quoting, numbers,
// ASCII case folding and the modified UTF-7 mailbox-name codec. Used by the session, the
// folder list and the push connections.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// Raised inside the IMAP library only; every entry point catches it and returns its text.
struct ImapFailure {
  const char* message;
};
[[noreturn]] void ImapFail(const char* message);

// The value in double quotes with '"' and '\' escaped; a byte below 32 or 127 fails.
std::string ImapQuote(std::string_view utf8);
// UTF-8 of account text; an unpaired surrogate fails with "Invalid account text.".
std::string ImapUtf8(std::wstring_view text);
// Decimal digits from pos (at least one) up to 4294967295; pos moves past them.
std::uint32_t ParseImapNumber(std::string_view text, size_t& pos);
// ASCII a-z upper-cased, everything else as it is.
std::string UpperAscii(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
// " " + words + " ", for matching whole words.
std::string PadWithSpaces(std::string_view words);

// Modified UTF-7 of a UTF-16 name.
std::string EncodeMailboxName(std::wstring_view name);
// The UTF-16 name of a raw mailbox name; empty when the name is invalid or not canonical.
std::wstring DecodeMailboxName(std::string_view raw);

}  // namespace velmo
