/*
 * Pure text functions that take views and return new strings, leaving their input unchanged.
 */
#pragma once
// "%" templates, setting escapes and reply quoting.
#include <string>
#include <string_view>

namespace velmo {

// These are views only: the strings behind them must live until ExpandTemplate returns. An empty
// field expands to nothing.
struct TemplateFields {
  std::wstring_view From, To, Cc, Bcc, Subject, Date, MessageId;
};

std::wstring ExpandTemplate(std::wstring_view templ, const TemplateFields& fields);
std::wstring ExpandCommandLine(std::wstring_view templ, std::wstring_view fileName,
                               bool leadingSpace);
std::wstring UnescapeSetting(std::wstring_view text);
std::wstring EscapeSetting(std::wstring_view text);
std::wstring QuoteText(std::wstring_view text, std::wstring_view mark);

}  // namespace velmo
