/*
 * Shows the mail count and size and lets the user choose where fetching starts again. OnOk turns
 * the choice into a position, with -1 for the beginning, and ShowResetPositionDialog returns it or
 * null on cancel. Sizes and typed numbers pass through two free functions that need no window.
 */
#include "ui/dialogs/reset_position_dialog.h"

#include <cwchar>
#include <cwctype>

#include "res/resource_ids.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

// Nine digits reach 999,999,999 at most, which fits an int.
constexpr int kNumberDigits = 9;

// Formats a whole number with the user's separators, and falls back to plain digits when the
// formatting fails.
std::wstring FormatWhole(int64_t value) {
  const std::wstring digits = std::to_wstring(value);
  NUMBERFMTW format = {};
  // These values remain in use when a locale query below fails.
  wchar_t decimal[8] = L".", thousand[8] = L",", grouping[16] = L"3;0";
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8);
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16);
  format.NumDigits = 0;
  format.LeadingZero = 0;
  // The conversion stops at the semicolon, so "3;0" gives 3, groups of three digits.
  format.Grouping = static_cast<UINT>(_wtoi(grouping));
  // A setting such as "3;2;0" means three digits, then pairs, which NUMBERFMTW writes as 32:
  // 1234567 becomes 12,34,567.
  if (format.Grouping == 3 && wcsstr(grouping, L";2")) format.Grouping = 32;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  wchar_t out[64] = {};
  if (GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(), &format, out, 64) > 0)
    return out;
  return digits;
}

class ResetPositionDialog : public DialogBase {
 public:
  ResetPositionDialog(int count, int64_t size) : count_(count), size_(size) {}
  // Means from the beginning until OnOk stores a typed number.
  int position = -1;

 protected:
  bool OnInit() override {
    wchar_t countText[32];
    swprintf(countText, 32, L"%d 通", count_);
    SetDlgItemTextW(Dialog(), IDC_RESET_COUNT, countText);
    SetDlgItemTextW(Dialog(), IDC_RESET_SIZE, ResetSizeText(size_).c_str());
    CheckRadioButton(Dialog(), IDC_RESET_FROM_START, IDC_RESET_FROM_NUMBER, IDC_RESET_FROM_START);
    SendDlgItemMessageW(Dialog(), IDC_RESET_NUMBER, EM_LIMITTEXT, kNumberDigits, 0);
    SetDlgItemTextW(Dialog(), IDC_RESET_NUMBER, L"1");
    return true;
  }
  void OnOk() override {
    if (IsDlgButtonChecked(Dialog(), IDC_RESET_FROM_NUMBER) == BST_CHECKED) {
      // Room for the nine digits the field accepts and the terminator.
      wchar_t text[16] = {};
      GetDlgItemTextW(Dialog(), IDC_RESET_NUMBER, text, 16);
      position = PositionFromTypedNumber(text);
    } else {
      position = -1;
    }
    End(IDOK);
  }

 private:
  int count_;
  int64_t size_;
};

}  // namespace

// Kilobytes are cut, not rounded: 1023 stays in bytes, and 2047 shows as 1 KB. A negative size
// shows as 0.
std::wstring ResetSizeText(int64_t size) {
  if (size < 0) size = 0;
  if (size < 1024) return L"サイズ: " + FormatWhole(size) + L" バイト";
  return L"サイズ: " + FormatWhole(size / 1024) + L" KB";
}

// Skips spaces anywhere, so "1 234" gives 1234. Another non-digit or a tenth digit gives -1, as do
// empty text and zero. The digit limit is checked before the value grows, so it cannot overflow;
// leading zeros count as digits.
int PositionFromTypedNumber(const std::wstring& text) {
  long long value = 0;
  size_t digits = 0;
  for (wchar_t c : text) {
    if (c == L' ') continue;
    if (!iswdigit(c) || ++digits > kNumberDigits) return -1;
    value = value * 10 + (c - L'0');
  }
  return digits == 0 || value < 1 ? -1 : static_cast<int>(value);
}

// Null and -1 differ: null means cancelled, while -1 is a confirmed choice to start from the
// beginning.
std::optional<int> ShowResetPositionDialog(HWND owner, int count, int64_t size) {
  ResetPositionDialog dialog(count, size);
  if (dialog.RunModal(IDD_RESET_POSITION, owner) != IDOK) return std::nullopt;
  return dialog.position;
}

}  // namespace velmo
