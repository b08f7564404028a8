/*
 * Converts between stored font settings, which count in points, and Windows font descriptions,
 * which count in pixels. Both directions use the screen's vertical DPI, so a size survives the
 * round trip except for rounding. The chooser and the font creation both start from
 * LogFontFromSetting, and thus share its fallbacks.
 */
#include "ui/dialogs/font_choice.h"

#include <commdlg.h>

#include <cwchar>

namespace velmo {
namespace {

// Falls back to 96 when there is no screen context or no usable value, so the divisions by it are
// never by zero.
int ScreenDpiY() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

LOGFONTW LogFontFromSetting(const FontSetting& setting) {
  LOGFONTW font = {};
  // Copies at most 31 characters; the structure was zeroed, so the last one stays the terminator.
  wcsncpy(font.lfFaceName, setting.name.c_str(), LF_FACESIZE - 1);
  // A negative height asks for the character height without internal leading, which is what point
  // sizes measure: 9 points at 96 DPI give -12. A size of 0 or less counts as 9.
  font.lfHeight = -MulDiv(setting.size > 0 ? setting.size : 9, ScreenDpiY(), 72);
  font.lfWeight = setting.weight > 0 ? setting.weight : FW_NORMAL;
  font.lfItalic = setting.italic ? TRUE : FALSE;
  font.lfCharSet = static_cast<BYTE>(setting.charset);
  return font;
}

}  // namespace

FontSetting FontSettingFromLogFont(const LOGFONTW& font) {
  FontSetting setting;
  setting.name = font.lfFaceName;
  // The sign is dropped, so -12 and 12 both give 9 points at 96 DPI.
  const int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
  setting.size = MulDiv(height, 72, ScreenDpiY());
  setting.weight = font.lfWeight > 0 ? font.lfWeight : FW_NORMAL;
  setting.italic = font.lfItalic ? 1 : 0;
  setting.charset = font.lfCharSet;
  return setting;
}

bool ChooseFontSetting(HWND owner, FontSetting& setting) {
  LOGFONTW font = LogFontFromSetting(setting);
  CHOOSEFONTW choose = {};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = owner;
  choose.lpLogFont = &font;
  choose.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_NOVERTFONTS;
  if (!ChooseFontW(&choose)) return false;
  setting = FontSettingFromLogFont(font);
  // The chooser reports tenths of a point. This replaces the size computed from pixels; the
  // fraction is cut, so 105 becomes 10.
  if (choose.iPointSize > 0) setting.size = choose.iPointSize / 10;
  return true;
}

// The caller owns the returned font and has to delete it.
HFONT CreateFontFromSetting(const FontSetting& setting) {
  if (setting.name.empty()) return nullptr;
  const LOGFONTW font = LogFontFromSetting(setting);
  return CreateFontIndirectW(&font);
}

}  // namespace velmo
