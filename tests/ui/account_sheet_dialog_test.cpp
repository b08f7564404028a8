// The account sheet's windows in-process: the pages take the account's values, OK hands every
// page's values back, Cancel hands nothing back.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>

#include "config/secure.h"
#include "res/account_ids.h"
#include "ui/dialogs/account_sheet.h"

namespace velmo {
namespace {

std::function<void(HWND sheet)>* g_drive = nullptr;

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
  if (!sheet || !g_drive) return;
  KillTimer(nullptr, timer);
  auto drive = *g_drive;
  g_drive = nullptr;
  drive(sheet);
}

// The page of the sheet that holds the control.
HWND PageControl(HWND sheet, int pageIndex, int id) {
  HWND page = reinterpret_cast<HWND>(
      SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(pageIndex), 0));
  return GetDlgItem(page, id);
}

bool RunSheet(MailBox& box, AccountSheetFields& fields, std::function<void(HWND)> drive) {
  g_drive = &drive;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveSheet);
  const bool confirmed = ShowAccountSheet(nullptr, box, fields);
  KillTimer(nullptr, timer);
  g_drive = nullptr;
  return confirmed;
}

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
  box.Filters = {{1, 1, L"From:", L"*@example.jp", L"", L""}};
  box.FilterEnable = 1;
  return box;
}

TEST(AccountSheetDialog, OkHandsBackWhatThePagesHold) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  std::wstring shownName, shownPassword;
  int filterRows = -1;
  const bool confirmed = RunSheet(box, fields, [&](HWND sheet) {
    shownName = Text(PageControl(sheet, 0, IDC_RECV_NAME));
    shownPassword = Text(PageControl(sheet, 0, IDC_RECV_PASS));
    SendMessageW(sheet, PSM_SETCURSEL, 3, 0);  // pages may be created when first shown
    filterRows = static_cast<int>(
        SendMessageW(PageControl(sheet, 3, IDC_FILTER_LIST), LVM_GETITEMCOUNT, 0, 0));
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_NAME), L"新しい名前");
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_PASS), L"new-pass");
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    SetWindowTextW(PageControl(sheet, 1, IDC_SEND_ADDRESS), L"taro@example.jp");
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    SetWindowTextW(PageControl(sheet, 4, IDC_DETAIL_REPLY_TO), L"reply@example.jp");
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
  ASSERT_EQ(fields.Filters.size(), 1u);
  EXPECT_EQ(*box.Name, L"仕事");  // the account itself is the caller's to change
}

TEST(AccountSheetDialog, UntouchedPasswordStaysAndCancelHandsBackNothing) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  ASSERT_TRUE(RunSheet(box, fields, [](HWND sheet) { PostMessageW(sheet, WM_COMMAND, IDOK, 0); }));
  EXPECT_FALSE(fields.Pass.Edited);

  AccountSheetFields cancelled = FieldsFromBox(box);
  EXPECT_FALSE(RunSheet(box, cancelled, [](HWND sheet) {
    SetWindowTextW(PageControl(sheet, 0, IDC_RECV_NAME), L"捨てる");
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  }));
}

TEST(AccountSheetDialog, ReplyToWithLineBreakKeepsTheSheetOpen) {
  MailBox box = Account();
  AccountSheetFields fields = FieldsFromBox(box);
  bool stillOpen = false;
  const bool confirmed = RunSheet(box, fields, [&](HWND sheet) {
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    SetWindowTextW(PageControl(sheet, 4, IDC_DETAIL_REPLY_TO),
                   L"a@example.jp\r\nBcc: b@example.jp");
    SendMessageW(sheet, WM_COMMAND, IDOK, 0);
    stillOpen = IsWindow(sheet) && IsWindowVisible(sheet);
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(confirmed);
}

}  // namespace
}  // namespace velmo
