/*
 * Pushes the system's window colours into the mail list, the tree and the preview, asks for a
 * light title bar and then repaints everything. Controls are looked up by id on each call, so one
 * that does not exist yet is skipped and needs another call after its creation. PreviewColours
 * goes the other way and reads the colours back from the list, so it follows what was last set
 * there.
 */
#include "shell/colours.h"

#include <commctrl.h>
#include <richedit.h>

#include "base/unique_handle.h"
#include "shell/shell_messages.h"

namespace velmo {
namespace {

constexpr int kPreviewTextId = 2201;
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeOld = 19;

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// The title bar is asked for the light style; the library comes from the system folder only.
void AskLightTitleBar(HWND window) {
  ModuleHandle dwm(LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!dwm) return;
  auto set = reinterpret_cast<DwmSetWindowAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(dwm.Get(), "DwmSetWindowAttribute")));
  if (!set) return;
  const BOOL off = FALSE;
  // The second attribute number is tried only when the system rejects the first.
  if (FAILED(set(window, kDarkModeAttribute, &off, sizeof(off))))
    set(window, kDarkModeAttributeOld, &off, sizeof(off));
}

bool IsRichEdit(HWND control) {
  wchar_t name[32] = {};
  GetClassNameW(control, name, 32);
  // Compares just the first 8 characters and ignores case, so RichEdit20W and RICHEDIT50W both
  // match. A shorter name is compared with the buffer's zeros and fails.
  return CompareStringOrdinal(name, 8, L"RichEdit", 8, TRUE) == CSTR_EQUAL;
}

}  // namespace

void ApplyWindowColours(HWND mainWindow) {
  AskLightTitleBar(mainWindow);
  const COLORREF background = GetSysColor(COLOR_WINDOW);
  const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
  if (HWND list = GetDlgItem(mainWindow, kIdMailList)) {
    ListView_SetBkColor(list, background);
    ListView_SetTextBkColor(list, background);
    ListView_SetTextColor(list, text);
  }
  if (HWND tree = GetDlgItem(mainWindow, kIdTree)) {
    TreeView_SetBkColor(tree, background);
    TreeView_SetTextColor(tree, text);
  }
  if (HWND preview = GetDlgItem(mainWindow, kPreviewTextId); preview && IsRichEdit(preview)) {
    SendMessageW(preview, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(background));
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = text;
    // SCF_DEFAULT sets the control's default format rather than that of the selected text.
    SendMessageW(preview, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  }
  RedrawWindow(mainWindow, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void PreviewColours(HWND mainWindow, COLORREF& background, COLORREF& text) {
  background = GetSysColor(COLOR_WINDOW);
  text = GetSysColor(COLOR_WINDOWTEXT);
  HWND list = GetDlgItem(mainWindow, kIdMailList);
  if (!list) return;
  const COLORREF listBack = ListView_GetBkColor(list);
  const COLORREF listText = ListView_GetTextColor(list);
  // CLR_NONE means the list has no colour of its own, so the system colour stays.
  if (listBack != CLR_NONE) background = listBack;
  if (listText != CLR_NONE) text = listText;
}

}  // namespace velmo
