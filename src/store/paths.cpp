#include "store/paths.h"

#include <cwchar>

#include "mime/codepage.h"
#include "store/file_util.h"

namespace velmo {
namespace {

constexpr size_t kMaxStoreFolder = 253;

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

bool IsValidDataFileName(std::wstring_view name) {
  if (name.size() < 5 || !EqualsNoCase(name.substr(name.size() - 4), L".dat")) return false;
  // The narrow character set leaves out separators and colons, so a valid name cannot lead out of
  // its folder.
  for (wchar_t c : name)
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'-' && c != L'.') return false;
  return name == L"SaveBox.dat" || name == L"SendBox.dat" || StartsWithNoCase(name, L"MailBox") ||
         StartsWithNoCase(name, L"MailCache-") || StartsWithNoCase(name, L"ImapFolder-");
}

bool IsValidStoreName(std::wstring_view name) {
  if (name.size() != 17 || name[0] != L'g') return false;
  for (wchar_t c : name.substr(1))
    if (!IsAsciiDigit(c) && !(c >= L'a' && c <= L'f')) return false;
  return true;
}

bool IsPlainFileName(std::wstring_view name) {
  // An embedded NUL is refused below because Windows calls would stop there and see a shorter
  // name.
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring_view::npos &&
         name.find(L'\0') == std::wstring_view::npos;
}

std::wstring BoxFileName(const MailBox& box, int index) {
  if (index == 0) return L"SaveBox.dat";
  if (index == 1) return L"SendBox.dat";
  if (box.ReceiveProtocol == 1 && !box.FolderKey.empty()) {
    if (box.ReceiveCacheId.empty()) return L"ImapFolder-" + box.FolderKey + L".dat";
    return L"ImapFolder-" + box.ReceiveCacheId + L"-" + box.FolderKey + L".dat";
  }
  if (!box.ReceiveCacheId.empty())
    return L"MailCache-" + box.ReceiveCacheId + (box.ReceiveProtocol == 1 ? L"-imap" : L"-pop") +
           L".dat";
  // A legacy slot counts from 1 and fixes the number wherever the box stands in the list: slot 3
  // gives MailBox2.dat. Without a slot the position decides, less the two fixed boxes, so index 2
  // gives MailBox0.dat.
  const int n = box.ReceiveLegacySlot >= 1 ? box.ReceiveLegacySlot - 1 : index - 2;
  return L"MailBox" + std::to_wstring(n) + L".dat";
}

bool StoreFolderPath(const std::wstring& dataFolder, bool perMessage, std::wstring_view storeName,
                     std::wstring& folder) {
  if (!IsValidStoreName(storeName)) return false;
  std::wstring path = dataFolder;
  if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
  path += perMessage ? kMessageStoreFolder : kFileStoreFolder;
  path.push_back(L'\\');
  path.append(storeName);
  path.push_back(L'\\');
  // The part below the data folder takes 26 characters for Maildir and 30 for MailboxData, which
  // leaves 227 or 223 for the data folder with its backslash.
  if (path.size() > kMaxStoreFolder || path.size() + 1 > kStoreFolderCapacity) return false;
  folder = std::move(path);
  return true;
}

bool ResolveBoxLocation(const StoreSettings& settings, std::wstring_view fileName,
                        bool requireFolder, BoxLocation& location) {
  BoxLocation result;
  // This branch succeeds even with requireFolder set; the data folder is not checked for
  // existence.
  if (settings.MailboxStore.empty() || !IsValidDataFileName(fileName)) {
    result.folder = settings.DataFolder;
    if (!result.folder.empty() && result.folder.back() != L'\\') result.folder.push_back(L'\\');
    location = std::move(result);
    return true;
  }
  result.perMessage = PerMessageStoreInForce(settings);
  result.storeName = settings.MailboxStore;
  if (!StoreFolderPath(settings.DataFolder, result.perMessage, result.storeName, result.folder))
    return false;
  if (requireFolder && !IsRealDirectory(result.folder)) return false;
  location = std::move(result);
  return true;
}

}  // namespace velmo
