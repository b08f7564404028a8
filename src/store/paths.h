#pragma once
// Names and folders of the mail files: data file names, store names, the store folder and
// the path joining with the long-path form.
#include <string>
#include <string_view>

#include "core/mail_box.h"
#include "store/path_join.h"
#include "store/store_settings.h"

namespace velmo {

inline constexpr size_t kStoreFolderCapacity = 256;

// "SaveBox.dat", "SendBox.dat", "MailBox…", "MailCache-…", "ImapFolder-…" ending ".dat",
// letters, digits, "-" and "." only.
bool IsValidDataFileName(std::wstring_view name);
// "g" followed by 16 characters of 0-9 and a-f.
bool IsValidStoreName(std::wstring_view name);
// A name that stays inside its folder (no separators, no drive or stream colon, not "."
// or "..").
bool IsPlainFileName(std::wstring_view name);

// The data file name of the box at that index of the box list.
std::wstring BoxFileName(const MailBox& box, int index);

inline constexpr wchar_t kFileStoreFolder[] = L"MailboxData";
inline constexpr wchar_t kMessageStoreFolder[] = L"Maildir";

// Where a box's mail lives under the given settings.
struct BoxLocation {
  std::wstring folder;     // the store folder or the data folder, ending in "\"
  std::wstring storeName;  // empty when the data folder itself
  bool perMessage = false;
};

// The store folder of the given kind and name: data folder + "Maildir" or "MailboxData" +
// "\" + name + "\". False for an invalid name or a path of 254 characters or more.
bool StoreFolderPath(const std::wstring& dataFolder, bool perMessage, std::wstring_view storeName,
                     std::wstring& folder);
// The location of fileName. An invalid data file name always lives in the data folder as a
// data file. With requireFolder the store folder must exist as a real directory.
bool ResolveBoxLocation(const StoreSettings& settings, std::wstring_view fileName,
                        bool requireFolder, BoxLocation& location);

}  // namespace velmo
