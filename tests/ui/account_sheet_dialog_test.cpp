// The account sheet's windows in-process: the pages take the account's values, OK hands every
// page's values back, Cancel hands nothing back.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>

#include "config/options.h"
#include "config/secure.h"
#include "res/account_ids.h"
#include "ui/dialogs/account_sheet.h"

namespace velmo {
namespace {

// A timer callback has no parameter for user data, so RunSheet leaves its function here for
// DriveSheet. It points at RunSheet's own parameter and is null when nothing waits to be run.
std::function<void(HWND sheet)>* g_drive = nullptr;

// Returning TRUE continues the enumeration and FALSE ends it with the handle stored. A sheet that
// exists but is not visible yet is passed over, so it is not driven before it is shown.
BOOL CALLBACK FindSheet(HWND window, LPARAM found) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (lstrcmpW(title, L"アカウント設定") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void CALLBACK DriveSheet(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND sheet = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindSheet, reinterpret_cast<LPARAM>(&sheet));
  // Until the sheet is visible the timer keeps running, and the next tick searches again.
  if (!sheet || !g_drive) return;
  // The timer and the pointer are cleared before the function runs. Its work on the sheet may let
  // messages through, and a second tick must not start it again.
  KillTimer(nullptr, timer);
  auto drive = *g_drive;
  g_drive = nullptr;
  drive(sheet);
}

// The page of the sheet that holds the control.
HWND PageControl(HWND sheet, int pageIndex, int id) {
  // Page indexes start at 0. The tests use 0 for receiving, 1 for sending, 3 for the filters and 4
  // for the details, and the control is looked up inside that page, not in the sheet.
  HWND page = reinterpret_cast<HWND>(
      SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(pageIndex), 0));
  return GetDlgItem(page, id);
}

// ShowAccountSheet does not return until the sheet closes, so the timer started before it calls
// the function from within the sheet's message loop. The function must therefore end by closing
// the sheet with OK or Cancel, or the test would hang.
bool RunSheet(MailBox& box, AccountSheetFields& fields, std::function<void(HWND)> drive) {
  g_drive = &drive;
  // With no window given, the system chooses the timer's id. The returned value is needed to stop
  // it.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveSheet);
  const bool confirmed = ShowAccountSheet(nullptr, box, fields);
  // Needed when the sheet returned before a tick found it: a timer left running would fire during
  // the next test. If DriveSheet has already stopped it, this call has no effect.
  KillTimer(nullptr, timer);
  g_drive = nullptr;
  return confirmed;
}

// Texts longer than 255 characters are cut to fit the buffer.
std::wstring Text(HWND control) {
  wchar_t text[256] = {};
  GetWindowTextW(control, text, 256);
  return text;
}

MailBox Account() {
  MailBox box;
  box.Name = L"仕事";
  box.Server = L"pop.example.jp";
  box.Port = 110;
  AssignSecret(box.Pass, L"s3cret");
  box.ImapFolder = L"INBOX";
  box.ImapDays = 30;
  box.SmtpPort = 25;
  // A single rule, which the filter page must show as one row and OK must hand back as one.
  box.Filters = {{1, 1, L"From:", L"*@example.jp", L"", L""}};
  box.FilterEnable = 1;
  return box;
}

TEST(AccountSheetDialog, OkHandsBackWhatThePagesHold) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  std::wstring shownName, shownPassword;
  // Stays at -1 if the function was not run, which differs from an empty list's 0.
  int filterRows = -1;
  // The values are read while the sheet is open and checked after it has closed, because the
  // controls no longer exist by then.
  const bool confirmed = RunSheet(box, fields, [&](HWND sheet) {
    shownName = Text(PageControl(sheet, 0, IDC_RECV_NAME));
    shownPassword = Text(PageControl(sheet, 0, IDC_RECV_PASS));
    SendMessageW(sheet, PSM_SETCURSEL, 3, 0);  // pages may be created when first shown
    filterRows = static_cast<int>(
        SendMessageW(PageControl(sheet, 3, IDC_FILTER_LIST), LVM_GETITEMCOUNT, 0, 0));
    // The filter page is the current one here, so this edit goes to a page that is not showing. OK
    // has to collect it all the same.
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_NAME), L"新しい名前");
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_PASS), L"new-pass");
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    SetWindowTextW(PageControl(sheet, 1, IDC_SEND_ADDRESS), L"taro@example.jp");
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    SetWindowTextW(PageControl(sheet, 4, IDC_DETAIL_REPLY_TO), L"reply@example.jp");
    // Posted, not sent, so that the sheet closes only after this function has returned and not
    // underneath it.
    PostMessageW(sheet, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(shownName, L"仕事");
  EXPECT_EQ(shownPassword.find(L"s3cret"), std::wstring::npos);  // never shown back
  EXPECT_EQ(filterRows, 1);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(fields.Name, L"新しい名前");
  EXPECT_TRUE(fields.Pass.Edited);
  EXPECT_EQ(fields.Pass.Typed.str(), L"new-pass");
  EXPECT_EQ(fields.MailAddress, L"taro@example.jp");
  EXPECT_EQ(fields.ReplyTo, L"reply@example.jp");
  // No test step touched the filter, so its row must come through the sheet unchanged in number.
  ASSERT_EQ(fields.Filters.size(), 1u);
  EXPECT_EQ(*box.Name, L"仕事");  // the account itself is the caller's to change
}

TEST(AccountSheetDialog, UntouchedPasswordStaysAndCancelHandsBackNothing) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  // OK is pressed at once. Edited must stay false, because that flag decides whether confirming
  // keeps the stored password or replaces it.
  ASSERT_TRUE(RunSheet(box, fields, [](HWND sheet) { PostMessageW(sheet, WM_COMMAND, IDOK, 0); }));
  EXPECT_FALSE(fields.Pass.Edited);

  AccountSheetFields cancelled = FieldsFromBox(box);
  // The name is changed before IDCANCEL, so the false result belongs to a sheet with pending edits
  // and not to an untouched one.
  EXPECT_FALSE(RunSheet(box, cancelled, [](HWND sheet) {
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_NAME), L"捨てる");
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  }));
}

TEST(AccountSheetDialog, ReplyToWithLineBreakKeepsTheSheetOpen) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  bool stillOpen = false;
  int shownPage = -1;
  const bool confirmed = RunSheet(box, fields, [&](HWND sheet) {
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    SetWindowTextW(PageControl(sheet, 4, IDC_DETAIL_REPLY_TO),
                   L"a@example.jp\r\nBcc: b@example.jp");
    SendMessageW(sheet, PSM_SETCURSEL, 0, 0);  // OK pressed while another page is shown
    SendMessageW(sheet, WM_COMMAND, IDOK, 0);
    stillOpen = IsWindow(sheet) && IsWindowVisible(sheet);
    shownPage = PropSheet_HwndToIndex(sheet, PropSheet_GetCurrentPageHwnd(sheet));
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shownPage, 4);  // the sheet turns to the refused field's page
  EXPECT_FALSE(confirmed);
}

// The window itself: resizable, opened at the remembered size in the dialog font with every
// page made, the filter list stretching with the sheet, a small page scrolling (to the control
// the keyboard reaches), and the last size remembered for the next opening.
TEST(AccountSheetDialog, ResizableSheetInTheDialogFontRemembersItsSize) {
  Options& options = CurrentOptions();
  // The options are shared by the process, and closing the sheet writes the new size into them, so
  // the whole set is kept for restoring.
  const Options saved = options;
  options.DialogFont.name = L"MS UI Gothic";
  options.DialogFont.size = 12;
  options.AccountOptionWidth = 800;
  options.AccountOptionHeight = 640;
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  RECT first{};
  LONG_PTR style = 0;
  int pagesMade = 0;
  std::wstring face;
  LONG listWidth = 0, widerListWidth = 0;
  bool scrollsWhenSmall = false, focusedInView = false;
  RunSheet(box, fields, [&](HWND sheet) {
    GetWindowRect(sheet, &first);
    style = GetWindowLongPtrW(sheet, GWL_STYLE);
    // Counted before any PSM_SETCURSEL, so a page that is only made when first shown would be
    // missing from the number.
    for (int i = 0; i < 6; ++i)
      if (SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(i), 0)) ++pagesMade;
    LOGFONTW font{};
    HWND name = PageControl(sheet, 0, IDC_RECV_NAME);
    // The font handle belongs to the control. GetObjectW only copies its description, so there is
    // nothing to delete.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(name, WM_GETFONT, 0, 0)), sizeof(font), &font);
    face = font.lfFaceName;
    RECT list{};
    GetWindowRect(PageControl(sheet, 3, IDC_FILTER_LIST), &list);
    listWidth = list.right - list.left;
    // The sheet grows from 800 to 1000, and the filter list must take up the whole 200. It lies on
    // page 3, which has not been selected, so hidden pages must be laid out too.
    SetWindowPos(sheet, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(PageControl(sheet, 3, IDC_FILTER_LIST), &list);
    widerListWidth = list.right - list.left;
    SetWindowPos(sheet, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    HWND receive = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 0, 0));
    // The page itself carries the scroll bar, so the style is read from the page window and not
    // from the sheet.
    scrollsWhenSmall = (GetWindowLongPtrW(receive, GWL_STYLE) & WS_VSCROLL) != 0;
    // The keyboard reaching the last control brings it into view.
    HWND last = PageControl(sheet, 0, IDC_RECV_CYCLIC);
    SetFocus(last);
    RECT client{}, shown{};
    GetClientRect(receive, &client);
    GetWindowRect(last, &shown);
    // Converts from screen to page coordinates. The count of 2 treats the rectangle as its two
    // corner points.
    MapWindowPoints(nullptr, receive, reinterpret_cast<POINT*>(&shown), 2);
    focusedInView = shown.top >= 0 && shown.bottom <= client.bottom;
    // Differs from the opening size of 800 by 640, so the remembered values cannot be the ones set
    // at the start.
    SetWindowPos(sheet, nullptr, 0, 0, 820, 600, SWP_NOMOVE | SWP_NOZORDER);
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  });
  const int rememberedWidth = options.AccountOptionWidth;
  const int rememberedHeight = options.AccountOptionHeight;
  // The two remembered numbers are read first, since this line overwrites them.
  options = saved;
  EXPECT_EQ(first.right - first.left, 800);
  EXPECT_EQ(first.bottom - first.top, 640);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_EQ(pagesMade, 6);  // every page exists before any is visited
  EXPECT_EQ(face, L"MS UI Gothic");
  EXPECT_EQ(widerListWidth - listWidth, 200);
  EXPECT_TRUE(scrollsWhenSmall);
  EXPECT_TRUE(focusedInView);
  EXPECT_EQ(rememberedWidth, 820);
  EXPECT_EQ(rememberedHeight, 600);
}

// The filter page by keyboard: the drawn arrow buttons answer their mnemonics, Ctrl+A in
// the list selects every row; the order reached is what OK hands back.
TEST(AccountSheetDialog, FilterPageMovesRowsByItsMnemonics) {
  MailBox box = Account();
  box.Filters.push_back({1, 4, L"Subject:", L"*二番目*", L"", L""});
  box.Filters.push_back({0, 2, L"To:", L"*三番目*", L"", L""});
  AccountSheetFields fields = FieldsFromBox(box);
  int selectedAfterCtrlA = -1;
  const bool confirmed = RunSheet(box, fields, [&](HWND sheet) {
    SendMessageW(sheet, PSM_SETCURSEL, 3, 0);
    HWND list = PageControl(sheet, 3, IDC_FILTER_LIST);
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    SetFocus(list);
    // Alt+U twice: the third row becomes the first; the focus stays in the list.
    for (int i = 0; i < 2; ++i) {
      MSG alt{list, WM_SYSCHAR, L'u', static_cast<LPARAM>(1) << 29, 0, {}};
      if (!PropSheet_IsDialogMessage(sheet, &alt)) DispatchMessageW(&alt);
      SetFocus(list);
    }
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(list, WM_KEYDOWN, 'A', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    selectedAfterCtrlA = static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    PostMessageW(sheet, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(confirmed);
  ASSERT_EQ(fields.Filters.size(), 3u);
  EXPECT_EQ(fields.Filters[0].Content1, L"*三番目*");
  EXPECT_EQ(fields.Filters[1].Content1, L"*@example.jp");
  EXPECT_EQ(fields.Filters[2].Content1, L"*二番目*");
  EXPECT_EQ(selectedAfterCtrlA, 3);
}

}  // namespace
}  // namespace velmo
