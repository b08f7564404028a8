// The message viewer window. Its procedure routes each message to one handler; the item it
// shows belongs to a box, so every command checks membership first.
#include "ui/viewer_window.h"

#include <commctrl.h>
#include <imm.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "config/options.h"
#include "mime/codepage.h"
#include "mime/external_viewer.h"
#include "res/resource_ids.h"
#include "res/viewer_ids.h"
#include "store/attachment_save.h"
#include "store/file_names.h"
#include "store/file_output.h"
#include "store/file_util.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/dialogs/dialog_font.h"
#include "ui/html_page.h"
#include "ui/preview_pane.h"
#include "ui/preview_text.h"
#include "ui/viewer_address_info.h"
#include "ui/viewer_search.h"
#include "ui/viewer_text.h"
#include "ui/work_area.h"

namespace velmo {
namespace {

// Timer ids on the viewer window. WM_TIMER kills whichever one fires, so both act as single delays
// and have to be set again for another run.
constexpr UINT_PTR kCaretTimer = 1;
constexpr UINT_PTR kWordLinkTimer = 2;
// Zero-based position of the edit menu in the menu bar. OnInitMenuPopup, BuildDynamicMenu and the
// right-click menu find it by this position, so moving the menu in the resource means changing
// this value too.
constexpr int kEditMenuIndex = 1;
// Number of leading entries in the edit menu that come from the resource. BuildDynamicMenu deletes
// whatever stands from this position on, so adding a fixed entry to the resource without raising
// this value would get an entry deleted.
constexpr int kEditMenuFixedItems = 9;
constexpr int kToolbarImages = 7;
constexpr size_t kMaxSearchText = 1024;
// Length in characters of the text being replaced above which Display builds a new body control
// instead of refilling the old one.
constexpr size_t kLongTextChars = 65536;

// A null window gives the DPI of the screen, which Create needs before its window exists. Without
// a device context the result falls back to 96, so callers can scale with it unchecked.
int Dpi(HWND window) {
  HDC dc = GetDC(window);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(window, dc);
  return dpi > 0 ? dpi : 96;
}

// Measures in the given font, or in the default GUI font when there is none. The old font is
// selected back before the context is released. 16 stands in when measuring fails, so the header
// in Layout cannot collapse to nothing.
int LineHeight(HWND control, HFONT font) {
  HDC dc = GetDC(control);
  if (!dc) return 16;
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return metrics.tmHeight > 0 ? metrics.tmHeight : 16;
}

// Puts the text in place of the first "%s" only. This is not printf formatting, so percent signs
// inside a user's search text are copied as they are. A format without "%s" comes back unchanged.
std::wstring Replace(const wchar_t* format, const std::wstring& text) {
  std::wstring out = format;
  const size_t at = out.find(L"%s");
  if (at != std::wstring::npos) out.replace(at, 2, text);
  return out;
}

// The menu text without its key name and "&".
std::wstring TipOfCommand(HMENU menu, int id) {
  wchar_t text[128] = {};
  if (!menu || GetMenuStringW(menu, static_cast<UINT>(id), text, 128, MF_BYCOMMAND) <= 0)
    return std::wstring();
  // Copying stops at the tab before the key name or at a "(&" access key, and then trailing dots
  // and blanks go. "&Find...\tCtrl+F" becomes "Find", and "Save(&S)..." becomes "Save".
  std::wstring tip;
  for (const wchar_t* p = text; *p && *p != L'\t'; ++p) {
    if (*p == L'(' && p[1] == L'&') break;
    if (*p != L'&') tip += *p;
  }
  while (!tip.empty() && (tip.back() == L'.' || tip.back() == L' ')) tip.pop_back();
  return tip;
}

// One toolbar slot: an index into the image strip and the menu command it sends. A negative image
// makes the slot a separator.
struct ToolbarButton {
  int image;
  int command;
};
constexpr ToolbarButton kToolbarButtons[] = {{0, IDM_VIEW_PREV},
                                             {1, IDM_VIEW_NEXT},
                                             {2, IDM_VIEW_NEXT_UNREAD},
                                             {-1, 0},
                                             {3, IDM_REPLY},
                                             {4, IDM_VIEW_REPLY_ALL},
                                             {-1, 0},
                                             {5, IDM_MARK_RECEIVE},
                                             {6, IDM_MARK_DELETE}};

}  // namespace

ViewerWindow::ViewerWindow(BoxList& boxes, Options& options, ViewerHost& host)
    : boxes_(boxes), options_(options), host_(host) {
  feed_.SetHideCaret(true);
}

ViewerWindow::~ViewerWindow() {
  if (window_ && changes_) changes_->Unsubscribe(*this);
  if (window_) DestroyWindow(window_);
  if (toolbarImages_) ImageList_Destroy(toolbarImages_);
}

// The class starts with DefWindowProcW, and Create puts Proc on the finished window. Messages sent
// during creation therefore never reach a ViewerWindow. A class that is already registered counts
// as success, so this can run before each creation.
bool ViewerWindow::RegisterViewerClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kViewerClassName, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_VIEW));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  // The class names the menu only when the resource is found. Otherwise the window starts without
  // one and Create tries LoadMenuW itself.
  if (FindResourceW(instance, MAKEINTRESOURCEW(IDR_VIEW_MENU), MAKEINTRESOURCEW(4)))
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_VIEW_MENU);
  wc.lpszClassName = kViewerClassName;
  return RegisterClassExW(&wc) != 0;
}

// ---- Opening ----

void ViewerWindow::OpenMessage(MailItem& item, bool forceInternal, bool shiftHeld) {
  const int box = boxes_.Selected;
  MailBox* owner = boxes_.Box(box);
  if (!owner || !ContainsItem(*owner, &item)) return;
  if (NeedsBodyFirst(box, item)) {
    FetchFirst(box, item);
    return;
  }
  if (!forceInternal && ((options_.DefViewApp == 1) != shiftHeld)) {
    if (OpenExternally(item, window_ ? window_ : host_.MainWindow())) MarkOpened(item);
    return;
  }
  Show(item);
}

// An existing window is reused through SendMessageW, so the item has been displayed by the time
// this returns. That path returns true even when the item has no body and the window keeps its
// former message.
bool ViewerWindow::Show(MailItem& item) {
  if (window_) {
    SendMessageW(window_, kViewerShowItemMessage, 0, reinterpret_cast<LPARAM>(&item));
    return true;
  }
  return Create(item);
}

bool ViewerWindow::Create(MailItem& item) {
  instance_ = GetModuleHandleW(nullptr);
  if (!RegisterViewerClass(instance_)) return false;
  const int dpi = Dpi(nullptr);
  const int width = options_.viewright > 0 ? options_.viewright : MulDiv(450, dpi, 96);
  const int height = options_.viewbottom > 0 ? options_.viewbottom : MulDiv(400, dpi, 96);
  const WindowPlace place = FitIntoWorkArea({options_.viewleft, options_.viewtop, width, height});
  window_ = CreateWindowExW(0, kViewerClassName, viewer_msg::kTitle, WS_OVERLAPPEDWINDOW, place.x,
                            place.y, place.width, place.height, nullptr, nullptr, instance_, &item);
  if (!window_) return false;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ViewerWindow::Proc));
  if (changes_) changes_->Subscribe(*this);
  if (!GetMenu(window_)) {
    if (HMENU menu = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_VIEW_MENU))) SetMenu(window_, menu);
  }
  CreateToolbar();
  header_ = CreateWindowExW(
      0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 0, 0,
      0, 0, window_, reinterpret_cast<HMENU>(kViewerHeaderId), instance_, nullptr);
  if (!header_ || !CreateBody()) {
    if (changes_) changes_->Unsubscribe(*this);
    DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  SendMessageW(header_, WM_SETFONT,
               reinterpret_cast<WPARAM>(host_.ListFont() ? host_.ListFont()
                                                         : GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
  CheckMenuItem(GetMenu(window_), IDM_VIEW_WORD_WRAP,
                MF_BYCOMMAND | (options_.WordBreakFlag == 1 ? MF_CHECKED : MF_UNCHECKED));
  CheckMenuItem(GetMenu(window_), IDM_VIEW_SHOW_DATE,
                MF_BYCOMMAND | (options_.ViewShowDate == 1 ? MF_CHECKED : MF_UNCHECKED));
  Layout();
  SetTimer(window_, kCaretTimer, 10, nullptr);
  Display(item, false);
  if (item_ != &item) {
    // The item had no body: nothing to show, so no window either.
    DestroyWindow(window_);
    return false;
  }
  UpdateWindow(window_);
  return true;
}

// Builds an empty control from the current wrap option and body font. It reads WordBreakFlag and
// sets richEdit_, so the option must be changed before the call, and the caller has to fill in the
// text afterwards.
bool ViewerWindow::CreateBody() {
  body_ = CreateReadOnlyTextControl(window_, kViewerBodyId, instance_, &richEdit_);
  if (!body_) return false;
  if (options_.WordBreakFlag != 1) {
    SetWindowLongPtrW(body_, GWL_STYLE,
                      GetWindowLongPtrW(body_, GWL_STYLE) | WS_HSCROLL | ES_AUTOHSCROLL);
    // A rich edit wraps by its target device rather than by its style: a line width of 1 turns
    // wrapping off, and 0 wraps to the window.
    if (richEdit_) SendMessageW(body_, EM_SETTARGETDEVICE, 0, 1);
  } else if (richEdit_) {
    SendMessageW(body_, EM_SETTARGETDEVICE, 0, 0);
  }
  // Windows caches the frame of a window, so a scroll bar style set after creation takes effect
  // only once SWP_FRAMECHANGED has it recalculated.
  SetWindowPos(body_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  // Detaches the input method from the control, so that keys such as Space arrive as plain
  // characters for RouteBody instead of starting a composition.
  ImmAssociateContextEx(body_, nullptr, 0);
  if (HFONT font = host_.BodyFont())
    SendMessageW(body_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The id 1 and the procedure together identify this subclass. The RemoveWindowSubclass calls in
  // Close, RecreateBody and WM_DESTROY must pass the same pair.
  SetWindowSubclass(body_, &ViewerWindow::BodyProc, 1, reinterpret_cast<DWORD_PTR>(this));
  ShowWindow(body_, SW_SHOW);
  return true;
}

void ViewerWindow::CreateToolbar() {
  toolbar_ =
      CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                      WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP, 0, 0, 0, 0,
                      window_, reinterpret_cast<HMENU>(kViewerToolbarId), instance_, nullptr);
  if (!toolbar_) return;
  // The toolbar must know the size of TBBUTTON before buttons are added, because it uses that size
  // to tell which version of the structure it is given.
  SendMessageW(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(toolbar_, TB_SETINDENT, 5, 0);
  const int dpi = Dpi(window_);
  // The bitmap and the cell size follow the same DPI steps and must stay paired: 96 DPI takes the
  // 16 pixel strip, 144 the 32 pixel one and 288 the 48 pixel one.
  const int bitmap = dpi >= 288   ? IDB_VIEW_TOOLBAR48
                     : dpi >= 144 ? IDB_VIEW_TOOLBAR32
                                  : IDB_VIEW_TOOLBAR16;
  const int size = dpi >= 288 ? 48 : dpi >= 144 ? 32 : 16;
  if (HBITMAP strip = static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(bitmap),
                                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))) {
    toolbarImages_ = ImageList_Create(size, size, ILC_COLOR32, kToolbarImages, 0);
    if (toolbarImages_) ImageList_Add(toolbarImages_, strip, nullptr);
    DeleteObject(strip);
    SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolbarImages_));
  }
  TBBUTTON buttons[std::size(kToolbarButtons)] = {};
  for (size_t i = 0; i < std::size(kToolbarButtons); ++i) {
    const ToolbarButton& b = kToolbarButtons[i];
    // Without an image list the buttons are added with no image but still work. For a separator
    // this field is a width, where 0 leaves the choice to the toolbar.
    buttons[i].iBitmap = b.image < 0 ? 0 : (toolbarImages_ ? b.image : I_IMAGENONE);
    buttons[i].idCommand = b.command;
    buttons[i].fsState = TBSTATE_ENABLED;
    buttons[i].fsStyle = b.image < 0 ? BTNS_SEP : BTNS_BUTTON;
  }
  SendMessageW(toolbar_, TB_ADDBUTTONSW, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
  SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
}

// ---- Window procedure ----

LRESULT CALLBACK ViewerWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The comparison with window_ keeps out messages for a window this object no longer owns. Those
  // get default handling.
  if (!self || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return self->Route(message, wParam, lParam);
}

// Cases that return have dealt with the message; those that break go on to DefWindowProcW.
// WM_COMMAND looks at the command id alone, so menu, toolbar and context menu all end in
// OnCommand.
LRESULT ViewerWindow::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      LRESULT result = 0;
      if (header && header->code == TTN_GETDISPINFOW) {
        OnTooltip(header);
        return 0;
      }
      if (OnLink(header, &result)) return result;
      break;
    }
    case kViewerShowItemMessage:
      if (lParam) {
        Display(*reinterpret_cast<MailItem*>(lParam), false);
        SetForegroundWindow(window_);
      }
      return 0;
    // The item may have left its box since it was shown, so membership is tested before
    // RefreshMarkState reads its mark.
    case kViewerMarksChangedMessage:
      if (StillInBox()) RefreshMarkState();
      return 0;
    case kViewerItemUpdatedMessage:
      OnItemUpdated(lParam);
      return 0;
    case kViewerFetchDoneBrowserMessage:
      OnFetchDoneBrowser(wParam, lParam);
      return 0;
    case kViewerCloseForExitMessage:
      Close();
      return 0;
    case WM_CLOSE:
      // RunSearch sets this flag when Escape stops a search. One close request is then swallowed
      // and the flag cleared, so stopping the search does not shut the window as well. Regaining
      // the focus clears it too.
      if (std::exchange(ignoreClose_, false)) return 0;
      Close();
      return 0;
    case WM_SETFOCUS:
      // The frame has no use for the keyboard and passes the focus to the text. Focus brings the
      // caret back in an edit control, so it is hidden again.
      if (body_) {
        SetFocus(body_);
        HideCaret(body_);
      }
      ignoreClose_ = false;
      return 0;
    case WM_INITMENUPOPUP:
      // The high word is nonzero for the system menu, which has no entries of ours to update.
      if (!HIWORD(lParam)) OnInitMenuPopup(reinterpret_cast<HMENU>(wParam), LOWORD(lParam));
      return 0;
    case WM_EXITSIZEMOVE:
      RememberRectangle();
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_TIMER:
      // Killing the timer first matters because OpenWordAtSelection can show a message box. Its
      // message loop would otherwise deliver the same timer again.
      KillTimer(window_, wParam);
      if (wParam == kCaretTimer && body_) HideCaret(body_);
      if (wParam == kWordLinkTimer) OpenWordAtSelection();
      return 0;
    case WM_SETFONT:
      // Here the high word of lParam selects the target: 1 means the header, anything else the
      // body. A new header font changes the line height, so only that branch lays the window out
      // again.
      if (HIWORD(lParam) == 1) {
        SendMessageW(header_, WM_SETFONT,
                     wParam ? wParam : reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     TRUE);
        Layout();
      } else if (body_) {
        SendMessageW(body_, WM_SETFONT, wParam, TRUE);
      }
      return 0;
    case WM_DESTROY:
      // Covers destruction that did not go through Close, so no late message to the body reaches
      // this object.
      if (body_) RemoveWindowSubclass(body_, &ViewerWindow::BodyProc, 1);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// Stacks toolbar, header and body from the top. It returns early while a control is missing,
// because WM_SIZE can arrive during creation or while the body is being replaced.
void ViewerWindow::Layout() {
  if (!window_ || !header_ || !body_) return;
  RECT client{};
  GetClientRect(window_, &client);
  int top = 0;
  if (toolbar_) {
    // The toolbar sizes itself to the new client width first, so that the height read next is the
    // current one.
    SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
    RECT bar{};
    GetWindowRect(toolbar_, &bar);
    top = bar.bottom - bar.top;
  }
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(header_, WM_GETFONT, 0, 0));
  const int lines = options_.ViewShowDate == 1 ? 3 : 2;
  // With 16 pixel lines, the date shown and 1 pixel borders this gives 16 * 3 + 2 + 2 = 52. Under
  // a 28 pixel toolbar the header starts at 28 and the body at 28 + 52 + 1 = 81.
  const int headerHeight =
      LineHeight(header_, font) * lines + 2 * GetSystemMetrics(SM_CYBORDER) + 2;
  MoveWindow(header_, 0, top, client.right, headerHeight, TRUE);
  const int bodyTop = top + headerHeight + 1;
  MoveWindow(body_, 0, bodyTop, client.right,
             std::max(0, static_cast<int>(client.bottom) - bodyTop), TRUE);
}

void ViewerWindow::RememberRectangle() {
  // Hidden, minimised and maximised windows are left out, so the options keep the last normal
  // rectangle for the next Create.
  if (!window_ || !IsWindowVisible(window_) || IsIconic(window_) || IsZoomed(window_)) return;
  RECT r{};
  GetWindowRect(window_, &r);
  options_.viewleft = r.left;
  options_.viewtop = r.top;
  options_.viewright = r.right - r.left;
  options_.viewbottom = r.bottom - r.top;
}

void ViewerWindow::OnBoxChange(const BoxChange& change) {
  if (change.Kind != BoxChangeKind::kRemoving || !item_ || !change.Removes(change.Box, item_))
    return;
  if ((change.All || change.BoxGoes) && !ContainsItem(*change.Box, item_)) return;
  Close();
}

void ViewerWindow::Close() {
  if (!window_ || closing_) return;
  closing_ = true;
  if (changes_) changes_->Unsubscribe(*this);
  parts_ = DisplayText();
  feed_.Stop();
  text_.clear();
  if (body_) RemoveWindowSubclass(body_, &ViewerWindow::BodyProc, 1);
  HWND window = window_;
  DestroyWindow(window);
  window_ = toolbar_ = header_ = body_ = nullptr;
  if (toolbarImages_) {
    ImageList_Destroy(toolbarImages_);
    toolbarImages_ = nullptr;
  }
  item_ = nullptr;
  viewerBox_ = -1;
  closing_ = false;
}

// ---- Display ----

void ViewerWindow::MarkOpened(MailItem& item) {
  if (item.Status >= kItemUnread && item.Status <= kItemDeleteMark) {
    MarkItemOpened(item);
    if (MailList* list = host_.List()) {
      const int row = list->FindRowOfItem(&item);
      if (row >= 0) ListView_RedrawItems(list->Window(), row, row);
    }
  }
  host_.ItemStateChanged();
}

void ViewerWindow::Display(MailItem& item, bool raw) {
  if (!item.Body) return;
  HCURSOR old = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  viewerBox_ = boxes_.Selected;
  item_ = &item;
  sourceView_ = raw;
  MarkOpened(item);
  MailBox* box = boxes_.Box(viewerBox_);
  const std::wstring* boxName = box && box->Name ? &*box->Name : nullptr;
  SetWindowTextW(window_, ViewerTitle(boxName, item).c_str());
  RefreshHeader();
  RefreshMarkState();
  parts_ = DisplayText();
  parts_ = GetItemDisplayText(item, raw);
  // Emptying a control that holds a long text costs far more than a new control.
  if (text_.size() > kLongTextChars) RecreateBody();
  text_ = parts_.text;
  BuildDynamicMenu();
  feed_.Start(body_, text_, true);
  if (richEdit_) {
    POINT top{0, 0};
    SendMessageW(body_, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&top));
  }
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  ShowWindow(window_, SW_SHOW);
  HideCaret(body_);
  SetCursor(old ? old : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void ViewerWindow::RefreshHeader() {
  if (!item_ || !header_) return;
  // For the save box, the account is the one the item names.
  int account = viewerBox_;
  if (viewerBox_ == kSaveBoxIndex && item_->BoxName)
    account = FindAccount(boxes_, std::wstring_view(*item_->BoxName));
  // The address stays empty when no box is found for the account, for example when the name in the
  // item matches none.
  std::optional<std::wstring> address;
  if (MailBox* box = boxes_.Box(account)) address = box->MailAddress;
  SetWindowTextW(header_, ViewerHeaderText(*item_, address, options_.ViewShowDate == 1).c_str());
}

void ViewerWindow::RefreshMarkState() {
  if (!window_ || !item_) return;
  HMENU menu = GetMenu(window_);
  // Marks cannot be changed in the save box or while a session runs for the box. Both the viewer's
  // box and the selected one are compared, since they can differ once another box is selected.
  const bool disabled = viewerBox_ == kSaveBoxIndex || boxes_.Selected == kSaveBoxIndex ||
                        host_.SessionRunsFor(viewerBox_);
  const bool receive = item_->Mark == kItemReceiveMark, remove = item_->Mark == kItemDeleteMark;
  // The two marks exclude each other: at most one is ticked, and neither is when Mark holds an
  // ordinary status. Menu and toolbar are set together so that they agree.
  for (auto [id, on] : {std::pair{IDM_MARK_RECEIVE, receive}, std::pair{IDM_MARK_DELETE, remove}}) {
    if (menu) {
      CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
      EnableMenuItem(menu, id, MF_BYCOMMAND | (disabled ? MF_GRAYED : MF_ENABLED));
    }
    if (toolbar_) {
      SendMessageW(toolbar_, TB_CHECKBUTTON, id, MAKELPARAM(on, 0));
      SendMessageW(toolbar_, TB_ENABLEBUTTON, id, MAKELPARAM(!disabled, 0));
    }
  }
}

void ViewerWindow::BuildDynamicMenu() {
  HMENU menu = GetMenu(window_);
  HMENU edit = menu ? GetSubMenu(menu, kEditMenuIndex) : nullptr;
  if (!edit || !item_) return;
  // Deleting moves later entries up, so the same position is removed until the fixed ones remain.
  // With 13 entries, position 9 is deleted four times.
  while (GetMenuItemCount(edit) > kEditMenuFixedItems)
    DeleteMenu(edit, kEditMenuFixedItems, MF_BYPOSITION);
  const bool singleText = !item_->Multipart && parts_.parts.size() == 1 && parts_.textPart == 0;
  const std::vector<ViewerMenuEntry> entries =
      ViewerDynamicEntries(parts_, sourceView_, singleText);
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  for (const ViewerMenuEntry& e : entries) {
    // Command 0 stands for a separator. Attachment entries carry ids in the range that OnCommand
    // turns back into an index into parts_.
    if (e.command == 0) {
      AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(edit, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED),
                  static_cast<UINT_PTR>(e.command), e.text.c_str());
    }
  }
}

// ---- Membership and movement ----

bool ViewerWindow::StillInBox() const {
  const MailBox* box = boxes_.Box(viewerBox_);
  return item_ && box && ContainsItem(*box, item_);
}

// The variant for user commands: it tells the user when the message has gone. Callers stop on
// false and must not touch item_ then.
bool ViewerWindow::CheckInBox() {
  if (StillInBox()) return true;
  Ask(viewer_msg::kItemGone, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
  return false;
}

// Gives -1 when nothing is shown or the list does not hold the item. The searches for a next row
// rely on this, since -1 + 1 starts them at row 0.
int ViewerWindow::ShownRow() const {
  MailList* list = host_.List();
  return list && item_ ? list->FindRowOfItem(item_) : -1;
}

// A header-only IMAP item holds an empty body: shown now it would be blank and count as read.
bool ViewerWindow::NeedsBodyFirst(int box, const MailItem& item) const {
  const MailBox* owner = boxes_.Box(box);
  return item.ImapHeadersOnly && owner && owner->ReceiveProtocol == 1 && box >= kFirstAccountIndex;
}

// The fetch's follow-up displays the item once its body is there.
bool ViewerWindow::FetchFirst(int box, MailItem& item) {
  if (host_.FetchBody(box, item, false)) return true;
  Ask(viewer_msg::kShowFailed, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
  return false;
}

bool ViewerWindow::MoveToRow(int row) {
  MailList* list = host_.List();
  MailItem* next = list ? list->ItemOfRow(row) : nullptr;
  if (!next) return false;
  list->SelectOnly(row, true);
  if (NeedsBodyFirst(boxes_.Selected, *next)) return FetchFirst(boxes_.Selected, *next);
  Display(*next, false);
  return true;
}

void ViewerWindow::OnPrevious() {
  if (SendBoxShown() || !CheckInBox()) return;
  MailList* list = host_.List();
  // Row numbers refer to the selected box. When the viewer shows an item from another box, its row
  // means nothing in this list, so the command does nothing.
  if (!list || viewerBox_ != boxes_.Selected) return;
  const int row = list->PreviousRowWithBody(ShownRow());
  if (row >= 0) MoveToRow(row);
}

void ViewerWindow::OnNext() {
  if (SendBoxShown() || !CheckInBox()) return;
  MailList* list = host_.List();
  if (!list || viewerBox_ != boxes_.Selected) return;
  const int row = list->NextRowWithBody(ShownRow());
  if (row >= 0) MoveToRow(row);
}

// Looks below the shown row, then above it, then in other accounts if MoveAllMailBox allows it.
// False means no message was moved to.
bool ViewerWindow::OnNextUnread() {
  if (SendBoxShown() || !CheckInBox()) return false;
  MailList* list = host_.List();
  if (!list) return false;
  const int shown = viewerBox_ == boxes_.Selected ? ShownRow() : -1;
  int row = list->FirstUnreadRowFrom(shown + 1);
  // The second pass starts at the top and accepts only rows above the shown one. With row 5 shown,
  // a hit at 2 is taken, while a hit at 5 or later counts as none. Row 0 has nothing above it, so
  // the pass is skipped.
  if (row < 0 && shown > 0) {
    row = list->FirstUnreadRowFrom(0);
    if (row >= shown) row = -1;
  }
  if (row < 0 && options_.MoveAllMailBox == 1) {
    HCURSOR old = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    // The box search starts after the selected box, but not before the first account, and then
    // wraps round to the first account. Finding the selected box again means there is nowhere to
    // go.
    int box = NextBoxWithUnread(boxes_, std::max(boxes_.Selected + 1, kFirstAccountIndex));
    if (box < 0 || box == boxes_.Selected) box = NextBoxWithUnread(boxes_, kFirstAccountIndex);
    if (box >= 0 && box != boxes_.Selected) {
      // Showing a box changes the selection and may change the list, so the list is fetched again.
      // The row counts only if the selection really moved to that box.
      host_.ShowBox(box);
      list = host_.List();
      row = list && boxes_.Selected == box ? list->FirstUnreadRowFrom(0) : -1;
    }
    SetCursor(old);
  }
  if (row < 0 || !MoveToRow(row)) return false;
  PostMessageW(host_.MainWindow(), kViewerNewMailSeenMessage, 0, 0);
  return true;
}

// ---- Commands ----

void ViewerWindow::ExecuteCommand(int id) { OnCommand(id); }

void ViewerWindow::OnCommand(int id) {
  if (id >= kViewerFirstAttachCommand && id <= kViewerLastAttachCommand) {
    OnOpenAttachment(id - kViewerFirstAttachCommand);
    return;
  }
  switch (id) {
    case IDM_VIEW_PREV:
      OnPrevious();
      break;
    case IDM_VIEW_NEXT:
      OnNext();
      break;
    case IDM_VIEW_NEXT_UNREAD:
      OnNextUnread();
      break;
    case IDM_REPLY:
      OnReply(false);
      break;
    case IDM_VIEW_REPLY_ALL:
      OnReply(true);
      break;
    case IDM_VIEW_ADDRESS_INFO:
      OnAddressInfo();
      break;
    case IDM_MARK_RECEIVE:
      OnMark(kItemReceiveMark);
      break;
    case IDM_MARK_DELETE:
      OnMark(kItemDeleteMark);
      break;
    case IDM_VIEW_SAVE_AS:
      OnSaveAsText();
      break;
    case IDM_VIEW_EXTERNAL:
      OnExternalViewer();
      break;
    case IDM_VIEW_CLOSE:
      // Esc held to stop a search arrives here too, through the accelerator.
      if (std::exchange(ignoreClose_, false)) break;
      Close();
      break;
    case IDM_VIEW_COPY:
      SendMessageW(body_, WM_COPY, 0, 0);
      break;
    case IDM_SELECT_ALL:
      // All means all: what is still to come goes in first.
      feed_.FeedTo(std::wstring::npos);
      SendMessageW(body_, EM_SETSEL, 0, -1);
      break;
    case IDM_FIND:
      OnSearch(false);
      break;
    case IDM_FIND_NEXT:
      OnSearch(true);
      break;
    case IDM_VIEW_WORD_WRAP:
      OnToggleWordWrap();
      break;
    case IDM_VIEW_BODY_FONT:
      OnChooseFont();
      break;
    case IDM_VIEW_SHOW_DATE:
      OnToggleDate();
      break;
    case IDM_VIEW_SCROLL_UP:
      SendMessageW(body_, WM_VSCROLL, SB_LINEUP, 0);
      break;
    case IDM_VIEW_SCROLL_DOWN:
      SendMessageW(body_, WM_VSCROLL, SB_LINEDOWN, 0);
      break;
    case IDM_VIEW_SCROLL_LEFT:
      SendMessageW(body_, options_.WordBreakFlag == 1 ? WM_VSCROLL : WM_HSCROLL,
                   options_.WordBreakFlag == 1 ? SB_PAGEUP : SB_LINELEFT, 0);
      break;
    case IDM_VIEW_SCROLL_RIGHT:
      if (options_.WordBreakFlag == 1)
        PageDownOrNextUnread();
      else
        SendMessageW(body_, WM_HSCROLL, SB_LINERIGHT, 0);
      break;
    case IDM_VIEW_NO_EFFECT:
      break;
    case kViewerSourceCommand:
      if (CheckInBox()) Display(*item_, true);
      break;
    case kViewerNormalCommand:
      if (CheckInBox()) Display(*item_, false);
      break;
    case kViewerDeleteAttachCommand:
      OnDeleteAttachments();
      break;
    case kViewerHtmlCommand:
      if (CheckInBox()) OpenHtmlInBrowser(viewerBox_, *item_);
      break;
    default:
      break;
  }
}

void ViewerWindow::OnMark(int mark) {
  if (!CheckInBox()) return;
  if (viewerBox_ < kFirstAccountIndex || boxes_.Selected == kSaveBoxIndex ||
      host_.SessionRunsFor(viewerBox_))
    return;
  ToggleViewerMark(*item_, mark);
  if (MailList* list = host_.List()) {
    const int row = list->FindRowOfItem(item_);
    if (row >= 0) ListView_RedrawItems(list->Window(), row, row);
  }
  RefreshMarkState();
  host_.ItemStateChanged();
}

void ViewerWindow::OnReply(bool all) {
  if (!CheckInBox()) return;
  // The window closes only after a successful reply and with ViewClose at 1, so a refused reply
  // leaves the message open.
  if (host_.Reply(viewerBox_, *item_, all, std::wstring()) && options_.ViewClose == 1) Close();
}

void ViewerWindow::OnAddressInfo() {
  if (!CheckInBox()) return;
  MailItem& item = *item_;
  const int box = viewerBox_;
  AddressInfoActions actions;
  actions.compose = [this, box](const std::wstring& addresses) {
    return host_.ComposeTo(box, addresses);
  };
  actions.reply = [this, box, &item](const std::wstring& addresses) {
    MailBox* owner = boxes_.Box(box);
    return owner && ContainsItem(*owner, &item) && host_.Reply(box, item, false, addresses);
  };
  if (ask_) actions.ask = ask_;
  RunAddressInfoDialog(window_, item, boxes_, options_, actions, host_.ListFont());
}

bool ViewerWindow::WriteViewerText(const MailItem& item, const std::wstring& path,
                                   std::wstring_view headerTemplate) {
  // The bytes are complete before CREATE_ALWAYS empties an existing file of that name. Writing,
  // flushing and closing must all succeed; Close stands first in the result so that it runs even
  // after a failed write.
  const std::string bytes = ViewerTextFileBytes(item, headerTemplate);
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  const bool ok = WriteAll(file.Get(), bytes) && FlushToDisk(file.Get());
  return file.Close() && ok;
}

void ViewerWindow::OnSaveAsText() {
  if (!CheckInBox()) return;
  std::wstring path = ViewerTextFileName(*item_);
  // The file dialog expects description and pattern each ended by a null, with one more null
  // closing the list. The nulls are pushed singly because a literal would end at them; the
  // string's own terminator is the last one.
  std::wstring filter = viewer_msg::kTextFilter;
  filter.push_back(L'\0');
  filter += L"*.txt";
  filter.push_back(L'\0');
  const bool chosen =
      savePath_ ? savePath_(window_, path)
                : ChooseFile(host_.Prompts().Store(), window_, path, L"txt", filter, false);
  if (!chosen) return;
  if (!WriteViewerText(*item_, path, kSaveTextHeader))
    Ask(viewer_msg::kSaveFailed, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
}

// Writes the message to the viewer file, asks first if the extension is a dangerous one, and then
// hands the file over with the trust hooks. No defaults to the answer, and a refusal deletes the
// file. Marking the item as opened is left to the caller.
bool ViewerWindow::OpenExternally(const MailItem& item, HWND owner) {
  const std::wstring path = ExternalViewerFilePath();
  bool opened = item.Body && WriteViewerText(item, path, options_.ViewFileHeader);
  if (opened && IsDangerousExtension(path) &&
      Ask(viewer_msg::kDangerousViewFile, viewer_msg::kAppCaption,
          MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
    DeleteFileW(path.c_str());
    opened = false;
  }
  if (opened) {
    FileTrustHooks hooks;
    hooks.markFromInternet = [](const std::wstring& p) { return MarkFromInternet(p); };
    hooks.confirmOpenUnmarked = [this, owner](const std::wstring& p) {
      return ConfirmOpenUnmarked(host_.Prompts().Store(), owner, p);
    };
    opened = OpenInExternalViewer(path, hooks);
  }
  if (!opened) Ask(viewer_msg::kShowFailed, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
  return opened;
}

void ViewerWindow::OnExternalViewer() {
  if (!CheckInBox()) return;
  if (!OpenExternally(*item_, window_)) return;
  // The item is marked before Close, which sets item_ to null.
  MarkOpened(*item_);
  if (options_.ViewAppClose == 1) Close();
}

// Takes box and item as arguments because it can run for an item that is not in the viewer, even
// with no viewer window. The main window is then the parent.
void ViewerWindow::OpenHtmlInBrowser(int box, MailItem& item) {
  MailBox* owner = boxes_.Box(box);
  HWND parent = window_ ? window_ : host_.MainWindow();
  if (!owner || !ContainsItem(*owner, &item)) {
    Ask(viewer_msg::kItemGone, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
    return;
  }
  // Without a full body this only asks for a fetch and returns. OnFetchDoneBrowser calls the
  // method again once the fetch is reported for the shown item.
  if (!item.Body || item.ImapHeadersOnly) {
    if (!host_.FetchBody(box, item, true))
      Ask(viewer_msg::kShowFailed, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
    return;
  }
  HtmlPageOptions page;
  page.remoteImages = options_.QHtmlRemoteImages != 0;
  page.interactiveLinks = options_.QHtmlBrowserLinks != 0;
  page.confirmLinks = options_.QHtmlConfirmLinks != 0;
  switch (OpenHtmlPageOfItem(host_.Prompts().Store(), parent, item, page)) {
    case HtmlOpenResult::kNoHtml:
      Ask(viewer_msg::kNoHtml, viewer_msg::kAppCaption, MB_OK | MB_ICONINFORMATION);
      return;
    case HtmlOpenResult::kFailed:
      Ask(viewer_msg::kShowFailed, viewer_msg::kErrorCaption, MB_OK | MB_ICONERROR);
      return;
    case HtmlOpenResult::kOpened:
      break;
  }
  MarkOpened(item);
  if (MailList* list = host_.List()) {
    if (list->ShownBox() == box) InvalidateRect(list->Window(), nullptr, FALSE);
  }
  PostMessageW(host_.MainWindow(), kViewerPreviewRefreshMessage, 0, 0);
}

void ViewerWindow::OnDeleteAttachments() {
  if (!CheckInBox()) return;
  if (!DeleteAttachmentsAfterAsking(window_, *item_, host_.Prompts())) return;
  host_.ItemStateChanged();
  // The parts and the attachment commands still describe the old content, so the item is displayed
  // again to rebuild them.
  Display(*item_, false);
}

void ViewerWindow::OnOpenAttachment(int index) {
  // The index was given out when the menu was built from parts_, so it is checked against the
  // present parts before use.
  if (index < 0 || static_cast<size_t>(index) >= parts_.parts.size() || !CheckInBox()) return;
  AttachmentOpenSettings settings;
  settings.AttachWarning = options_.AttachWarning;
  settings.AttachDelete = options_.AttachDelete;
  OpenAttachment(window_, *item_, index, settings, host_.Prompts());
}

void ViewerWindow::OnItemUpdated(LPARAM item) {
  // Compares pointers without reading the item, so a notice about an item not shown here costs
  // nothing. For the shown one, the parts are dropped even when it is not displayed again, as they
  // came from the old content.
  if (reinterpret_cast<MailItem*>(item) != item_ || !item_) return;
  parts_ = DisplayText();
  if (viewerBox_ == boxes_.Selected && StillInBox()) Display(*item_, sourceView_);
}

void ViewerWindow::OnFetchDoneBrowser(WPARAM box, LPARAM item) {
  // The fetch may end after the user has moved on. Box, selection, item and membership must all
  // still match, or the result is ignored and no browser opens.
  if (static_cast<int>(box) != viewerBox_ || viewerBox_ != boxes_.Selected ||
      viewerBox_ < kFirstAccountIndex || reinterpret_cast<MailItem*>(item) != item_ ||
      !StillInBox())
    return;
  Display(*item_, false);
  OpenHtmlInBrowser(viewerBox_, *item_);
}

void ViewerWindow::OnInitMenuPopup(HMENU menu, int index) {
  if (index != kEditMenuIndex || !menu) return;
  DWORD start = 0, end = 0;
  // The two pointers receive full 32-bit positions; the packed return value of EM_GETSEL has only
  // 16 bits for each end, too few for long messages.
  SendMessageW(body_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EnableMenuItem(menu, IDM_VIEW_COPY, MF_BYCOMMAND | (start != end ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(menu, IDM_FIND, MF_BYCOMMAND | (SendBoxShown() ? MF_GRAYED : MF_ENABLED));
}

void ViewerWindow::OnTooltip(NMHDR* header) {
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  // The tooltip reads lpszText after this handler has returned, so the string is static. The next
  // tooltip overwrites it.
  static std::wstring tip;
  tip = TipOfCommand(GetMenu(window_), static_cast<int>(info->hdr.idFrom));
  info->lpszText = tip.data();
}

// ---- Word wrap, font, date ----

bool ViewerWindow::RecreateBody() {
  const bool focused = GetFocus() == body_;
  const bool longText = feed_.Shown() > kLongTextChars || text_.size() > kLongTextChars;
  feed_.Stop();
  RemoveWindowSubclass(body_, &ViewerWindow::BodyProc, 1);
  if (longText)
    RetireTextControl(body_);
  else
    DestroyWindow(body_);
  body_ = nullptr;
  if (!CreateBody()) return false;
  Layout();
  if (focused) SetFocus(body_);
  return true;
}

void ViewerWindow::OnToggleWordWrap() {
  options_.WordBreakFlag = options_.WordBreakFlag == 1 ? 0 : 1;
  const LRESULT modified = SendMessageW(body_, EM_GETMODIFY, 0, 0);
  if (!RecreateBody()) return;
  feed_.Start(body_, text_, true);
  SendMessageW(body_, EM_SETMODIFY, modified, 0);
  CheckMenuItem(GetMenu(window_), IDM_VIEW_WORD_WRAP,
                MF_BYCOMMAND | (options_.WordBreakFlag == 1 ? MF_CHECKED : MF_UNCHECKED));
  Layout();
  SetFocus(body_);
}

void ViewerWindow::OnChooseFont() {
  if (!host_.ChooseBodyFont()) return;
  if (HFONT font = host_.BodyFont())
    SendMessageW(body_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (StillInBox()) Display(*item_, sourceView_);
}

void ViewerWindow::OnToggleDate() {
  options_.ViewShowDate = options_.ViewShowDate == 1 ? 0 : 1;
  CheckMenuItem(GetMenu(window_), IDM_VIEW_SHOW_DATE,
                MF_BYCOMMAND | (options_.ViewShowDate == 1 ? MF_CHECKED : MF_UNCHECKED));
  // The date line changes the header between two and three lines, so the body has to move as well.
  Layout();
  if (StillInBox()) RefreshHeader();
}

// ---- Search ----

bool ViewerWindow::EscapeHeld() {
  if (escape_) return escape_();
  // The key is polled because the search loop dispatches no keyboard messages. The polled state
  // covers the whole desktop, so Escape pressed in another window must not count.
  return GetForegroundWindow() == window_ && (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
}

void ViewerWindow::OnSearch(bool again) {
  if (SendBoxShown() || !CheckInBox()) return;
  if (!again || search_.text.empty()) {
    DWORD start = 0, end = 0;
    SendMessageW(body_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    if (end > start && end - start <= kMaxSearchText) {
      std::wstring selected(end - start + 1, L'\0');
      if (richEdit_) {
        TEXTRANGEW range{};
        range.chrg = {static_cast<LONG>(start), static_cast<LONG>(end)};
        range.lpstrText = selected.data();
        selected.resize(static_cast<size_t>(
            SendMessageW(body_, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
        selected = NormaliseLineEnds(selected);
      } else {
        selected = text_.substr(start, end - start);
      }
      search_.text = selected;
    }
    search_.matchCase = options_.MstchCase != 0;
    search_.allMessages = options_.AllFind != 0;
    search_.subjects = options_.SubjectFind != 0;
    ViewerSearchRequest request = search_;
    const bool ok = prompt_ ? prompt_(window_, request)
                            : RunViewerSearchDialog(window_, request, host_.ListFont());
    if (!ok) return;
    search_ = request;
    options_.MstchCase = request.matchCase ? 1 : 0;
    options_.AllFind = request.allMessages ? 1 : 0;
    options_.SubjectFind = request.subjects ? 1 : 0;
  }
  RunSearch();
}

bool ViewerWindow::RunSearch() {
  bool wrapped = false;
  bool firstMessage = true;
  const MailItem* start = item_;
  for (;;) {
    // Step 1: from the current selection (after it, so that "again" moves on).
    DWORD selStart = 0, selEnd = 0;
    SendMessageW(body_, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                 reinterpret_cast<LPARAM>(&selEnd));
    size_t from = richEdit_ ? TextPosition(text_, selStart) : selStart;
    if (selEnd > selStart) ++from;
    if (!firstMessage) from = 0;
    std::optional<size_t> found = FindInText(text_, search_.text, from, search_.matchCase);
    if (!found && !search_.allMessages && from > 0)
      found = FindInText(text_, search_.text, 0, search_.matchCase);
    if (found) {
      size_t a = *found, b = *found + search_.text.size();
      // The hit may lie in the part still to be appended.
      feed_.FeedTo(b);
      if (richEdit_) {
        a = ControlPosition(text_, a);
        b = ControlPosition(text_, b);
      }
      SendMessageW(body_, EM_SETSEL, a, b);
      SendMessageW(body_, EM_SCROLLCARET, 0, 0);
      return true;
    }
    if (!search_.allMessages) {
      Ask(Replace(viewer_msg::kNotFound, search_.text), viewer_msg::kSearchCaption,
          MB_OK | MB_ICONINFORMATION);
      return false;
    }
    // Step 3: the following messages with a body. Each is searched without being shown, so
    // passing a message does not mark it read.
    MailList* list = host_.List();
    if (!list || viewerBox_ != boxes_.Selected) return false;
    int row = ShownRow();
    for (;;) {
      row = list->NextRowWithBody(row);
      if (row < 0) {
        if (Ask(viewer_msg::kSearchAgain, Replace(viewer_msg::kSearchAgainCaption, search_.text),
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
          return false;
        if (wrapped) return false;
        wrapped = true;
        row = list->NextRowWithBody(-1);
        if (row < 0) return false;
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
      if (EscapeHeld()) {
        ignoreClose_ = true;
        return false;
      }
      MailItem* candidate = list->ItemOfRow(row);
      if (!candidate) return false;
      const bool subjectHit = search_.subjects && candidate->Subject &&
                              FindInText(*candidate->Subject, search_.text, 0, search_.matchCase);
      const bool textHit = !subjectHit && FindInText(GetItemDisplayText(*candidate, false).text,
                                                     search_.text, 0, search_.matchCase);
      if (wrapped && candidate == start && !textHit && !subjectHit) {
        // Once round every message: the text is nowhere.
        Ask(Replace(viewer_msg::kNotFound, search_.text), viewer_msg::kSearchCaption,
            MB_OK | MB_ICONINFORMATION);
        return false;
      }
      if (!subjectHit && !textHit) continue;
      if (!MoveToRow(row)) return false;
      if (subjectHit) return true;
      firstMessage = false;
      break;  // step 1 selects the text in the message now shown
    }
  }
}

// ---- The body control ----

LRESULT CALLBACK ViewerWindow::BodyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<ViewerWindow*>(data);
  bool handled = false;
  const LRESULT result = self->RouteBody(window, message, wParam, lParam, handled);
  return handled ? result : DefSubclassProc(window, message, wParam, lParam);
}

LRESULT ViewerWindow::RouteBody(HWND body, UINT message, WPARAM wParam, LPARAM lParam,
                                bool& handled) {
  handled = true;
  switch (message) {
    case WM_RBUTTONUP: {
      HMENU menu = GetMenu(window_);
      HMENU edit = menu ? GetSubMenu(menu, kEditMenuIndex) : nullptr;
      if (edit) {
        POINT point{};
        GetCursorPos(&point);
        OnInitMenuPopup(edit, kEditMenuIndex);
        TrackPopupMenu(edit, TPM_RIGHTBUTTON, point.x, point.y, 0, window_, nullptr);
      }
      return 0;
    }
    case WM_CHAR:
      if (wParam == L' ') {
        if (GetKeyState(VK_CONTROL) & 0x8000)
          OnNextUnread();
        else if (GetKeyState(VK_SHIFT) & 0x8000)
          SendMessageW(body, WM_VSCROLL, SB_PAGEUP, 0);
        else
          PageDownOrNextUnread();
      } else if (wParam == 3) {  // Ctrl+C
        SendMessageW(body, WM_COPY, 0, 0);
      } else if (wParam == 1) {  // Ctrl+A
        feed_.FeedTo(std::wstring::npos);
        SendMessageW(body, EM_SETSEL, 0, -1);
      }
      return 0;
    case WM_UNDO:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
    case EM_UNDO:
      return 0;
    case WM_LBUTTONDBLCLK:
      if (!richEdit_) {
        const LRESULT r = DefSubclassProc(body, message, wParam, lParam);
        SetTimer(window_, kWordLinkTimer, 100, nullptr);
        return r;
      }
      break;
    default:
      break;
  }
  handled = false;
  return 0;
}

void ViewerWindow::PageDownOrNextUnread() {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  // The end of a text still being appended is not the end of the message. At the bottom
  // the rich edit control may report the last page as ending on nMax itself.
  const bool atEnd = feed_.Complete() &&
                     (!GetScrollInfo(body_, SB_VERT, &info) ||
                      info.nPos + static_cast<int>(std::max<UINT>(info.nPage, 1)) >= info.nMax);
  if (atEnd)
    OnNextUnread();
  else
    SendMessageW(body_, WM_VSCROLL, SB_PAGEDOWN, 0);
}

void ViewerWindow::OpenWordAtSelection() {
  DWORD start = 0, end = 0;
  SendMessageW(body_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start > text_.size()) return;
  size_t stop = std::min<size_t>(end, text_.size());
  // A double click may select only part of a link, so the end is pushed on to the next blank or
  // line end.
  while (stop < text_.size() && text_[stop] != L' ' && text_[stop] != L'\r' && text_[stop] != L'\n')
    ++stop;
  std::wstring_view word(text_.data() + start, stop - start);
  auto isSkip = [](wchar_t c) {
    return c == L'\t' || c == L' ' || c == L'"' || c == L'(' || c == L')' || c == L'<' || c == L'>';
  };
  while (!word.empty() && isSkip(word.front())) word.remove_prefix(1);
  // The earliest known scheme wins and the text before it is cut off; without one the word stays
  // whole, so a bare mail address still works. From "see(mailto:x)" the cut leaves "mailto:x)",
  // and the loop below stops at the bracket, giving "mailto:x".
  size_t begin = std::wstring_view::npos;
  for (const wchar_t* prefix : {L"http://", L"https://", L"ftp://", L"mailto:"}) {
    const size_t at = word.find(prefix);
    if (at != std::wstring_view::npos && at < begin) begin = at;
  }
  if (begin != std::wstring_view::npos) word.remove_prefix(begin);
  size_t length = 0;
  while (length < word.size() && !isSkip(word[length]) && word[length] != L'\r' &&
         word[length] != L'\n')
    ++length;
  OpenLinkText(std::wstring(word.substr(0, length)));
  SendMessageW(body_, EM_SETSEL, start, start);
}

void ViewerWindow::OpenLinkText(const std::wstring& text) {
  if (text.empty()) return;
  if (StartsWithNoCase(text, L"mailto:") || std::count(text.begin(), text.end(), L'@') == 1) {
    host_.ComposeTo(viewerBox_, text);
    return;
  }
  // Only an address the shell can take safely goes out, and never as a command line.
  if (!IsOpenableUrl(text)) return;
  if (options_.QHtmlConfirmLinks &&
      Ask(L"次のリンクを開きますか？\n\n" + text.substr(0, 512), viewer_msg::kAppCaption,
          MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // The user's link program when one is named, with the address as its parameter.
  if (!options_.URLApp.empty())
    ShellExecuteW(window_, L"open", options_.URLApp.c_str(), text.c_str(), nullptr, SW_SHOWNORMAL);
  else
    ShellExecuteW(window_, L"open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool ViewerWindow::OnLink(NMHDR* header, LRESULT* result) {
  if (!header || header->hwndFrom != body_ || header->code != EN_LINK) return false;
  *result = 0;
  LinkClicked(window_, *reinterpret_cast<const ENLINK*>(header), linkPress_,
              options_.QHtmlConfirmLinks != 0, linkActions_);
  return true;
}

// Questions and notices of this class pass through here, so ask_ can answer in place of a message
// box. The arrow is set first because callers may have the wait cursor on.
int ViewerWindow::Ask(const std::wstring& text, const std::wstring& caption, UINT type) {
  if (ask_) return ask_(window_, text, caption, type);
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  return MessageBoxW(window_ ? window_ : host_.MainWindow(), text.c_str(), caption.c_str(), type);
}

// ---- The search dialog ----

namespace {

struct FindDialogState {
  ViewerSearchRequest* request;
  HFONT listFont;
};

INT_PTR CALLBACK FindDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<FindDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state = reinterpret_cast<FindDialogState*>(lParam);
      ApplyListFontToDialog(dialog, state->listFont);
      CentreOnOwner(dialog);
      SetDlgItemTextW(dialog, IDC_VIEW_FIND_TEXT, state->request->text.c_str());
      CheckDlgButton(dialog, IDC_VIEW_FIND_CASE,
                     state->request->matchCase ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, IDC_VIEW_FIND_ALL,
                     state->request->allMessages ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, IDC_VIEW_FIND_SUBJECT,
                     state->request->subjects ? BST_CHECKED : BST_UNCHECKED);
      EnableWindow(GetDlgItem(dialog, IDC_VIEW_FIND_SUBJECT), state->request->allMessages);
      SendDlgItemMessageW(dialog, IDC_VIEW_FIND_TEXT, EM_SETSEL, 0, -1);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_VIEW_FIND_ALL:
          EnableWindow(GetDlgItem(dialog, IDC_VIEW_FIND_SUBJECT),
                       IsDlgButtonChecked(dialog, IDC_VIEW_FIND_ALL) == BST_CHECKED);
          return TRUE;
        case IDOK: {
          wchar_t text[kMaxSearchText + 1] = {};
          GetDlgItemTextW(dialog, IDC_VIEW_FIND_TEXT, text, static_cast<int>(kMaxSearchText + 1));
          if (!*text) {
            MessageBoxW(dialog, viewer_msg::kNoSearchText, viewer_msg::kSearchCaption,
                        MB_OK | MB_ICONERROR);
            return TRUE;
          }
          state->request->text = text;
          state->request->matchCase = IsDlgButtonChecked(dialog, IDC_VIEW_FIND_CASE) == BST_CHECKED;
          state->request->allMessages =
              IsDlgButtonChecked(dialog, IDC_VIEW_FIND_ALL) == BST_CHECKED;
          state->request->subjects =
              IsDlgButtonChecked(dialog, IDC_VIEW_FIND_SUBJECT) == BST_CHECKED;
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

bool RunViewerSearchDialog(HWND owner, ViewerSearchRequest& request, HFONT listFont) {
  FindDialogState state{&request, listFont};
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_VIEW_FIND), owner,
                         FindDialogProc, reinterpret_cast<LPARAM>(&state)) == IDOK;
}

}  // namespace velmo
