/*
 * Edits a mail item's Cc and Bcc as one list of rows, each marked with its kind. OnInit splits
 * both header texts into rows_ and fills the list view from them; adding and deleting then change
 * rows_ and the view in step. The item is written only in OnOk, which first takes in an address
 * still standing in the field and then joins the rows of each kind into folded text.
 */
#include "ui/dialogs/cc_bcc_dialog.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <new>
#include <string>
#include <vector>

#include "mime/address.h"
#include "mime/jis.h"
#include "res/address_book_ids.h"
#include "ui/address_book_messages.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

namespace msg = address_book_msg;

constexpr int kMaxField = 254;
constexpr wchar_t kCcKind[] = L"Cc:";
constexpr wchar_t kBccKind[] = L"Bcc:";
// The header is stored already folded.
constexpr wchar_t kFoldedSeparator[] = L",\r\n ";

// The kind is kept per row, so both headers share one list and are told apart again in OnOk.
struct Recipient {
  bool Bcc = false;
  std::wstring Address;
};

// Line breaks count as blanks here, which removes the fold that OnOk puts between addresses. Text
// of blanks only gives an empty string.
std::wstring Trimmed(std::wstring_view text) {
  const size_t begin = text.find_first_not_of(L" \t\r\n");
  if (begin == std::wstring_view::npos) return std::wstring();
  const size_t end = text.find_last_not_of(L" \t\r\n");
  return std::wstring(text.substr(begin, end - begin + 1));
}

// An absent header adds no rows. SplitAtComma hands out one entry and returns what follows it, so
// the loop runs until nothing is left; blank entries, as from "a,,b" or a trailing comma, are
// dropped.
void AppendList(std::vector<Recipient>& rows, const OptText& list, bool bcc) {
  if (!list) return;
  std::wstring_view rest = *list;
  while (!rest.empty()) {
    std::wstring entry;
    rest = SplitAtComma(rest, entry);
    entry = Trimmed(entry);
    if (!entry.empty()) rows.push_back({bcc, std::move(entry)});
  }
}

class CcBcc : public DialogBase {
 public:
  explicit CcBcc(MailItem& item) : item_(item) {}

 protected:
  bool OnInit() override {
    AppendList(rows_, item_.Cc, false);
    AppendList(rows_, item_.Bcc, true);
    HWND view = List();
    ListView_SetExtendedListViewStyle(view, LVS_EX_FULLROWSELECT);
    AddColumn(0, msg::kColumnKind, 50);
    AddColumn(1, msg::kColumnAddress, 300);
    // rows_ and the view must have the same order, since DeleteSelected uses a view index directly
    // in rows_.
    for (size_t i = 0; i < rows_.size(); ++i) InsertRow(static_cast<int>(i), rows_[i]);
    SendDlgItemMessageW(Dialog(), IDC_CC_BCC_ADDRESS, EM_LIMITTEXT, kMaxField, 0);
    // Cc is the preset kind. The chosen button is left alone after an add, so several addresses of
    // one kind can be typed in a row.
    CheckRadioButton(Dialog(), IDC_CC_BCC_CC, IDC_CC_BCC_BCC, IDC_CC_BCC_CC);
    return true;
  }

  bool OnCommand(int id, int, HWND) override {
    if (id == IDC_CC_BCC_ADD) {
      AddTyped();
      return true;
    }
    if (id == IDC_CC_BCC_DELETE) {
      DeleteSelected();
      return true;
    }
    return false;
  }

  bool OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR&) override {
    if (message != WM_NOTIFY) return false;
    const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
    // Posted so that the question box opens after the list view has finished with the key.
    if (header.idFrom == IDC_CC_BCC_LIST && header.code == LVN_KEYDOWN &&
        reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_DELETE)
      PostMessageW(Dialog(), WM_COMMAND, IDC_CC_BCC_DELETE, 0);
    return false;
  }

  void OnOk() override {
    try {
      // An address typed but not yet added still counts. If the user declines the warning about
      // its characters, the dialog stays open and the item is unchanged.
      if (!AddTyped()) return;
      std::wstring cc, bcc;
      for (const Recipient& row : rows_) {
        // Rows keep their relative order within each kind. Two Cc rows a@x and b@x give "a@x,\r\n
        // b@x", which AppendList splits back into the same two rows.
        std::wstring& target = row.Bcc ? bcc : cc;
        if (!target.empty()) target += kFoldedSeparator;
        target += row.Address;
      }
      // A kind without rows becomes an absent header, not an empty one. Both texts are complete
      // before either is assigned, so running out of memory while joining leaves the item
      // untouched.
      item_.Cc = cc.empty() ? std::nullopt : OptText(std::move(cc));
      item_.Bcc = bcc.empty() ? std::nullopt : OptText(std::move(bcc));
      End(IDOK);
    } catch (const std::bad_alloc&) {
      MessageBoxW(Dialog(), msg::kOutOfMemory, msg::kErrorCaption, MB_OK | MB_ICONERROR);
    }
  }

 private:
  HWND List() const { return Item(IDC_CC_BCC_LIST); }

  void AddColumn(int index, const wchar_t* title, int width) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(title);
    column.cx = width;
    ListView_InsertColumn(List(), index, &column);
  }

  // The item must exist before its second column can be set. Unlike rows_, the view holds its own
  // copy of the texts, so both have to be changed together.
  void InsertRow(int index, const Recipient& row) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(row.Bcc ? kBccKind : kCcKind);
    ListView_InsertItem(List(), &item);
    ListView_SetItemText(List(), index, 1, const_cast<wchar_t*>(row.Address.c_str()));
  }

  // The typed address becomes a row; false when the user keeps a character ISO-2022-JP
  // cannot carry for correction.
  bool AddTyped() {
    HWND field = Item(IDC_CC_BCC_ADDRESS);
    const std::wstring address = Trimmed(GetText(field));
    // Nothing typed is a success, so that OK works with an empty field.
    if (address.empty()) return true;
    const int at = FindPlatformDependentChar(address);
    // A negative result means no such character was found. The warning has No as its default
    // button, so pressing Enter keeps the address for correction; Yes accepts it as typed.
    if (at >= 0 && MessageBoxW(Dialog(), msg::kPlatformChar, msg::kAppCaption,
                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      SetFocus(field);
      SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(at), static_cast<LPARAM>(at + 1));
      return false;
    }
    Recipient row{IsDlgButtonChecked(Dialog(), IDC_CC_BCC_BCC) == BST_CHECKED, address};
    rows_.push_back(row);
    InsertRow(static_cast<int>(rows_.size()) - 1, row);
    // Clearing the field is also what keeps OnOk from adding the same address a second time.
    SetWindowTextW(field, L"");
    return true;
  }

  void DeleteSelected() {
    std::vector<int> selected;
    int row = -1;
    while ((row = ListView_GetNextItem(List(), row, LVNI_SELECTED)) >= 0) selected.push_back(row);
    if (selected.empty()) return;
    if (MessageBoxW(Dialog(), msg::kDeleteQuestion, msg::kDeleteCaption,
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    // From the back, so that earlier indexes stay valid in both rows_ and the view: for rows 0 and
    // 2, index 2 goes first and 0 still means the same row.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      rows_.erase(rows_.begin() + *it);
      ListView_DeleteItem(List(), *it);
    }
  }

  static std::wstring GetText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
  }

  MailItem& item_;
  std::vector<Recipient> rows_;
};

}  // namespace

bool CcBccDialog(HWND owner, MailItem& item) {
  CcBcc dialog(item);
  return dialog.RunModal(IDD_CC_BCC, owner) == IDOK;
}

}  // namespace velmo
