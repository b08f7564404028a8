#pragma once
// Address lists.
#include <string>
#include <string_view>

namespace velmo {

// Takes the next address of a list into out; returns the rest of the list.
std::wstring_view NextAddress(std::wstring_view list, std::wstring& out);
// Cuts at the first comma outside double quotes; returns the rest after it.
std::wstring_view SplitAtComma(std::wstring_view list, std::wstring& out);
// The first part in angle brackets (brackets included), or the text unchanged.
std::wstring AngleAddress(std::wstring_view text);

}  // namespace velmo
