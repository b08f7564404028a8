#pragma once
// The viewer's address information dialog: every address of From, Reply-To, To and Cc, and
// what can be done with the chosen ones.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/box_list.h"
#include "core/mail_item.h"

namespace velmo {

struct Options;

namespace address_info_msg {
inline constexpr wchar_t kAddQuestion[] =
    L"%d 件のメールアドレスをアドレス帳に追加してもよろしいですか？";
inline constexpr wchar_t kAddFailed[] = L"追加に失敗しました";
inline constexpr wchar_t kNoneSelected[] = L"メールアドレスが選択されていません";
}  // namespace address_info_msg

struct AddressRow {
  std::wstring header;  // "From:", "Reply-To:", "To:", "Cc:"
  std::wstring address;
};
std::vector<AddressRow> AddressInfoRows(const MailItem& item);

// Appends the addresses to the address book (saved at once with AutoSave); false when one
// could not be added or the save failed.
bool AddToAddressBook(BoxList& boxes, const std::vector<std::wstring>& addresses, bool save);

// What the dialog's buttons do outside it; each returns true when a composer opened.
struct AddressInfoActions {
  std::function<bool(const std::wstring& addresses)> compose;
  std::function<bool(const std::wstring& addresses)> reply;
  std::function<int(HWND, const std::wstring& text, const std::wstring& caption, UINT type)> ask;
};

// Dialog 173 for the item.
void RunAddressInfoDialog(HWND owner, const MailItem& item, BoxList& boxes, const Options& options,
                          const AddressInfoActions& actions);

}  // namespace velmo
