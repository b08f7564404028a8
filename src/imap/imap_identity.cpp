/*
 * Derives a text identity from server, port, user and folder by hashing, and ties cached items to
 * it. An item's Uidl is that identity followed by the validity number, a colon and the UID, so an
 * item from another folder or generation fails the prefix comparison. The file-name key is the
 * hash part of the same identity.
 */
#include "imap/imap_identity.h"

#include "imap/imap_messages.h"
#include "imap/imap_text.h"
#include "store/sha256.h"

namespace velmo {
namespace {

// Decimal digits up to the end, non-zero and at most 4294967295; 0 otherwise.
std::uint32_t WholeNumber(std::wstring_view text) {
  // Ten digits suffice for the largest 32-bit value and cannot overflow the 64-bit sum.
  if (text.empty() || text.size() > 10) return 0;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

bool HasPrefix(const std::wstring& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (text[i] != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

}  // namespace

std::wstring ShownImapFolder(const MailBox& box) {
  if (!box.CurrentFolder.empty()) return box.CurrentFolder;
  return ConfiguredImapFolder(box);
}

std::wstring ConfiguredImapFolder(const MailBox& box) {
  return box.ImapFolder.empty() ? std::wstring(kInboxName) : box.ImapFolder;
}

std::string ImapIdentityFor(const MailBox& box, std::wstring_view folder) {
  std::wstring server = box.Server ? *box.Server : std::wstring();
  // Only the server is folded to upper case, and only its ASCII letters; user and folder keep
  // their case.
  for (wchar_t& c : server)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  // The line feeds keep neighbouring fields apart: port 14 with user "3x" differs from port 143
  // with user "x".
  std::wstring input = server + L"\n" + std::to_wstring(box.Port) + L"\n" +
                       (box.User ? *box.User : std::wstring()) + L"\n" + std::wstring(folder);
  const std::string bytes = ImapUtf8(input);
  Sha256Digest digest;
  if (!Sha256Of(bytes, digest)) ImapFail(imap_text::kIdentityInit);
  return "IMAP1:" + DigestHex(digest) + ":";
}

std::optional<std::string> ImapFolderIdentity(const MailBox& box) {
  try {
    return ImapIdentityFor(box, ShownImapFolder(box));
  } catch (const ImapFailure&) {
    return std::nullopt;
  }
}

bool ImapFolderKey(const MailBox& box, std::wstring& out) {
  const std::optional<std::string> identity = ImapFolderIdentity(box);
  if (!identity) return false;
  // Skips the 6 characters of "IMAP1:" and takes the 64 digits up to offset 70, without the final
  // colon.
  out.assign(identity->begin() + 6, identity->begin() + 70);
  return true;
}

bool ImapFolderKeyForShown(const MailBox& box, std::wstring& out) {
  if (ShownImapFolder(box) == ConfiguredImapFolder(box)) {
    out.clear();
    return true;
  }
  return ImapFolderKey(box, out);
}

std::uint32_t ImapItemUid(const std::string& identity, std::uint32_t uidValidity,
                          const MailItem& item) {
  if (!item.Uidl) return 0;
  // The closing colon makes the validity match as a whole: 12 does not match an item stored under
  // 123.
  const std::string prefix = identity + std::to_string(uidValidity) + ":";
  if (!HasPrefix(*item.Uidl, prefix)) return 0;
  return WholeNumber(std::wstring_view(*item.Uidl).substr(prefix.size()));
}

std::wstring ImapItemIdentity(const std::string& identity, std::uint32_t uidValidity,
                              std::uint32_t uid) {
  return std::wstring(identity.begin(), identity.end()) + std::to_wstring(uidValidity) + L":" +
         std::to_wstring(uid);
}

bool ImapParseItemIdentity(const MailBox& box, const MailItem& item, std::uint32_t& uidValidity,
                           std::uint32_t& uid) {
  const std::optional<std::string> identity = ImapFolderIdentity(box);
  if (!identity || !item.Uidl || !HasPrefix(*item.Uidl, *identity)) return false;
  const std::wstring_view rest = std::wstring_view(*item.Uidl).substr(identity->size());
  const size_t colon = rest.find(L':');
  if (colon == std::wstring_view::npos) return false;
  // Both outputs are written before the zero test, so they may have changed even when the result
  // is false.
  uidValidity = WholeNumber(rest.substr(0, colon));
  uid = WholeNumber(rest.substr(colon + 1));
  return uidValidity != 0 && uid != 0;
}

}  // namespace velmo
