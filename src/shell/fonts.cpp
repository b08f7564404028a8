/*
 * Keeps one GDI font for each of the four uses and replaces it in a fixed order: make the new
 * font, store the setting, switch the windows, delete the old font. The Choose functions prefill a
 * copy of the setting, show the dialog, and call the matching Apply function, which is also what
 * start-up uses. A failed Apply leaves font and setting alone, and a successful choice is saved
 * when AutoSave is 1. The font objects are shared globals without locking, so all of this belongs
 * on one thread.
 */
#include "shell/fonts.h"

#include <commctrl.h>

#include <vector>

#include "config/dpi_scale.h"
#include "shell/engine_bridge.h"
#include "shell/frame_messages.h"
#include "shell/main_window.h"
#include "shell/menu_draw.h"
#include "shell/shell_messages.h"
#include "ui/dialogs/font_choice.h"

namespace velmo {
namespace {

constexpr int kPreviewTextId = 2201;

// Owns one HFONT. WM_SETFONT does not hand ownership to a control, so the handle must outlive its
// use by the windows. Swap therefore returns the old font for the caller to delete later, while
// Reset deletes it at once.
class FontObject {
 public:
  FontObject() = default;
  ~FontObject() { Reset(nullptr); }
  FontObject(const FontObject&) = delete;
  FontObject& operator=(const FontObject&) = delete;
  HFONT Get() const { return font_; }
  // Takes the new font; the previous one is deleted after the windows switched.
  HFONT Swap(HFONT font) {
    HFONT old = font_;
    font_ = font;
    return old;
  }
  void Reset(HFONT font) {
    if (font_) DeleteObject(font_);
    font_ = font;
  }

 private:
  HFONT font_ = nullptr;
};

FontObject g_list, g_body, g_menu, g_status;

// Returns TRUE for other classes too, because FALSE would stop the enumeration before the
// remaining windows were seen.
BOOL CALLBACK CollectCompanion(HWND window, LPARAM param) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (lstrcmpW(name, kViewWindowClass) == 0 || lstrcmpW(name, kEditWindowClass) == 0)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> CompanionWindows() {
  std::vector<HWND> found;
  EnumThreadWindows(GetCurrentThreadId(), CollectCompanion, reinterpret_cast<LPARAM>(&found));
  return found;
}

void SetFontOn(HWND control, HFONT font) {
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HFONT GuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

NONCLIENTMETRICSW SystemMetrics() {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  return metrics;
}

// The font currently in use by the control (or the default GUI font), as a setting.
FontSetting SettingInUse(HWND control) {
  // WM_GETFONT answers null when a control uses the system font; the default GUI font is then
  // described instead.
  HFONT font = control ? reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) : nullptr;
  LOGFONTW logFont = {};
  if (!GetObjectW(font ? font : GuiFont(), sizeof(logFont), &logFont)) return {};
  return FontSettingFromLogFont(logFont);
}

// The viewer and composer take the font on their header (list) or body; their windows
// answer this themselves once they exist.
void ApplyCompanionFont(HWND companion, bool list, HFONT font) {
  // The low word asks for a redraw and the high word tells the list font from the body font:
  // lParam is 0x00010001 for the list and 0x00000001 for the body.
  SendMessageW(companion, WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(TRUE, list));
}

// SWP_FRAMECHANGED makes Windows recalculate the non-client area, which a menu bar of another
// height needs. The other flags keep position, size, order and activation as they are.
void RefreshWindowFrame(HWND window) {
  DrawMenuBar(window);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Sends WM_SIZE with the unchanged client size, so that the window's own layout code runs again
// after a bar inside it has changed height.
void RelayOut(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
}

void ApplyToolbarFont(HWND window, HFONT font) {
  HWND toolbar = GetDlgItem(window, kIdToolbar);
  if (!toolbar) return;
  SetFontOn(toolbar, font ? font : GuiFont());
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
}

// The order matters: the menu bar and toolbar change first, then the frame is recalculated, and
// only then does RelayOut read the client area that results.
void ApplyMenuFontToOne(HWND window) {
  if (!window) return;
  if (MenuDrawingActive()) MakeMenuBarOwnerDrawn(window);
  ApplyToolbarFont(window, g_menu.Get());
  RefreshWindowFrame(window);
  RelayOut(window);
}

void SaveAfterFontChange(HWND mainWindow) {
  if (CurrentOptions().AutoSave != 1) return;
  MainWindow* main = MainWindow::From(mainWindow);
  if (!main) return;
  // The new font stays in use when the save fails; the message tells the user that only the
  // storing failed.
  if (!SaveSettingsNow(mainWindow, main->Boxes())) main->ShowError(frame_msg::kFontSavedFailed);
}

void ReportFailure(HWND mainWindow) {
  if (MainWindow* main = MainWindow::From(mainWindow))
    main->ShowError(frame_msg::kFontChangeFailed);
}

// Size 0 of the menu and status fonts stands for the system's font of that use.
void FillSystemFont(FontSetting& setting, const LOGFONTW& system, bool atLeastOne) {
  const FontSetting from = FontSettingFromLogFont(system);
  if (setting.name.empty()) setting.name = from.name;
  if (setting.size != 0) return;
  // With atLeastOne, a system size below 1 becomes 1, because a status size of 0 would be taken as
  // "use the system font" again. A setting that has its own size returned above and keeps its
  // weight, italic and charset.
  setting.size = atLeastOne && from.size < 1 ? 1 : from.size;
  setting.weight = from.weight;
  setting.italic = from.italic;
  setting.charset = from.charset;
}

}  // namespace

HFONT ListFont() { return g_list.Get(); }
HFONT BodyFont() { return g_body.Get(); }
HFONT MenuFont() { return g_menu.Get(); }
HFONT StatusFont() { return g_status.Get(); }

bool MenuFontSizeAllowed(int points) { return points >= 1 && points <= kMaxMenuFontPoints; }
bool StatusFontSizeAllowed(int points) { return points >= 0 && points <= kMaxStatusFontPoints; }

// An empty name means no font of its own: the list controls get the default GUI font and the
// companions get null. For the body, the preview control is then left as it is.
bool ApplyListOrBodyFont(HWND mainWindow, bool list, const FontSetting& setting) {
  HFONT font = nullptr;
  if (!setting.name.empty()) {
    // Made before anything is changed, so a failure leaves the setting and the windows untouched.
    font = CreateFontFromSetting(setting);
    if (!font) return false;
  }
  (list ? CurrentOptions().LvFont : CurrentOptions().Font) = setting;
  HFONT old = (list ? g_list : g_body).Swap(font);
  if (list) {
    for (int id : {kIdMailList, kIdAccountBox, kIdTree})
      SetFontOn(GetDlgItem(mainWindow, id), font ? font : GuiFont());
  } else if (font) {
    SetFontOn(GetDlgItem(mainWindow, kPreviewTextId), font);
  }
  for (HWND companion : CompanionWindows()) ApplyCompanionFont(companion, list, font);
  // Deleted only now that the controls and companions have been given the new font.
  if (old) DeleteObject(old);
  // Posted rather than sent, so the preview refresh is handled after this function has returned to
  // the message loop.
  PostMessageW(mainWindow, WM_PREVIEW_REFRESH, 0, 0);
  return true;
}

bool ApplyMenuFont(HWND mainWindow, const FontSetting& setting) {
  // Only an empty name together with size 0 means a reset. A name with size 0 fails the range
  // check below, which starts at 1, and returns false.
  if (setting.name.empty() && setting.size == 0) {
    ResetMenuFont();
    return true;
  }
  if (!MenuFontSizeAllowed(setting.size)) return false;
  HFONT font = CreateFontFromSetting(setting);
  if (!font) return false;
  CurrentOptions().MenuFont = setting;
  HFONT old = g_menu.Swap(font);
  // Menu drawing gets the new handle before the windows are redrawn and before the old font is
  // deleted.
  SetMenuDrawFont(font);
  ApplyMenuFontToOne(mainWindow);
  for (HWND companion : CompanionWindows()) ApplyMenuFontToOne(companion);
  if (old) DeleteObject(old);
  return true;
}

void ResetMenuFont() {
  // Menu drawing must let go of the font before the next line deletes it.
  SetMenuDrawFont(nullptr);
  g_menu.Reset(nullptr);
  FontSetting& setting = CurrentOptions().MenuFont;
  setting = FontSetting{};
  setting.weight = FW_NORMAL;
  // 1 is DEFAULT_CHARSET.
  setting.charset = 1;
  std::vector<HWND> windows = CompanionWindows();
  if (HWND main = FindWindowW(kMainWindowClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    // FindWindowW searches the whole desktop, so the process id is compared to keep another
    // running instance's window from being changed.
    if (process == GetCurrentProcessId()) windows.push_back(main);
  }
  for (HWND window : windows) {
    ApplyToolbarFont(window, nullptr);
    RefreshWindowFrame(window);
    RelayOut(window);
  }
}

bool ApplyStatusFont(HWND mainWindow, const FontSetting& setting) {
  if (!StatusFontSizeAllowed(setting.size)) return false;
  HFONT font = nullptr;
  // The setting is stored as given, so a size of 0 stays 0 and the system's status font is looked
  // up afresh each time it is applied.
  if (setting.size == 0 || setting.name.empty()) {
    const NONCLIENTMETRICSW metrics = SystemMetrics();
    font = CreateFontIndirectW(&metrics.lfStatusFont);
  } else {
    font = CreateFontFromSetting(setting);
  }
  if (!font) return false;
  CurrentOptions().StatusFont = setting;
  HFONT old = g_status.Swap(font);
  if (HWND status = GetDlgItem(mainWindow, kIdStatusBar)) {
    SetFontOn(status, font);
    HDC dc = GetDC(status);
    TEXTMETRICW metrics = {};
    // The font has to be selected into the DC before measuring, since GetDC does not bring the
    // control's font with it. The previous object goes back before the DC is released.
    HGDIOBJ previous = SelectObject(dc, font);
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(status, dc);
    // The minimum height is text height plus external leading plus a scaled margin of 4: 15 + 0 +
    // 4 gives 19 when nothing is scaled. The status bar takes it over on the WM_SIZE that follows.
    SendMessageW(status, SB_SETMINHEIGHT,
                 static_cast<WPARAM>(metrics.tmHeight + metrics.tmExternalLeading + ScaleForDpi(4)),
                 0);
    SendMessageW(status, WM_SIZE, 0, 0);
  }
  RelayOut(mainWindow);
  if (old) DeleteObject(old);
  return true;
}

void ApplyMenuFontToWindow(HWND window) {
  if (g_menu.Get()) ApplyMenuFontToOne(window);
}

void ChooseListOrBodyFont(HWND mainWindow, bool list) {
  // A copy, so cancelling the dialog leaves the stored setting unchanged.
  FontSetting setting = list ? CurrentOptions().LvFont : CurrentOptions().Font;
  if (setting.name.empty()) {
    HWND inUse = GetDlgItem(mainWindow, list ? kIdMailList : kPreviewTextId);
    const FontSetting current = SettingInUse(inUse);
    setting.name = current.name;
    // A size that was already set wins over the size in use, even though the name was missing.
    if (setting.size == 0) setting.size = current.size;
  }
  if (!ChooseFontSetting(mainWindow, setting)) return;
  if (!ApplyListOrBodyFont(mainWindow, list, setting)) {
    ReportFailure(mainWindow);
    return;
  }
  SaveAfterFontChange(mainWindow);
}

void ChooseMenuFont(HWND mainWindow) {
  FontSetting setting = CurrentOptions().MenuFont;
  FillSystemFont(setting, SystemMetrics().lfMenuFont, false);
  if (!ChooseFontSetting(mainWindow, setting)) return;
  if (!ApplyMenuFont(mainWindow, setting)) {
    ReportFailure(mainWindow);
    return;
  }
  SaveAfterFontChange(mainWindow);
}

void ChooseStatusFont(HWND mainWindow) {
  FontSetting setting = CurrentOptions().StatusFont;
  FillSystemFont(setting, SystemMetrics().lfStatusFont, true);
  if (!ChooseFontSetting(mainWindow, setting)) return;
  if (!ApplyStatusFont(mainWindow, setting)) {
    ReportFailure(mainWindow);
    return;
  }
  SaveAfterFontChange(mainWindow);
}

// The list and status fonts are applied even when unset, which gives those controls their
// defaults. Failures are not reported here; the window keeps what it had.
void ApplyFontsAtStart(HWND mainWindow) {
  const Options& options = CurrentOptions();
  ApplyListOrBodyFont(mainWindow, true, options.LvFont);
  if (!options.Font.name.empty()) ApplyListOrBodyFont(mainWindow, false, options.Font);
  if (!options.MenuFont.name.empty() && options.MenuFont.size > 0)
    ApplyMenuFont(mainWindow, options.MenuFont);
  ApplyStatusFont(mainWindow, options.StatusFont);
}

void ReleaseFonts() {
  SetMenuDrawFont(nullptr);
  g_list.Reset(nullptr);
  g_body.Reset(nullptr);
  g_menu.Reset(nullptr);
  g_status.Reset(nullptr);
}

}  // namespace velmo
