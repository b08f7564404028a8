/*
 * Gives a dialog's controls the list font and enlarges or shrinks the dialog to match. The scale
 * comes from the size in the options and not from the font handle, and it applies to the present
 * size, so a second call would scale again.
 */
#include "ui/dialogs/dialog_font.h"

#include <utility>
#include <vector>

#include "config/options.h"

namespace velmo {
namespace {

BOOL CALLBACK SetControlFont(HWND control, LPARAM font) {
  SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
  return TRUE;
}

// Scales by tenths, rounded to nearest: 7 at 11 tenths gives 8.
int Scaled(LONG value, int a) { return MulDiv(value, a, 10); }

}  // namespace

void ApplyListFontToDialog(HWND dialog, HFONT listFont) {
  if (!dialog || !listFont) return;
  EnumChildWindows(dialog, SetControlFont, reinterpret_cast<LPARAM>(listFont));
  // Tenths relative to size 9, cut to a whole number: 9 gives 10 and changes nothing, 12 gives 13,
  // so a width of 200 becomes 260.
  const int a = CurrentOptions().LvFont.size * 10 / 9;
  if (a <= 0) return;
  // The dialog's own controls only: a combo box places its inner edit itself.
  std::vector<std::pair<HWND, RECT>> controls;
  // All places are measured before anything is resized.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    controls.emplace_back(child, rect);
  }
  RECT frame = {};
  GetWindowRect(dialog, &frame);
  SetWindowPos(dialog, nullptr, 0, 0, Scaled(frame.right - frame.left, a),
               Scaled(frame.bottom - frame.top, a), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& [child, rect] : controls)
    SetWindowPos(child, nullptr, Scaled(rect.left, a), Scaled(rect.top, a),
                 Scaled(rect.right - rect.left, a), Scaled(rect.bottom - rect.top, a),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace velmo
