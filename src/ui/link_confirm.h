#pragma once
// The link confirmation dialog shared by the HTML pane and the text links of the preview and
// the viewer. Its font size and client size (96-DPI units) live for the process and move to
// and from the settings through LinkConfirmLoad / LinkConfirmSave.
#include <windows.h>

#include <string>

namespace velmo {

inline constexpr int kLinkConfirmTextId = 5101;
inline constexpr int kLinkConfirmUrlId = 5102;
inline constexpr int kLinkConfirmSmallerId = 5103;
inline constexpr int kLinkConfirmLargerId = 5104;

// True when the user chose "開く".
bool ConfirmLink(HWND owner, const std::wstring& url);

void LinkConfirmLoad(int points, int width, int height);
void LinkConfirmSave(int* points, int* width, int* height);

}  // namespace velmo
