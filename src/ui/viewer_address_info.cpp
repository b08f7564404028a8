// The address information dialog of the viewer.
#include "ui/viewer_address_info.h"

#include <commctrl.h>

#include <memory>

#include "config/options.h"
#include "mime/address.h"
#include "res/viewer_ids.h"
#include "store/address_list.h"
#include "store/store_settings.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

// Adds one row per non-empty address found in the field, all under the same header label. An
// absent field adds nothing.
void AppendRows(std::vector<AddressRow>& rows, const wchar_t* header, const OptText& field) {
  if (!field) return;
  std::wstring_view rest = *field;
  for (int guard = 0; !rest.empty() && guard < 10000; ++guard) {
    std::wstring address;
    const std::wstring_view next = NextAddress(rest, address);
    if (!address.empty()) rows.push_back({header, address});
    // A remainder that did not get shorter would repeat the same step, so the walk ends here. The
    // guard caps the rounds at 10000 as well.
    if (next.size() >= rest.size()) break;
    rest = next;
  }
}

// The rows are built once in the constructor, and list row i stands for rows_[i]. Selected()
// relies on that match, so sorting or removing list rows would pick wrong addresses. The boxes,
// options and actions are held by reference and must outlive the dialog.
class AddressInfoDialog : public DialogBase {
 public:
  AddressInfoDialog(const MailItem& item, BoxList& boxes, const Options& options,
                    const AddressInfoActions& actions)
      : rows_(AddressInfoRows(item)), boxes_(boxes), options_(options), actions_(actions) {}

 protected:
  bool OnInit() override {
    HWND list = Item(IDC_ADDRESS_INFO_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    // Column widths follow the list font: size 9 gives a unit of 10 and widths of 70 and 330, size
    // 12 a unit of 13 and widths of 91 and 429. With no font name, or a size too small to give a
    // positive unit, 10 stays.
    int unit = 10;
    if (!options_.LvFont.name.empty() && options_.LvFont.size * 10 / 9 > 0)
      unit = options_.LvFont.size * 10 / 9;
    HDC dc = GetDC(Dialog());
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(Dialog(), dc);
    const wchar_t* titles[] = {L"ヘッダ", L"メールアドレス"};
    const int widths[] = {7 * unit, 33 * unit};
    for (int c = 0; c < 2; ++c) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = const_cast<wchar_t*>(titles[c]);
      // Scales from 96 dpi: a width of 70 becomes 105 at 144 dpi. When no device context was
      // available, dpi is 96 and the width is unchanged.
      column.cx = MulDiv(widths[c], dpi, 96);
      ListView_InsertColumn(list, c, &column);
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
      LVITEMW row{};
      row.mask = LVIF_TEXT;
      row.iItem = static_cast<int>(i);
      row.pszText = rows_[i].header.data();
      ListView_InsertItem(list, &row);
      // The address is a subitem, so the row must have been inserted first.
      ListView_SetItemText(list, static_cast<int>(i), 1, rows_[i].address.data());
    }
    return true;
  }

  bool OnCommand(int id, int, HWND) override {
    switch (id) {
      case IDC_ADDRESS_INFO_NEW:
      case IDC_ADDRESS_INFO_REPLY: {
        const std::wstring joined = Joined();
        if (joined.empty()) return NoneSelected();
        const auto& action = id == IDC_ADDRESS_INFO_NEW ? actions_.compose : actions_.reply;
        // The dialog closes only when the action reports success. If it returns false or is not
        // set, the dialog stays open with its selection.
        if (action && action(joined)) End(IDOK);
        return true;
      }
      case IDC_ADDRESS_INFO_ADD:
        OnAdd();
        return true;
      default:
        return false;
    }
  }

  bool OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR& result) override {
    if (message != WM_NOTIFY) return false;
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom != IDC_ADDRESS_INFO_LIST || header->code != NM_DBLCLK) return false;
    // A double click takes the same path as the new-mail button. It therefore uses the whole
    // selection, not just the row under the pointer.
    OnCommand(IDC_ADDRESS_INFO_NEW, 0, nullptr);
    result = TRUE;
    return true;
  }

 private:
  std::vector<std::wstring> Selected() const {
    std::vector<std::wstring> out;
    HWND list = Item(IDC_ADDRESS_INFO_LIST);
    // Starting from -1 includes row 0; each further call looks after row i, so the addresses come
    // out in list order.
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(list, i, LVNI_SELECTED)) {
      if (static_cast<size_t>(i) < rows_.size())
        out.push_back(rows_[static_cast<size_t>(i)].address);
    }
    return out;
  }
  std::wstring Joined() const {
    std::wstring joined;
    for (const std::wstring& address : Selected()) {
      if (!joined.empty()) joined += L", ";
      joined += address;
    }
    return joined;
  }
  // The ask callback, when set, stands in for the message box, and its return value is read as a
  // button id such as IDYES.
  int Ask(const std::wstring& text, UINT type) const {
    return actions_.ask ? actions_.ask(Dialog(), text, L"Velmo Plus", type)
                        : MessageBoxW(Dialog(), text.c_str(), L"Velmo Plus", type);
  }
  // Returns true so that OnCommand can report the command as handled.
  bool NoneSelected() const {
    Ask(address_info_msg::kNoneSelected, MB_OK | MB_ICONINFORMATION);
    return true;
  }
  void OnAdd() {
    const std::vector<std::wstring> selected = Selected();
    if (selected.empty()) {
      NoneSelected();
      return;
    }
    wchar_t question[256] = {};
    swprintf(question, 256, address_info_msg::kAddQuestion, static_cast<int>(selected.size()));
    // Any answer other than Yes leaves the address book as it was.
    if (Ask(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (!AddToAddressBook(boxes_, selected, options_.AutoSave == 1))
      Ask(address_info_msg::kAddFailed, MB_OK | MB_ICONERROR);
  }

  std::vector<AddressRow> rows_;
  BoxList& boxes_;
  const Options& options_;
  const AddressInfoActions& actions_;
};

}  // namespace

// The rows follow the order of the calls below. Repeated addresses are kept: one that stands in
// both To and Cc gets two rows.
std::vector<AddressRow> AddressInfoRows(const MailItem& item) {
  std::vector<AddressRow> rows;
  AppendRows(rows, L"From:", item.From);
  AppendRows(rows, L"Reply-To:", item.ReplyTo);
  AppendRows(rows, L"To:", item.To);
  AppendRows(rows, L"Cc:", item.Cc);
  return rows;
}

// Creates the address list when there is none yet. One address that fails does not stop the
// others: if the second of three fails, the third is still tried and the result is false.
bool AddToAddressBook(BoxList& boxes, const std::vector<std::wstring>& addresses, bool save) {
  if (!boxes.AddressList) boxes.AddressList = std::make_unique<MailBox>();
  bool ok = true;
  for (const std::wstring& address : addresses) {
    auto entry = std::make_unique<MailItem>();
    // An address book entry is a MailItem; only its To field is filled here.
    entry->To = address;
    if (!AppendItem(*boxes.AddressList, std::move(entry))) ok = false;
  }
  // The list is written even after an address failed, so those that were added are kept. If the
  // save itself fails, they still remain in memory.
  if (save && !SaveAddressList(CurrentStoreSettings().DataFolder, *boxes.AddressList)) ok = false;
  return ok;
}

void RunAddressInfoDialog(HWND owner, const MailItem& item, BoxList& boxes, const Options& options,
                          const AddressInfoActions& actions) {
  AddressInfoDialog dialog(item, boxes, options, actions);
  dialog.RunModal(IDD_VIEW_ADDRESS_INFO, owner);
}

}  // namespace velmo
