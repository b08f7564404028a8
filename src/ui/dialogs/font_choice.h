#pragma once
// Stored font choices: the system font chooser and the font object made from a choice.
#include <windows.h>

#include "config/options.h"

namespace velmo {

// Opens the chooser on the setting; true when the user confirmed (the setting is replaced).
bool ChooseFontSetting(HWND owner, FontSetting& setting);
// The font of a setting at the display's DPI; null for an empty name or a failure.
HFONT CreateFontFromSetting(const FontSetting& setting);
// The setting that describes a font object (points from its height at the screen's DPI).
FontSetting FontSettingFromLogFont(const LOGFONTW& font);

}  // namespace velmo
