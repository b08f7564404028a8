/*
 * Reads and writes the address book as text, holding each entry as a MailItem with the address in
 * To and the comment in Subject. Loading builds a complete new item list before it replaces the
 * caller's, and saving fills a temporary file before it replaces the real one, so a result of
 * false leaves the old data in place. Tabs and line breaks separate fields and entries, which is
 * why they are blanked out on saving.
 */
#include "store/address_list.h"

#include <new>

#include "mime/codepage.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/paths.h"

namespace velmo {
namespace {

std::string_view UpToField(std::string_view line) {
  return line.substr(0, std::min(line.find_first_of("\t\r\n"), line.size()));
}

}  // namespace

bool LoadAddressList(const std::wstring& folder, MailBox& list) {
  std::wstring path;
  if (!JoinPath(folder, kAddressListFileName, path)) return false;
  const PathKind kind = QueryPath(path);
  // A missing file is an empty address book, not an error.
  if (kind == PathKind::kMissing) {
    FreeItems(list.Items);
    list.Items.clear();
    return true;
  }
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return false;
  std::string_view text = *bytes;
  // Without the mark the text is read in the system code page. Because a later save writes UTF-8
  // over it, a copy ending in .back is made first, replacing an earlier one, and a failed copy
  // stops the load.
  const bool utf8 = text.substr(0, 3) == kUtf8Mark;
  if (utf8) {
    text.remove_prefix(3);
  } else if (!text.empty() && !CopyFileW(path.c_str(), (path + L".back").c_str(), FALSE)) {
    return false;
  }
  try {
    std::vector<ItemPtr> items;
    while (!text.empty()) {
      const size_t lf = text.find('\n');
      const std::string_view line = text.substr(0, lf);
      text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
      if (items.size() >= static_cast<size_t>(kMaxBoxItems)) return false;
      auto item = std::make_unique<MailItem>();
      const std::string_view to = UpToField(line);
      item->To = utf8 ? DecodeUtf8(to) : FromSystem(to);
      // For a line of a@b, a tab and Bob, to has 3 characters, line[3] is the tab and the subject
      // starts at index 4.
      if (to.size() < line.size() && line[to.size()] == '\t') {
        const std::string_view subject = UpToField(line.substr(to.size() + 1));
        item->Subject = utf8 ? DecodeUtf8(subject) : FromSystem(subject);
      }
      items.push_back(std::move(item));
    }
    FreeItems(list.Items);
    list.Items = std::move(items);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// A tab would split the entry and a line break start another on the next load.
std::string OneField(const OptText& text) {
  std::string out = ToUtf8(text ? std::wstring_view(*text) : std::wstring_view());
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

std::string AddressListBytes(const MailBox& list) {
  std::string out(kUtf8Mark);
  for (const ItemPtr& item : list.Items) {
    if (!item) continue;
    out += OneField(item->To);
    if (item->Subject && !item->Subject->empty()) {
      out.push_back('\t');
      out += OneField(item->Subject);
    }
    out += "\r\n";
  }
  return out;
}

bool SaveAddressList(const std::wstring& folder, const MailBox& list) {
  // Replaced through a flushed temporary file like every other file of user data: written
  // in place, a crash in the middle would leave a cut address book.
  std::wstring path;
  if (!JoinPath(folder, kAddressListFileName, path)) return false;
  std::optional<TempFile> temp = CreatePrefixedTempFile(folder, L"vla");
  if (!temp) return false;
  bool ok = true;
  try {
    BufferedWriter writer(temp->handle.Get());
    writer.Write(AddressListBytes(list));
    ok = writer.Finish();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // Close stands first so that it runs even when writing failed, and the file is closed before it
  // is moved or deleted.
  if (!temp->handle.Close() || !ok || !MoveReplacing(temp->path, path)) {
    DeleteIfPresent(temp->path);
    return false;
  }
  return true;
}

}  // namespace velmo
