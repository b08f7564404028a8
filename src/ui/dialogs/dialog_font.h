#pragma once
// Stand-alone dialogs in the user's list font: the controls take the font and the dialog
// grows with its point size.
#include <windows.h>

namespace velmo {

// Nothing without a list font. Otherwise every control gets it, and with a = LvFontSize × 10
// ÷ 9 (nothing more when 0) the dialog's size and every control's place and size are
// multiplied by a / 10. Call it first in a dialog's initialisation.
void ApplyListFontToDialog(HWND dialog, HFONT listFont);

}  // namespace velmo
