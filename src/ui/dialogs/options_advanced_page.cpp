// Page "詳細": the advanced settings list, each row edited in place and stored at OK.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include "config/advanced_settings.h"
#include "config/dpi_scale.h"
#include "res/options_ids.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

constexpr int kItemColumnWidth = 245;
constexpr int kValueColumnWidth = 190;
constexpr ControlAnchor kAnchors[] = {{IDC_ADV_LIST, kGrowWidth | kGrowHeight},
                                      {IDC_ADV_EDIT, kGrowWidth | kFollowBottom},
                                      {IDC_ADV_CHECK, kFollowBottom},
                                      {IDC_ADV_SET, kFollowRight | kFollowBottom},
                                      {IDC_ADV_INFO, kGrowWidth | kFollowBottom},
                                      {IDC_ADV_BROWSE, kFollowBottom},
                                      {IDC_ADV_RESET, kFollowRight | kFollowBottom}};

const AdvancedSetting& RowAt(int row) { return AdvancedSettings()[static_cast<size_t>(row)]; }

bool IsCheckRow(const AdvancedSetting& row) {
  return row.kind == AdvancedKind::Flag || row.kind == AdvancedKind::Bit;
}

bool NonZeroNumber(const std::wstring& text) {
  return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos &&
         text.find_first_not_of(L'0') != std::wstring::npos;
}

void AddColumn(HWND list, int index, const wchar_t* title, int width) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = const_cast<wchar_t*>(title);
  column.cx = ScaleForDpi(width);
  ListView_InsertColumn(list, index, &column);
}

std::wstring BrowseFolder(HWND owner) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = options_msg::kFolderBrowseTitle;
  info.ulFlags = BIF_RETURNONLYFSDIRS | (SUCCEEDED(com) ? BIF_NEWDIALOGSTYLE : 0);
  std::wstring chosen;
  if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(list, path)) chosen = path;
    CoTaskMemFree(list);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

std::wstring BrowseFile(HWND owner) {
  wchar_t path[MAX_PATH] = {};
  std::wstring filter = std::wstring(options_msg::kAllFilesFilter) + L'\0' + L"*.*" + L'\0';
  OPENFILENAMEW open{};
  open.lStructSize = sizeof(open);
  open.hwndOwner = owner;
  open.lpstrFilter = filter.c_str();
  open.lpstrFile = path;
  open.nMaxFile = MAX_PATH;
  open.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  return GetOpenFileNameW(&open) ? std::wstring(path) : std::wstring();
}

}  // namespace

void AdvancedOptionsPage::OnInit() {
  HWND list = Item(IDC_ADV_LIST);
  ListView_SetExtendedListViewStyle(list,
                                    LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
  AddColumn(list, 0, options_msg::kColumnItem, kItemColumnWidth);
  AddColumn(list, 1, options_msg::kColumnValue, kValueColumnWidth);
  const auto rows = AdvancedSettings();
  texts_.clear();
  changed_.assign(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    texts_.push_back(AdvancedDisplayValue(rows[i], O()));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(rows[i].label);
    ListView_InsertItem(list, &item);
    SetCell(static_cast<int>(i));
  }
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ShowRow(0);
}

void AdvancedOptionsPage::SetCell(int row) {
  ListView_SetItemText(Item(IDC_ADV_LIST), row, 1, texts_[static_cast<size_t>(row)].data());
}

void AdvancedOptionsPage::ShowRow(int row) {
  selected_ = row;
  if (row < 0) return;
  showing_ = true;
  const AdvancedSetting& setting = RowAt(row);
  const std::wstring& text = texts_[static_cast<size_t>(row)];
  Limit(IDC_ADV_EDIT, static_cast<int>(setting.kind == AdvancedKind::Escaped ? kAdvancedEscapedLimit
                                                                             : kAdvancedTextLimit));
  SetItemText(IDC_ADV_EDIT, text);
  Check(IDC_ADV_CHECK, NonZeroNumber(text));
  const bool check = IsCheckRow(setting);
  ShowWindow(Item(IDC_ADV_EDIT), check ? SW_HIDE : SW_SHOW);
  ShowWindow(Item(IDC_ADV_CHECK), check ? SW_SHOW : SW_HIDE);
  EnableWindow(Item(IDC_ADV_BROWSE), AdvancedRowBrowses(setting));
  SetItemText(IDC_ADV_INFO, std::wstring(setting.label) + L"\r\n" + AdvancedHelp(setting));
  showing_ = false;
}

bool AdvancedOptionsPage::TakeEdit() {
  if (selected_ < 0 || showing_) return true;
  const AdvancedSetting& setting = RowAt(selected_);
  const std::wstring text =
      IsCheckRow(setting) ? (Checked(IDC_ADV_CHECK) ? L"1" : L"0") : ItemText(IDC_ADV_EDIT);
  if (!ValidateAdvancedValue(setting, text)) {
    MessageBoxW(Sheet(), options_msg::kInvalidValue, options_msg::kAdvancedCaption,
                MB_OK | MB_ICONWARNING);
    SetFocus(Item(IDC_ADV_EDIT));
    return false;
  }
  std::wstring& current = texts_[static_cast<size_t>(selected_)];
  if (text == current) return true;
  current = text;
  changed_[static_cast<size_t>(selected_)] = true;
  SetCell(selected_);
  return true;
}

void AdvancedOptionsPage::Browse() {
  if (selected_ < 0) return;
  const AdvancedSetting& setting = RowAt(selected_);
  const bool folder = std::wstring_view(setting.key) == L"DataFileDir";
  std::wstring chosen = folder ? BrowseFolder(Sheet()) : BrowseFile(Sheet());
  if (chosen.empty()) return;
  if (std::wstring_view(setting.key) == L"ShellIcon") chosen = L"\"" + chosen + L"\",0";
  SetItemText(IDC_ADV_EDIT, chosen);
  TakeEdit();
}

void AdvancedOptionsPage::ResetToDefaults() {
  if (MessageBoxW(Sheet(), options_msg::kConfirmAdvancedReset, options_msg::kAdvancedCaption,
                  MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  AdvancedResetTexts(O(), texts_, changed_);
  for (int i = 0; i < static_cast<int>(texts_.size()); ++i) SetCell(i);
  ShowRow(selected_);
}

bool AdvancedOptionsPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_ADV_SET:
      TakeEdit();
      return true;
    case IDC_ADV_BROWSE:
      Browse();
      return true;
    case IDC_ADV_RESET:
      ResetToDefaults();
      return true;
    default:
      return false;
  }
}

bool AdvancedOptionsPage::OnNotify(NMHDR* header, INT_PTR& result) {
  if (header->code == static_cast<UINT>(PSN_KILLACTIVE)) {
    result = TakeEdit() ? FALSE : TRUE;
    return true;
  }
  if (header->idFrom != IDC_ADV_LIST) return false;
  auto* change = reinterpret_cast<NMLISTVIEW*>(header);
  if (header->code == static_cast<UINT>(LVN_ITEMCHANGING)) {
    // The selected row is about to lose its selection: a refused edit keeps it.
    const bool losing = (change->uChanged & LVIF_STATE) && (change->uOldState & LVIS_SELECTED) &&
                        !(change->uNewState & LVIS_SELECTED) && change->iItem == selected_;
    result = losing && !TakeEdit() ? TRUE : FALSE;
    return true;
  }
  if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
    if ((change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_SELECTED) &&
        !(change->uOldState & LVIS_SELECTED))
      ShowRow(change->iItem);
    result = 0;
    return true;
  }
  return false;
}

bool AdvancedOptionsPage::OnApply() {
  if (!TakeEdit() || !CommitAdvancedValues(texts_, changed_, O())) {
    StayOnPage(Page());
    return false;
  }
  return true;
}

std::span<const ControlAnchor> AdvancedOptionsPage::Anchors() const { return kAnchors; }

}  // namespace velmo
