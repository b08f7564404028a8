#include "ui/composer_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "mime/codepage.h"
#include "mime/dot_stuffing.h"
#include "mime/mailto.h"
#include "pop3smtp/outgoing_queue.h"
#include "res/composer_ids.h"
#include "res/resource_ids.h"
#include "ui/compose_rules.h"
#include "ui/composer_editor.h"
#include "ui/composer_messages.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/dialogs/encoding_dialog.h"
#include "ui/link_click.h"
#include "ui/preview_text.h"
#include "ui/work_area.h"

namespace velmo {
namespace {

constexpr wchar_t kComposerProperty[] = L"VelmoComposer";
constexpr size_t kMaxTitle = 256;
constexpr size_t kMaxDroppedPath = 255;
constexpr LONGLONG kMaxPasteFile = 64LL * 1024 * 1024;  // text files larger than this are refused
constexpr int kDefaultWidth = 450, kDefaultHeight = 400;
constexpr int kToolbarImages = 3;
constexpr LPARAM kRichTextLimit = 0x7FFFFFFE;

struct Composer {
  ComposerHost* host = nullptr;
  HWND window = nullptr;
  HWND toolbar = nullptr, summary = nullptr, body = nullptr;
  HIMAGELIST toolbarImages = nullptr;
  bool richBody = false;  // the body is RICHEDIT50W (after a wrap toggle), else EDIT
  // A link press in the rich body, and what a click does.
  LinkPress linkPress;
  LinkClickActions linkActions = RealLinkClickActions();
  MailItem* item = nullptr;
  ItemPtr owned;            // a new message or reply not yet in the send box
  std::wstring editorFile;  // while the external editor runs

  Composer() = default;
  // A copy would destroy the same image list a second time.
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;
  ~Composer() {
    if (toolbarImages) ImageList_Destroy(toolbarImages);
  }
};

constexpr UINT_PTR kStartEditorTimer = 1;
constexpr UINT_PTR kWatchEditorTimer = 2;

// Set while ComposeFromText is inside OpenComposer, whose modal dialog keeps handling messages. A
// second request arriving meanwhile is refused.
bool g_textCompositionRunning = false;
// Every open composer; a window's entry goes when the window does.
std::vector<std::unique_ptr<Composer>> g_composers;

Composer* ComposerOf(HWND window) {
  return static_cast<Composer*>(GetPropW(window, kComposerProperty));
}

// Shows the wait cursor for the lifetime of the object and restores the previous one on every way
// out of the scope, early returns included.
class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// ---- Children and layout ----

bool Wraps() { return CurrentOptions().EditWordBreakFlag == 1; }

// Rich edit 5 from the system folder, loaded once; null when the system has none.
HMODULE RichEditLibrary() {
  // The initialiser of a local static runs once, so a failed load is remembered too and not tried
  // again at each wrap toggle.
  static HMODULE library = [] {
    wchar_t path[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    // The appended name takes 13 characters and a terminator, so a margin of 16 keeps the full
    // path within MAX_PATH. GetSystemDirectoryW returns the needed size when the buffer is too
    // small, which this test also catches.
    if (n == 0 || n >= MAX_PATH - 16) return static_cast<HMODULE>(nullptr);
    // The full path keeps the DLL search order out of it. Loading the library registers the
    // RICHEDIT50W class that CreateBody uses.
    return LoadLibraryW((std::wstring(path) + L"\\Msftedit.dll").c_str());
  }();
  return library;
}

// Plain text, web links detected and reported, no length limit, wrapping per the setting.
void PrepareRichBody(HWND body) {
  // The text mode can only be changed while the control is empty, so this has to run before any
  // text is set.
  SendMessageW(body, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO, 0);
  SendMessageW(body, EM_EXLIMITTEXT, 0, kRichTextLimit);
  // Only web links; a system without scheme lists takes the plain switch.
  if (SendMessageW(body, EM_AUTOURLDETECT, AURL_ENABLEURL,
                   reinterpret_cast<LPARAM>(L"http:https:")) != 0)
    SendMessageW(body, EM_AUTOURLDETECT, TRUE, 0);
  // The existing event mask is kept and extended; without ENM_LINK no EN_LINK notification would
  // reach OnNotify.
  SendMessageW(body, EM_SETEVENTMASK, 0, SendMessageW(body, EM_GETEVENTMASK, 0, 0) | ENM_LINK);
  SendMessageW(body, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
  // A line width of 0 wraps at the window edge, and 1 switches wrapping off.
  SendMessageW(body, EM_SETTARGETDEVICE, 0, Wraps() ? 0 : 1);
}

// The body control: a plain edit control when the window is made; the wrap toggle asks for
// rich edit (`rich`), which falls back to the plain control without the library.
HWND CreateBody(Composer& c, bool rich) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
  // In an edit control wrapping depends on styles fixed at creation, which is why ToggleWrap
  // builds a new control instead of changing the old one.
  if (!Wraps()) style |= WS_HSCROLL | ES_AUTOHSCROLL;
  const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_COMPOSER_BODY));
  HWND body = nullptr;
  if (rich && RichEditLibrary())
    body = CreateWindowExW(WS_EX_CLIENTEDGE, L"RICHEDIT50W", L"", style, 0, 0, 0, 0, c.window, id,
                           GetModuleHandleW(nullptr), nullptr);
  // Records which control was really made. A rich control that could not be created falls through
  // to the plain one, and ControlPosition must then count differently.
  c.richBody = body != nullptr;
  if (body) {
    PrepareRichBody(body);
  } else {
    body = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", style, 0, 0, 0, 0, c.window, id,
                           GetModuleHandleW(nullptr), nullptr);
    if (!body) return nullptr;
    SendMessageW(body, EM_SETLIMITTEXT, 0, 0);  // no limit
  }
  if (HFONT font = c.host->BodyFont())
    SendMessageW(body, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return body;
}

// A position in the body's text (lines ending in CR LF) as the control counts it: rich edit
// holds a line break as one character.
int ControlPosition(const Composer& c, const std::wstring& text, int at) {
  if (!c.richBody) return at;
  int breaks = 0;
  // Counts only the breaks that lie wholly before the position. In "a\r\nbX" the X has index 4;
  // one break is found, so rich edit has it at 3.
  for (int i = 0; i + 1 < at; ++i)
    if (text[static_cast<size_t>(i)] == L'\r' && text[static_cast<size_t>(i) + 1] == L'\n')
      ++breaks;
  return at - breaks;
}

int Dpi(HWND window) {
  HDC dc = GetDC(window);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(window, dc);
  return dpi > 0 ? dpi : 96;
}

// The image strip for the display scale: 16 pixels, 32 from 150 %, 48 from 300 %.
HIMAGELIST LoadToolbarImages(HWND window) {
  const int dpi = Dpi(window);
  // The bitmap and the image size below must switch at the same limits, or the strip would be cut
  // in the wrong places. At 120 dpi both stay at 16 pixels, at 144 both become 32.
  const int bitmap = dpi >= 288   ? IDB_EDIT_TOOLBAR48
                     : dpi >= 144 ? IDB_EDIT_TOOLBAR32
                                  : IDB_EDIT_TOOLBAR16;
  const int size = dpi >= 288 ? 48 : dpi >= 144 ? 32 : 16;
  HBITMAP strip =
      static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmap),
                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!strip) return nullptr;
  HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32, kToolbarImages, 0);
  // The image list keeps its own copy of the picture, so the bitmap can be deleted right after
  // this.
  if (images) ImageList_Add(images, strip, nullptr);
  DeleteObject(strip);
  return images;
}

// Buttons (image, command); the captions per QToolbarText come from the host.
HWND CreateToolbar(Composer& c) {
  HWND bar = CreateWindowExW(
      0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP,
      0, 0, 0, 0, c.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_COMPOSER_TOOLBAR)),
      GetModuleHandleW(nullptr), nullptr);
  if (!bar) return nullptr;
  // The toolbar needs the structure size before the first button is added, because it tells
  // versions of the control apart by it.
  SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(bar, TB_SETINDENT, 5, 0);
  c.toolbarImages = LoadToolbarImages(c.window);
  if (c.toolbarImages)
    SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(c.toolbarImages));
  // A negative image marks the separator. The images are positions in the strip, so their order
  // must match the bitmaps.
  const struct {
    int image, command;
  } rows[] = {{0, IDM_EDIT_SEND_NOW}, {1, IDM_EDIT_STORE}, {-1, 0}, {2, IDM_EDIT_SEND_INFO}};
  TBBUTTON buttons[std::size(rows)] = {};
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Without an image list the buttons are still made, but with no image assigned.
    buttons[i].iBitmap = rows[i].image < 0 ? 0 : c.toolbarImages ? rows[i].image : I_IMAGENONE;
    buttons[i].idCommand = rows[i].command;
    buttons[i].fsState = TBSTATE_ENABLED;
    buttons[i].fsStyle = rows[i].image < 0 ? BTNS_SEP : BTNS_BUTTON;
  }
  SendMessageW(bar, TB_ADDBUTTONSW, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
  SendMessageW(bar, TB_AUTOSIZE, 0, 0);
  return bar;
}

int SummaryHeight(const Composer& c) {
  HDC dc = GetDC(c.summary);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(c.summary, WM_GETFONT, 0, 0));
  // A fresh device context has the system font selected, so the control's own font must be put in
  // before measuring, and the old one put back before release.
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  if (old) SelectObject(dc, old);
  ReleaseDC(c.summary, dc);
  // Three lines of text plus the top and bottom border: with 16 pixel lines and 1 pixel borders, 3
  // * 16 + 2 * 1 = 50.
  return 3 * (metrics.tmHeight + metrics.tmExternalLeading) + 2 * GetSystemMetrics(SM_CYBORDER);
}

void LayOut(Composer& c) {
  RECT client = {};
  GetClientRect(c.window, &client);
  // The toolbar sizes itself first, since its real height decides where the summary starts, and
  // the summary's height decides where the body starts.
  SendMessageW(c.toolbar, TB_AUTOSIZE, 0, 0);
  RECT bar = {};
  GetWindowRect(c.toolbar, &bar);
  const int top = bar.bottom - bar.top;
  const int header = SummaryHeight(c);
  MoveWindow(c.summary, 0, top, client.right, header, TRUE);
  const int bodyTop = top + header + 1;
  // In a window too low for a body the height becomes 0 instead of negative.
  MoveWindow(c.body, 0, bodyTop, client.right,
             client.bottom > bodyTop ? client.bottom - bodyTop : 0, TRUE);
}

void RefreshTitleAndSummary(Composer& c) {
  SetWindowTextW(c.window, ComposerTitle(*c.item).c_str());
  SetWindowTextW(c.summary, ComposerSummary(*c.item).c_str());
}

void CheckWrapMenu(Composer& c) {
  CheckMenuItem(GetMenu(c.window), IDM_EDIT_WRAP,
                MF_BYCOMMAND | (Wraps() ? MF_CHECKED : MF_UNCHECKED));
}

// ---- Window rectangle ----

void RememberRectangle(const Composer& c) {
  if (!IsWindowVisible(c.window) || IsIconic(c.window) || IsZoomed(c.window)) return;
  RECT rect = {};
  GetWindowRect(c.window, &rect);
  Options& options = CurrentOptions();
  // The options hold display pixels: the settings file scales them when read and written.
  options.editleft = rect.left;
  options.edittop = rect.top;
  options.editright = rect.right - rect.left;
  options.editbottom = rect.bottom - rect.top;
}

RECT StartRectangle() {
  const Options& options = CurrentOptions();
  const int width = options.editright > 0 ? options.editright : ScaleForDpi(kDefaultWidth);
  const int height = options.editbottom > 0 ? options.editbottom : ScaleForDpi(kDefaultHeight);
  return {options.editleft, options.edittop, width, height};
}

// ---- Closing ----

void Destroy(Composer& c) {
  // Must run first, while the window still exists and can be measured.
  RememberRectangle(c);
  // Without the property ComposerProc hands the messages sent during DestroyWindow to the default
  // procedure instead of using a freed record.
  RemovePropW(c.window, kComposerProperty);
  SetWindowLongPtrW(c.window, GWLP_USERDATA, 0);
  // The handle is copied because the record holding it is erased before the window is destroyed.
  HWND window = c.window;
  // A box that let the item go while this window edited it held it for us.
  ItemPtr held = TakeHeldEditItem(window);
  for (auto it = g_composers.begin(); it != g_composers.end(); ++it) {
    if (it->get() == &c) {
      g_composers.erase(it);  // frees an unsaved new item with it
      break;
    }
  }
  DestroyWindow(window);
}

// False when the user keeps the window.
bool CloseComposer(Composer& c) {
  if (c.item) {
    // Only unsaved changes in the body lead to the question; the default button is No, so a stray
    // Enter keeps the window.
    if (SendMessageW(c.body, EM_GETMODIFY, 0, 0) &&
        MessageBoxW(c.window, composer_msg::kCancelEdit, composer_msg::kTitle,
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
      return false;
    // From here on the item no longer counts as being edited, and OpenComposer can open it again.
    c.item->EditWindow = nullptr;
    if (c.item->EditProcess) {
      // The editor goes on alone; its file is not read.
      CloseHandle(c.item->EditProcess);
      c.item->EditProcess = nullptr;
      DeleteFileW(c.editorFile.c_str());
    }
    c.item = nullptr;
  }
  Destroy(c);
  return true;
}

// ---- Storing ----

// editorText: the external editor's text, stored without questions.
bool Store(Composer& c, bool atExit, const std::wstring* editorText = nullptr) {
  MailItem& item = *c.item;
  const std::wstring text = editorText ? *editorText : ControlText(c.body);
  if (!atExit && !editorText) {
    const int at = FindQuestionableBodyChar(text, item);
    if (at >= 0 && MessageBoxW(c.window, composer_msg::kPlatformChar, composer_msg::kAppCaption,
                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      SetFocus(c.body);
      const int from = ControlPosition(c, text, at);
      SendMessageW(c.body, EM_SETSEL, static_cast<WPARAM>(from), static_cast<LPARAM>(from + 1));
      SendMessageW(c.body, EM_SCROLLCARET, 0, 0);
      return false;
    }
    if (!item.Subject || item.Subject->empty()) {
      if (!SendInfoDialog(*c.host, c.window, item)) return false;
      RefreshTitleAndSummary(c);
    }
  }
  {
    WaitCursor wait;
    std::wstring error;
    if (!StoreComposedText(item, text, error)) {
      c.host->ShowError(c.window, error);
      return false;
    }
  }
  MailBox& sendBox = c.host->Boxes().SendBox();
  const bool added = !ContainsItem(sendBox, &item);
  if (added) {
    // An edited send-box item that its box let go meanwhile is held for this window.
    if (!c.owned) c.owned = TakeHeldEditItem(c.window);
    if (!c.owned || !AppendItem(sendBox, std::move(c.owned))) return false;
  }
  if (!atExit) c.host->ItemStored(item, added);
  return true;
}

void SaveAndClose(Composer& c, bool sendNow) {
  // Destroy frees the record, so the pointer is kept here for the send message. The item itself
  // lives on in the send box, where Store has put it.
  MailItem* item = c.item;
  item->EditWindow = nullptr;
  if (item->EditProcess) CloseHandle(item->EditProcess);
  item->EditProcess = nullptr;
  // Runs after the edit window and process have been cleared, so the item is no longer marked as
  // being edited when the box is saved.
  if (CurrentOptions().AutoSave == 1) c.host->SaveSendBox();
  // Fetched before Destroy, because the host can no longer be reached through the record
  // afterwards.
  HWND mainWindow = c.host->MainWindowHandle();
  c.item = nullptr;
  Destroy(c);
  if (sendNow && mainWindow)
    SendMessageW(mainWindow, kComposerSendNowMessage, 0, reinterpret_cast<LPARAM>(item));
}

// ---- Commands ----

void SendNow(Composer& c) {
  if (MessageBoxW(c.window, composer_msg::kSendNowQuestion, composer_msg::kSendNowCaption,
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // A running transfer is checked before storing, so a refused request leaves both the item and
  // the window as they were.
  if (c.host->TransferActive()) {
    c.host->ShowError(c.window, composer_msg::kTransferBusy);
    return;
  }
  if (Store(c, false)) SaveAndClose(c, true);
}

void EditAttachments(Composer& c, const std::wstring& dropped) {
  if (!AttachmentsDialog(c.window, *c.item, dropped, c.host->ListFont())) return;
  c.item->Multipart = c.item->Attach && !c.item->Attach->empty() ? 1 : 0;
  RefreshTitleAndSummary(c);
  c.host->ItemChanged(*c.item);
}

void PasteFromFile(Composer& c) {
  wchar_t path[MAX_PATH + 1] = {};
  OPENFILENAMEW open = {};
  open.lStructSize = sizeof(open);
  open.hwndOwner = c.window;
  open.lpstrFilter = composer_msg::kTextFilter;
  open.lpstrFile = path;
  open.nMaxFile = MAX_PATH;
  open.lpstrDefExt = L"txt";
  open.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&open)) return;
  WaitCursor wait;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size = {};
  // Failure to open, failure to get the size and an oversized file all end in the same message
  // below.
  bool ok =
      file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size) && size.QuadPart <= kMaxPasteFile;
  std::string bytes;
  if (ok && size.QuadPart > 0) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got == bytes.size();
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) {
    c.host->ShowError(c.window, composer_msg::kFileOpenFailed);
    return;
  }
  if (bytes.empty()) return;
  // The file is taken as UTF-8 whatever charset the message body has.
  const std::wstring text = FromUtf8(bytes);
  // Replaces the selection, or inserts at the caret when there is none. TRUE lets the user undo
  // the insertion.
  SendMessageW(c.body, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

void ToggleWrap(Composer& c) {
  Options& options = CurrentOptions();
  options.EditWordBreakFlag = Wraps() ? 0 : 1;
  const std::wstring text = ControlText(c.body);
  const bool modified = SendMessageW(c.body, EM_GETMODIFY, 0, 0) != 0;
  HWND old = c.body;
  const bool wasRich = c.richBody;
  HWND body = CreateBody(c, true);
  if (!body) {
    options.EditWordBreakFlag = options.EditWordBreakFlag ? 0 : 1;
    c.richBody = wasRich;
    return;
  }
  c.linkPress = LinkPress();
  DestroyWindow(old);
  c.body = body;
  SetWindowTextW(body, text.c_str());
  SendMessageW(body, EM_SETMODIFY, modified, 0);
  LayOut(c);
  SetFocus(body);
  CheckWrapMenu(c);
}

void OnCommand(Composer& c, int id) {
  switch (id) {
    case IDM_EDIT_SEND_NOW:
      SendNow(c);
      break;
    case IDM_EDIT_STORE:
      // The record is gone once SaveAndClose returns, so nothing after it may use it.
      if (Store(c, false)) SaveAndClose(c, false);
      break;
    case IDM_EDIT_SEND_INFO:
      if (SendInfoDialog(*c.host, c.window, *c.item)) RefreshTitleAndSummary(c);
      break;
    case IDM_EDIT_ATTACH:
      EditAttachments(c, L"");
      break;
    case IDM_EDIT_ENCODING:
      EncodingDialog(c.window, c.item);
      break;
    case IDM_EDIT_FONT:
      c.host->ChooseBodyFont(c.window);
      break;
    case IDM_VIEW_CLOSE:
      CloseComposer(c);
      break;
    case IDM_EDIT_UNDO:
      SendMessageW(c.body, EM_UNDO, 0, 0);
      break;
    case IDM_EDIT_CUT:
      SendMessageW(c.body, WM_CUT, 0, 0);
      break;
    case IDM_VIEW_COPY:
      SendMessageW(c.body, WM_COPY, 0, 0);
      break;
    case IDM_EDIT_PASTE:
      SendMessageW(c.body, WM_PASTE, 0, 0);
      break;
    case IDM_SELECT_ALL:
      SendMessageW(c.body, EM_SETSEL, 0, -1);
      break;
    case IDM_EDIT_PASTE_FILE:
      PasteFromFile(c);
      break;
    case IDM_EDIT_WRAP:
      ToggleWrap(c);
      break;
    default:
      break;
  }
}

void OnInitMenuPopup(Composer& c, HMENU menu) {
  DWORD start = 0, end = 0;
  // Cut and copy are greyed while start and end of the selection are equal, that is, when nothing
  // is selected.
  SendMessageW(c.body, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const UINT state = MF_BYCOMMAND | (start != end ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, IDM_EDIT_CUT, state);
  EnableMenuItem(menu, IDM_VIEW_COPY, state);
}

void OnDropFiles(Composer& c, HDROP drop) {
  std::wstring paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH + 1] = {};
    // Over-long paths and folders are left out one by one; the remaining files still go to the
    // dialog.
    if (DragQueryFileW(drop, i, path, MAX_PATH) >= kMaxDroppedPath) continue;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    // Joined with bars, the form that AttachDialog splits again.
    if (!paths.empty()) paths += L'|';
    paths += path;
  }
  DragFinish(drop);
  if (!paths.empty()) EditAttachments(c, paths);
}

// ---- External editor ----

void ShowForEditing(Composer& c) {
  ShowWindow(c.window, SW_SHOW);
  SetFocus(c.body);
}

void StartExternalEditor(Composer& c) {
  // A window timer repeats until it is killed, so this comes first; otherwise the editor could be
  // started again.
  KillTimer(c.window, kStartEditorTimer);
  c.editorFile = EditorFilePath(*c.item);
  // A failed write and a failed start are handled alike: the file is deleted and the hidden window
  // appears, so the user can write in it instead.
  HANDLE process = WriteEditorFile(c.editorFile, *c.item) ? StartEditor(c.editorFile) : nullptr;
  if (!process) {
    DeleteFileW(c.editorFile.c_str());
    ShowForEditing(c);
    return;
  }
  c.item->EditProcess = process;
  SetTimer(c.window, kWatchEditorTimer, 1, nullptr);
}

// The editor's text, the process released and the file gone; none when it cannot be read.
std::optional<std::wstring> TakeEditorText(Composer& c) {
  // Needs a process handle in the item. The file is read before it is deleted, and it is deleted
  // even when reading fails.
  CloseHandle(c.item->EditProcess);
  c.item->EditProcess = nullptr;
  std::optional<std::wstring> text = ReadEditorFile(c.editorFile, *c.item);
  DeleteFileW(c.editorFile.c_str());
  return text;
}

void WatchExternalEditor(Composer& c) {
  if (!c.item || !c.item->EditProcess) {
    KillTimer(c.window, kWatchEditorTimer);
    return;
  }
  // A wait of 0 only polls, so the user interface does not block while the editor runs.
  if (WaitForSingleObject(c.item->EditProcess, 0) == WAIT_TIMEOUT) return;
  // Stopped before storing, because a message box shown by Store would let further timer messages
  // through.
  KillTimer(c.window, kWatchEditorTimer);
  const std::optional<std::wstring> text = TakeEditorText(c);
  if (text) SetWindowTextW(c.body, text->c_str());  // the last text, should the store fail
  if (text && Store(c, false, &*text)) {
    SaveAndClose(c, false);
    return;
  }
  // Reached when the file could not be read or the store failed. The window appears so that the
  // message is not lost from view.
  ShowForEditing(c);
}

void CloseForExit(Composer& c, bool atExit) {
  if (!c.item) return;
  std::optional<std::wstring> editorText;
  // An editor still running is not waited for: the text is what its file holds now. When that file
  // cannot be read, Store takes the text from the body control.
  if (c.item->EditProcess) {
    KillTimer(c.window, kWatchEditorTimer);
    editorText = TakeEditorText(c);
  }
  if (Store(c, atExit, editorText ? &*editorText : nullptr)) SaveAndClose(c, false);
}

// A click on a detected web link in the rich body opens it in the browser: only a press and
// release on the same link without a drag, and only an address the shell takes safely.
void OnLink(Composer& c, const ENLINK& link) {
  LinkClicked(c.window, link, c.linkPress, CurrentOptions().QHtmlConfirmLinks != 0, c.linkActions);
}

bool OnNotify(Composer& c, NMHDR* header) {
  if (header->hwndFrom == c.body && header->code == EN_LINK) {
    OnLink(c, *reinterpret_cast<ENLINK*>(header));
    return true;
  }
  if (header->code != TTN_GETDISPINFOW) return false;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  info->hinst = GetModuleHandleW(nullptr);
  // The tooltip text is the string resource whose number equals the button's command.
  info->lpszText = MAKEINTRESOURCEW(header->idFrom);
  return true;
}

LRESULT CALLBACK ComposerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Composer* c = ComposerOf(window);
  // Without a record, before the property is set or after Destroy has removed it, the default
  // procedure handles everything.
  if (!c) return DefWindowProcW(window, message, wParam, lParam);
  // The composer sets its own items first, then the host gets the same message below.
  if (message == WM_INITMENUPOPUP) OnInitMenuPopup(*c, reinterpret_cast<HMENU>(wParam));
  if (message == WM_MEASUREITEM || message == WM_DRAWITEM || message == WM_INITMENU ||
      message == WM_INITMENUPOPUP || message == WM_MENUCHAR) {
    LRESULT result = 0;
    if (c->host->MenuMessage(window, message, wParam, lParam, result)) return result;
    if (message == WM_INITMENUPOPUP) return 0;
  }
  switch (message) {
    case WM_SIZE:
      LayOut(*c);
      return 0;
    case WM_SETFOCUS:
      SetFocus(c->body);
      return 0;
    case WM_COMMAND:
      OnCommand(*c, LOWORD(wParam));
      return 0;
    case WM_DROPFILES:
      OnDropFiles(*c, reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_NOTIFY:
      if (OnNotify(*c, reinterpret_cast<NMHDR*>(lParam))) return 0;
      break;
    case WM_SETFONT:
      // The shell's font commands: HIWORD(lParam) 1 the list font (summary), 0 the body.
      SendMessageW(HIWORD(lParam) ? c->summary : c->body, WM_SETFONT, wParam, LOWORD(lParam));
      // The height of the summary follows its font, so the children are placed again.
      LayOut(*c);
      return 0;
    case WM_CLOSE:
      // Closing may free the record, so the handler returns without using it again.
      CloseComposer(*c);
      return 0;
    case WM_TIMER:
      if (wParam == kStartEditorTimer) StartExternalEditor(*c);
      if (wParam == kWatchEditorTimer) WatchExternalEditor(*c);
      return 0;
    default:
      if (message == kComposerCloseForExitMessage) {
        CloseForExit(*c, wParam != 0);
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- Opening ----

HWND CreateComposer(ComposerHost& host, MailItem* item, ItemPtr owned) {
  auto c = std::make_unique<Composer>();
  c->host = &host;
  c->item = item;
  c->owned = std::move(owned);
  const RECT rect = StartRectangle();
  const WindowPlace place = FitIntoWorkArea({rect.left, rect.top, rect.right, rect.bottom});
  c->window = CreateWindowExW(WS_EX_ACCEPTFILES, kComposerWindowClass, composer_msg::kTitle,
                              WS_OVERLAPPEDWINDOW, place.x, place.y, place.width, place.height,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!c->window) return nullptr;
  c->toolbar = CreateToolbar(*c);
  c->summary = CreateWindowExW(
      0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | SS_NOPREFIX | SS_LEFT, 0, 0, 0, 0,
      c->window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_COMPOSER_SUMMARY)),
      GetModuleHandleW(nullptr), nullptr);
  c->body = CreateBody(*c, false);
  if (!c->toolbar || !c->summary || !c->body) {
    DestroyWindow(c->window);
    return nullptr;
  }
  HFONT listFont = host.ListFont();
  SendMessageW(c->summary, WM_SETFONT,
               reinterpret_cast<WPARAM>(listFont ? listFont : GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
  HWND window = c->window;
  SetPropW(window, kComposerProperty, c.get());
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(item));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ComposerProc));
  Composer& composer = *c;
  try {
    g_composers.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    RemovePropW(window, kComposerProperty);
    DestroyWindow(window);
    return nullptr;
  }
  host.PrepareMenus(window);
  RefreshTitleAndSummary(composer);
  SetWindowTextW(composer.body, ComposerTextOf(*item).c_str());
  SendMessageW(composer.body, EM_SETMODIFY, FALSE, 0);
  CheckWrapMenu(composer);
  LayOut(composer);
  item->EditWindow = window;
  return window;
}

ItemPtr NewItem(ComposerHost& host, HWND owner) {
  try {
    auto item = std::make_unique<MailItem>();
    item->Download = 1;
    return item;
  } catch (const std::bad_alloc&) {
    host.ShowError(owner, composer_msg::kOutOfMemory);
    return nullptr;
  }
}

ReplyTexts CurrentReplyTexts() {
  const Options& options = CurrentOptions();
  ReplyTexts texts;
  texts.ReSubject = options.ReSubject;
  texts.ReHeader = options.ReHeader;
  texts.QuotationChar = options.QuotationChar;
  return texts;
}

}  // namespace

int OpenComposer(ComposerHost& host, HWND owner, int boxIndex, MailItem* item, int kind,
                 bool replyAll, const std::wstring& replyTarget) {
  // Read before any dialog opens, since the user may have released the key by the time the window
  // is made.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  MailItem* target = item;
  ItemPtr owned;
  if (kind == kComposeEdit) {
    if (!item) return kComposerNotOpened;
    // IsWindow guards against a handle whose window no longer exists. A hidden window is one left
    // to the external editor and is not brought forward.
    if (item->EditWindow && IsWindow(item->EditWindow)) {
      if (IsWindowVisible(item->EditWindow)) {
        if (IsIconic(item->EditWindow)) ShowWindow(item->EditWindow, SW_RESTORE);
        host.BringToFront(item->EditWindow);
      }
      return kComposerShown;
    }
  } else {
    owned = NewItem(host, owner);
    if (!owned) return kComposerNotOpened;
    const BoxList& boxes = host.Boxes();
    const ReplyTexts texts = CurrentReplyTexts();
    if (kind == kComposeNew) {
      // The template is copied and stays with the caller, which lets ComposeFromText free its own
      // at the end.
      if (item && !CopyItem(*item, *owned)) {
        host.ShowError(owner, composer_msg::kOutOfMemory);
        return kComposerNotOpened;
      }
      owned->Download = 1;
      if (owner) host.BringToFront(owner);
      if (!SendInfoDialog(host, owner, *owned)) return kComposerNotOpened;
      // A body brought by the template is kept; only an item without one gets the initial text.
      if (!owned->Body) SetInitialBody(*owned, InitialBodyText(boxes, *owned, nullptr, texts));
    } else {
      if (!item) return kComposerNotOpened;
      BuildReplyFields(boxes, boxIndex, *item, replyAll, texts.ReSubject, *owned);
      // An explicit target replaces the recipient worked out by BuildReplyFields.
      if (!replyTarget.empty()) owned->To = replyTarget;
      if (item->Body) owned->Mark = 1;  // the dialog offers quoting
      // The dialog comes before the body because the account chosen there decides the signature,
      // and its check box decides the quotation.
      if (!SendInfoDialog(host, owner, *owned)) return kComposerNotOpened;
      const bool quote = owned->Mark == 1;
      // Mark only carried the quoting answer out of the dialog and must not stay in the stored
      // item.
      owned->Mark = 0;
      SetInitialBody(*owned, InitialBodyText(boxes, *owned, quote ? item : nullptr, texts));
    }
    target = owned.get();
  }
  HWND window = CreateComposer(host, target, std::move(owned));
  if (!window) {
    host.ShowError(owner, composer_msg::kInitFailed);
    return kComposerNotOpened;
  }
  const int editApp = CurrentOptions().DefEditApp;
  // Shift reverses the setting: 1 starts the editor without Shift, 0 starts it with Shift, and
  // other values never do.
  if ((editApp == 1 && !shift) || (editApp == 0 && shift)) {
    // The timer lets this function return before the editor starts. The window stays hidden unless
    // the editor cannot start or its text cannot be stored.
    SetTimer(window, kStartEditorTimer, 1, nullptr);
    return kComposerHidden;
  }
  ShowWindow(window, SW_SHOW);
  SetFocus(ComposerBody(window));
  return kComposerShown;
}

int ComposeFromText(ComposerHost& host, HWND owner, const std::wstring& text, int boxIndex,
                    bool allowExtras) {
  if (g_textCompositionRunning) return kComposerNotOpened;
  ItemPtr templ = NewItem(host, owner);
  if (!templ) return kComposerNotOpened;
  MailtoFields fields;
  ParseMailtoUrl(text, fields, allowExtras);
  templ->To = fields.To;
  templ->Cc = fields.Cc;
  templ->Bcc = fields.Bcc;
  templ->ReplyTo = fields.ReplyTo;
  templ->Subject = fields.Subject;
  if (fields.Body) {
    // Held as a stored body without charset: system code page, line starts stuffed.
    templ->Body = ApplyDotStuffing(*fields.Body);
  }
  if (fields.MailBox) templ->BoxName = fields.MailBox;
  if (fields.Attach && !fields.Attach->empty()) {
    // Unusable attachments are reported and left out, but the message is still composed.
    if (!CommandLineAttachmentsUsable(*fields.Attach)) {
      host.ShowError(owner, composer_msg::kBadCommandLineAttach);
    } else {
      std::wstring question = composer_msg::kAttachQuestion;
      // Shows the list with one path on each line: "a|b" appears as two lines.
      for (wchar_t ch : *fields.Attach) question += ch == L'|' ? L'\n' : ch;
      if (MessageBoxW(owner, question.c_str(), composer_msg::kAppCaption,
                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
        templ->Attach = fields.Attach;
        templ->Multipart = 1;
      }
    }
  }
  g_textCompositionRunning = true;
  const int result = OpenComposer(host, owner, boxIndex, templ.get(), kComposeNew, false);
  g_textCompositionRunning = false;
  return result;
}

MailItem* ComposerItem(HWND composer) {
  // A window without a composer record gives null, and so does one that has already given up its
  // item.
  Composer* c = ComposerOf(composer);
  return c ? c->item : nullptr;
}

HWND ComposerBody(HWND composer) {
  Composer* c = ComposerOf(composer);
  return c ? c->body : nullptr;
}

}  // namespace velmo
