#pragma once
// Which server, user, folder and mailbox generation a cached IMAP item came from.
#include <cstdint>
#include <optional>
#include <string>

#include "core/mail_box.h"

namespace velmo {

inline constexpr wchar_t kInboxName[] = L"INBOX";

// The folder the account shows: CurrentFolder, else ImapFolder, else "INBOX".
std::wstring ShownImapFolder(const MailBox& box);
// The configured folder: ImapFolder, else "INBOX".
std::wstring ConfiguredImapFolder(const MailBox& box);

// "IMAP1:" + 64 hex digits of the SHA-256 over server, port, user and folder + ":". Raises
// ImapFailure on unconvertible text or when the hash is unavailable.
std::string ImapIdentityFor(const MailBox& box, std::wstring_view folder);
// The identity of the folder the account shows; none on failure.
std::optional<std::string> ImapFolderIdentity(const MailBox& box);
// The 64 hex digits of the shown folder; false on failure.
bool ImapFolderKey(const MailBox& box, std::wstring& out);
// The file-name key a box uses for a folder: empty for the configured folder (the account's
// own cache file), else the folder's 64 hex digits.
bool ImapFolderKeyForShown(const MailBox& box, std::wstring& out);

// The item's UID under this identity and generation, or 0.
std::uint32_t ImapItemUid(const std::string& identity, std::uint32_t uidValidity,
                          const MailItem& item);
// The Uidl of an item: identity + validity + ":" + uid.
std::wstring ImapItemIdentity(const std::string& identity, std::uint32_t uidValidity,
                              std::uint32_t uid);
// For the push preview: the Uidl must be the shown folder's identity + two non-zero numbers.
bool ImapParseItemIdentity(const MailBox& box, const MailItem& item, std::uint32_t& uidValidity,
                           std::uint32_t& uid);

}  // namespace velmo
