#include "shell/main_window_children.h"

#include <cwchar>
#include <string>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "res/resource_ids.h"
#include "shell/commands.h"
#include "shell/composer_host.h"
#include "shell/cycle_steps.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/layout.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/menu_draw.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"
#include "ui/composer_window.h"

namespace velmo {
namespace {

constexpr int kToolbarImageCount = 13;
constexpr int kAccountBoxDropHeight = 300;
constexpr int kTreeWidth = 180;

// The three send-box texts of the "メール" pop-up.
struct MenuVariant {
  // The menu entry is found by Command, so only its text changes between the two forms. The part
  // after the tab is the shortcut shown at the right and is the same in both.
  int Command;
  const wchar_t* AccountText;
  const wchar_t* SendBoxText;
};
constexpr MenuVariant kSendBoxVariants[] = {
    {IDM_REPLY, L"返信(&R)...", L"送信情報(&R)..."},
    {IDM_MARK_RECEIVE, L"受信用にマーク(&M)\tCtrl+D", L"送信用にマーク(&M)\tCtrl+D"},
    {IDM_COPY_TO_SAVEBOX, L"保存箱へコピー(&C)\tCtrl+C", L"コピーの作成(&C)\tCtrl+C"},
};

bool BitmapExists(HINSTANCE instance, int id) {
  return FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2)) !=
         nullptr;  // RT_BITMAP
}

// Tries the strip for the actual scale, then 150, then 100. At 300 % that means 48, 32 and 16
// pixel images in turn. Null means that no strip was usable, and the toolbar then shows text.
HIMAGELIST LoadToolbarImages(HINSTANCE instance) {
  const int percent = DpiScalePercent() > 0 ? DpiScalePercent() : 100;
  // A larger strip that is missing falls back to the next smaller one.
  for (int scale : {percent, 150, 100}) {
    // A scale above the display's own is passed over: at 125 % the 150 step is skipped and the 16
    // pixel strip is used.
    if (scale > percent) continue;
    const int id = ToolbarBitmapForScale(scale);
    if (!BitmapExists(instance, id)) continue;
    const int size = ToolbarImageSizeForScale(scale);
    HIMAGELIST images = ImageList_LoadImageW(instance, MAKEINTRESOURCEW(id), size, 0, CLR_DEFAULT,
                                             IMAGE_BITMAP, LR_CREATEDIBSECTION);
    // A strip with fewer than 13 images would leave some buttons without a picture, so it is
    // destroyed and the next scale is tried.
    if (images && ImageList_GetImageCount(images) >= kToolbarImageCount) return images;
    if (images) ImageList_Destroy(images);
  }
  return nullptr;
}

// Takes the label from the menu bar, so the menu must already be attached to the parent. A command
// that is not in the menu leaves the zeroed buffer, and ToolTipText gets an empty string.
std::wstring ButtonLabel(HWND parent, int command) {
  wchar_t text[128] = {};
  GetMenuStringW(GetMenu(parent), static_cast<UINT>(command), text, 128, MF_BYCOMMAND);
  return ToolTipText(text);
}

}  // namespace

// Must use the same limits as ToolbarImageSizeForScale: the image list cuts the strip by that
// size, so a mismatch would give the wrong number of images. For example, 299 still takes the 32
// pixel strip and 149 the 16 pixel one.
int ToolbarBitmapForScale(int percent) {
  if (percent >= 300) return IDB_TOOLBAR48;
  if (percent >= 150) return IDB_TOOLBAR32;
  return IDB_TOOLBAR16;
}

int ToolbarImageSizeForScale(int percent) {
  if (percent >= 300) return 48;
  if (percent >= 150) return 32;
  return 16;
}

// *images is written only once the toolbar exists and may then be null. The caller owns the list,
// since a toolbar does not destroy its image list; Cleanup does that.
HWND CreateMainToolbar(HWND parent, HINSTANCE instance, HIMAGELIST* images) {
  HWND toolbar = CreateWindowExW(
      0, TOOLBARCLASSNAMEW, nullptr,
      WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP | CCS_NODIVIDER, 0, 0, 0, 0,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdToolbar)), instance, nullptr);
  if (!toolbar) return nullptr;
  // The control has to know the size of TBBUTTON before the first button is added.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(toolbar, TB_SETINDENT, 5, 0);
  *images = LoadToolbarImages(instance);
  if (*images) SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(*images));
  for (const ToolbarButton& button : ToolbarButtons()) {
    TBBUTTON add = {};
    // Command 0 in the button table marks a separator; it needs no image, text or id.
    if (button.Command == 0) {
      add.fsStyle = BTNS_SEP;
    } else {
      add.iBitmap = *images ? button.Image : I_IMAGENONE;
      add.idCommand = button.Command;
      add.fsState = TBSTATE_ENABLED;
      add.fsStyle = BTNS_BUTTON | (*images ? 0 : BTNS_AUTOSIZE | BTNS_SHOWTEXT);
      if (!*images) {
        // Without the strip every button shows its command's name.
        const std::wstring label = ButtonLabel(parent, button.Command);
        // TB_ADDSTRINGW expects a list of strings that ends with an empty one, hence the extra
        // null besides the one c_str() supplies. The returned index is what iString refers to.
        add.iString = SendMessageW(toolbar, TB_ADDSTRINGW, 0,
                                   reinterpret_cast<LPARAM>((label + L'\0').c_str()));
      }
    }
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&add));
  }
  if (!*images) SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
  SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
  return toolbar;
}

// The height passed for a drop-down list includes the opened list, so 300 scaled pixels limit the
// drop-down and not the closed box.
HWND CreateAccountBox(HWND parent, HINSTANCE instance) {
  return CreateWindowExW(
      0, WC_COMBOBOXW, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST,
      0, 0, 0, ScaleForDpi(kAccountBoxDropHeight), parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdAccountBox)), instance, nullptr);
}

HWND CreateMainStatusBar(HWND parent, HINSTANCE instance) {
  HWND status = CreateWindowExW(
      0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdStatusBar)), instance, nullptr);
  if (!status) return nullptr;
  // The numbers are right edges, and -1 runs to the window's border. 160 is only a starting width;
  // SetCountsPart replaces it once there is a text to measure.
  const int parts[2] = {ScaleForDpi(160), -1};
  SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  return status;
}

// ---------------------------------------------------------------------------------------

bool MainWindow::CreateChildren() {
  // Each child is attempted even when an earlier one failed; the check at the end decides for them
  // all. A list that could not be created shows up there as a null children_.MailList.
  children_.Toolbar = CreateMainToolbar(window_, instance_, &children_.ToolbarImages);
  children_.AccountBox = CreateAccountBox(window_, instance_);
  CreateMailListControl();
  children_.StatusBar = CreateMainStatusBar(window_, instance_);
  panes_ = std::make_unique<MainPanes>(*this);
  if (panes_->Create(instance_)) children_.Tree = panes_->TreeWindow();
  if (children_.Toolbar && CurrentOptions().QToolbarText == 1) {
    ApplyToolbarText(children_.Toolbar, true);
  }
  if (!children_.Toolbar || !children_.AccountBox || !children_.MailList || !children_.StatusBar ||
      !children_.Tree)
    return false;
  return true;
}

// Adds one entry per box in box order, so that entry i stands for box i. It does not clear the
// account box first, so a second call would double the entries.
void MainWindow::FillAccountEntries() {
  for (int i = 0; i < boxes_.Count(); ++i) {
    const std::wstring label = AccountEntryLabel(*boxes_.Box(i));
    SendMessageW(children_.AccountBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
  }
}

// The list sizes its columns and images for this DPI.
static int ListDpi() {
  // Turns the percentage into dots per inch: 150 gives 96 * 150 / 100 = 144. A percentage of zero
  // or less counts as 100 %, that is 96.
  const int percent = DpiScalePercent();
  return percent > 0 ? MulDiv(96, percent, 100) : 96;
}

bool MainWindow::CreateMailListControl() {
  list_ = std::make_unique<MailList>(boxes_, CurrentOptions(), static_cast<MailListHost&>(*this));
  if (!list_->Create(window_, instance_, ListDpi())) return false;
  list_->ListenTo(changes_);
  children_.MailList = list_->Window();
  return true;
}

void MainWindow::OnBoxChange(const BoxChange& change) {
  // Rows still waiting for the tick are shown first: the list then drops the freed ones.
  if (change.Kind == BoxChangeKind::kRemoving || change.Kind == BoxChangeKind::kRebuilt)
    ShowReceivedNow(*this);
  // Its follow-up must not act on an item that is gone.
  if (state_.Fetch && change.Removes(change.Box, state_.Fetch->item) &&
      ContainsItem(*change.Box, state_.Fetch->item)) {
    state_.Fetch->item = nullptr;
  }
  ComposersFollowBoxChange(change, boxes_.SendBox());
}

void MainWindow::OpenInViewer(MailItem& item) {
  OpenItemInViewer(*this, state_.SelectedBox, &item);
}
void MainWindow::OpenInComposer(MailItem& item) { OpenItemInComposer(*this, &item); }

void MainWindow::MarksChanged() {
  // Marks change both what the status bar counts and which commands apply to the selection, so
  // both are refreshed.
  RefreshStatusCounts(*this);
  RefreshCommandStates();
}

void MainWindow::SaveBoxChanged() {
  if (CurrentOptions().AutoSave == 1) SaveFixedBoxesNow(boxes_);
  SchedulePreviewRefresh();  // the tree shows the save box's new count
}

void MainWindow::ThreadViewChanged(bool on) {
  CheckMenuItem(GetMenu(window_), IDM_THREAD_VIEW, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void FillMailList(MainWindow& w) {
  if (MailList* list = w.List()) list->FillMailList(w.State().SelectedBox);
}

// The lambdas keep the account box handle by value, so this must run after CreateChildren has made
// it; a box created later would not be followed.
void MainWindow::InstallBoxListHooks() {
  HWND combo = children_.AccountBox;
  BoxListHooks& hooks = boxes_.Hooks;
  hooks.AppendEntry = [combo](const std::wstring& label) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
  };
  hooks.RemoveEntry = [combo](int index) { SendMessageW(combo, CB_DELETESTRING, index, 0); };
  hooks.ReplaceEntry = [combo](int index, const std::wstring& label) {
    // Deleting the selected entry clears the selection of the account box, so it is read
    // beforehand and set again after the insert. Without this, renaming the shown account would
    // leave the box blank.
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    SendMessageW(combo, CB_DELETESTRING, index, 0);
    SendMessageW(combo, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(label.c_str()));
    if (selected == index) SendMessageW(combo, CB_SETCURSEL, index, 0);
  };
  hooks.SelectEntry = [combo](int index) { SendMessageW(combo, CB_SETCURSEL, index, 0); };
  // The list sets its own column titles when it is filled.
  hooks.ShowBox = [this](int index, bool sendBoxForm, const std::wstring&) {
    // This is where the shown box changes; code that reads SelectedBox must run after SelectBox,
    // not before.
    state_.SelectedBox = index;
    HMENU menu = GetMenu(window_);
    for (const MenuVariant& variant : kSendBoxVariants)
      SetMenuItemText(menu, variant.Command,
                      sendBoxForm ? variant.SendBoxText : variant.AccountText);
  };
}

void MainWindow::ShowBoxAt(int index) {
  // An index without a box is ignored, and the shown box stays.
  if (!boxes_.Box(index)) return;
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  // Has to come before FillMailList and the refreshes below, which take the box from
  // state_.SelectedBox and would otherwise show the previous one.
  SelectBox(boxes_, index);  // the hooks switch the menu texts and the column title
  SendMessageW(children_.AccountBox, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  FillMailList(*this);
  SetCursor(previous);
  RefreshCommandStates();
  RefreshStatusCounts(*this);
  RefreshTitle();
}

void LayOutChildren(MainWindow& w) {
  if (MainPanes* panes = w.Panes()) panes->Layout();
}

namespace {

// Part 0 is as wide as its text (within limits); part 1 takes the rest.
void SetCountsPart(HWND status, HWND parent, const std::wstring& text) {
  HDC dc = GetDC(status);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0));
  // A fresh DC carries the system font, so the status bar's own font is selected to get the true
  // width. A status bar without a font of its own answers null, and the default GUI font stands
  // in.
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE extent = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // The old font goes back before the DC is released, so the status bar's font is not left
  // selected in it.
  SelectObject(dc, old);
  ReleaseDC(status, dc);
  RECT client = {};
  GetClientRect(parent, &client);
  const int dpi = DpiScalePercent() > 0 ? MulDiv(96, DpiScalePercent(), 100) : 96;
  const int parts[2] = {StatusPartWidth(extent.cx, client.right, dpi), -1};
  SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

void RefreshStatusCounts(MainWindow& w) {
  HWND status = w.Children().StatusBar;
  const MailBox* box = w.Boxes().Box(w.State().SelectedBox);
  if (!status || !box) return;
  const int listed = w.List() ? w.List()->RowCount() : 0;
  const bool account = w.State().SelectedBox >= kFirstAccountIndex;
  wchar_t counts[64];
  if (account)
    swprintf(counts, 64, L"表示 %d/ サーバ %d", listed, box->MailCnt);
  else
    swprintf(counts, 64, L"表示 %d 件", listed);
  SetCountsPart(status, w.Handle(), counts);
  if (SessionRuns(w.RunState())) return;  // part 1 carries the session's progress
  std::wstring summary;
  if (account) {
    int fresh = 0, unread = 0;
    for (const auto& item : box->Items) {
      if (!item) continue;
      if (item->New == 1) ++fresh;
      if (item->Status == 1) ++unread;
    }
    wchar_t text[64];
    swprintf(text, 64, L"新着 %d, 未開封 %d", fresh, unread);
    summary = text;
  }
  SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(summary.c_str()));
}

void StoreListColumnWidths(MainWindow& w) {
  // Uses the same DPI as the creation of the list, so stored widths are read back on the same
  // scale.
  if (MailList* list = w.List()) list->StoreColumnSettings(ListDpi());
}

}  // namespace velmo
