#pragma once
// "Address.lst" in the data folder: one address per line, a tab and the comment when there
// is one; UTF-8 with byte order mark (older files in the system code page).
#include <string>

#include "core/mail_box.h"

namespace velmo {

inline constexpr wchar_t kAddressListFileName[] = L"Address.lst";

bool LoadAddressList(const std::wstring& folder, MailBox& list);
// Replaced atomically (temporary file, flush, write-through move).
bool SaveAddressList(const std::wstring& folder, const MailBox& list);
// The file's bytes for the list (mark, one CRLF line per entry).
std::string AddressListBytes(const MailBox& list);

}  // namespace velmo
