// The main window created inside the test program on a program folder of its own: the
// shown box and the command states, closing to the tray, and an exit whose save fails.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>
// clang-format on

#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "config/options.h"
#include "res/resource_ids.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "store/messages.h"
#include "store/store_settings.h"
#include "support/main_window_start.h"
#include "support/message_boxes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

// A first start opens the account sheet; these tests cancel it.
class MainWindowInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetOptions(folder_);
    CurrentOptions().DataFolder.clear();
    window_ = test::CreateFirstStartMainWindow(GetModuleHandleW(nullptr));
    ASSERT_NE(window_, nullptr);
    main_ = MainWindow::From(window_);
  }
  void TearDown() override { test::DestroyMainWindow(window_); }
  bool Greyed(int id) {
    return (GetMenuState(GetMenu(window_), static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED) != 0;
  }
  std::wstring Text(int id) {
    wchar_t text[128] = {};
    GetMenuStringW(GetMenu(window_), static_cast<UINT>(id), text, 128, MF_BYCOMMAND);
    return text;
  }
  void Command(int id) { main_->ExecuteCommand(id, 0, nullptr, 0); }
  std::wstring Status(int part) {
    wchar_t text[128] = {};
    SendMessageW(main_->Children().StatusBar, SB_GETTEXTW, static_cast<WPARAM>(part),
                 reinterpret_cast<LPARAM>(text));
    return text;
  }

  test::TempFolder temp_{L"velmo-shell"};
  const std::wstring& folder_ = temp_.path();
  HWND window_ = nullptr;
  MainWindow* main_ = nullptr;
};

TEST_F(MainWindowInProcess, BoxesShownInTurnChangeTextsAndStates) {
  EXPECT_EQ(GetFileAttributesW((folder_ + L"Velmo.ini").c_str()) != INVALID_FILE_ATTRIBUTES,
            true);  // the first start saved its one empty account
  EXPECT_EQ(main_->State().SelectedBox, 2);
  EXPECT_TRUE(Greyed(IDM_STOP));
  EXPECT_FALSE(Greyed(IDM_ABOUT));
  EXPECT_FALSE(Greyed(IDM_RESET_POSITION));
  EXPECT_EQ(Text(IDM_REPLY), L"返信(&R)...");
  EXPECT_EQ(Status(0), L"表示 0/ サーバ 0");
  EXPECT_EQ(Status(1), L"新着 0, 未開封 0");

  Command(IDM_PREV_BOX);  // the send box
  EXPECT_EQ(main_->State().SelectedBox, 1);
  EXPECT_EQ(Text(IDM_REPLY), L"送信情報(&R)...");
  EXPECT_EQ(Text(IDM_MARK_RECEIVE), L"送信用にマーク(&M)\tCtrl+D");
  EXPECT_EQ(Text(IDM_COPY_TO_SAVEBOX), L"コピーの作成(&C)\tCtrl+C");
  EXPECT_TRUE(Greyed(IDM_RESET_POSITION));
  EXPECT_EQ(Status(0), L"表示 0 件");
  EXPECT_EQ(Status(1), L"");

  Command(IDM_PREV_BOX);
  Command(IDM_PREV_BOX);  // stays at the save box
  EXPECT_EQ(main_->State().SelectedBox, 0);
  EXPECT_EQ(Text(IDM_COPY_TO_SAVEBOX), L"保存箱へコピー(&C)\tCtrl+C");

  for (int i = 0; i < 4; ++i) Command(IDM_NEXT_BOX);  // stops at the last account
  EXPECT_EQ(main_->State().SelectedBox, 2);
  EXPECT_EQ(Text(IDM_REPLY), L"返信(&R)...");
}

// A right click in the tree and the menu key there both ask for the account menu.
TEST_F(MainWindowInProcess, TreeRightClickAndMenuKeyAskForTheAccountMenu) {
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  HWND tree = main_->Children().Tree;
  ASSERT_NE(tree, nullptr);
  MSG msg;
  while (PeekMessageW(&msg, window_, WM_TREE_CONTEXTMENU, WM_TREE_CONTEXTMENU, PM_REMOVE)) {
  }
  NMHDR click = {tree, static_cast<UINT_PTR>(GetDlgCtrlID(tree)), static_cast<UINT>(NM_RCLICK)};
  EXPECT_EQ(SendMessageW(window_, WM_NOTIFY, click.idFrom, reinterpret_cast<LPARAM>(&click)), 1);
  EXPECT_TRUE(PeekMessageW(&msg, window_, WM_TREE_CONTEXTMENU, WM_TREE_CONTEXTMENU, PM_REMOVE));

  if (GetForegroundWindow() != window_) GTEST_SKIP() << "the window could not come to the front";
  SetFocus(tree);
  Command(IDM_CONTEXT_KEY);
  ASSERT_TRUE(PeekMessageW(&msg, window_, WM_TREE_CONTEXTMENU, WM_TREE_CONTEXTMENU, PM_REMOVE));
  EXPECT_EQ(GET_X_LPARAM(msg.lParam), -1);
  EXPECT_EQ(GET_Y_LPARAM(msg.lParam), -1);
}

TEST_F(MainWindowInProcess, ClosingWithTrayAndCloseHideOnlyHides) {
  ShowWindow(window_, SW_SHOW);
  CurrentOptions().ShowTrayIcon = 1;
  CurrentOptions().CloseHide = 1;
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(IsWindowVisible(window_));

  CurrentOptions().CloseHide = 0;
  SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(MainWindowInProcess, SessionEndSavesThenCleansUp) {
  DeleteFileW((folder_ + L"Velmo.ini").c_str());
  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(main_->Flags().Quitting);
  EXPECT_NE(GetFileAttributesW((folder_ + L"Velmo.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  SendMessageW(window_, WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(MainWindowInProcess, FailedExitSaveAnsweredNoKeepsRunning) {
  ShowWindow(window_, SW_SHOW);
  CurrentOptions().AutoCheck = 1;
  SetTimer(window_, kTimerAutoCheck, 60000, nullptr);
  // The settings file cannot be written where the program folder now points.
  CurrentOptions().ProgramFolder = folder_ + L"missing\\";
  test::BoxAnswerer answer(IDNO, 100);
  Command(IDM_EXIT);
  EXPECT_EQ(answer.Asked(), 1);
  EXPECT_EQ(answer.captions.back(), L"エラー");
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(main_->State().ExitInProgress);
  EXPECT_EQ(main_->Boxes().Count(), 3);              // nothing was freed
  EXPECT_TRUE(KillTimer(window_, kTimerAutoCheck));  // automatic checks go on

  answer.button = IDYES;
  Command(IDM_EXIT);
  EXPECT_EQ(answer.Asked(), 2);
  EXPECT_FALSE(IsWindow(window_));
}

// Stand-ins for composers at exit: one whose text cannot be stored stays open.
LRESULT CALLBACK FakeComposerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE_FOR_EXIT) {
    if (GetWindowLongPtrW(window, GWLP_USERDATA) == 0) DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND FakeComposer(bool storeFails) {
  static const bool registered = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FakeComposerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kEditWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  HWND window = CreateWindowW(kEditWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, storeFails ? 1 : 0);
  return window;
}

TEST_F(MainWindowInProcess, ComposerThatCannotStoreAtExitDoesNotStopTheOthers) {
  ShowWindow(window_, SW_SHOW);
  std::vector<HWND> composers;
  for (bool fails : {false, true, false, false}) composers.push_back(FakeComposer(fails));
  for (HWND composer : composers) ASSERT_NE(composer, nullptr);
  test::BoxAnswerer answer(IDNO, 100);
  Command(IDM_EXIT);
  EXPECT_FALSE(IsWindow(composers[0]));
  EXPECT_TRUE(IsWindow(composers[1]));
  EXPECT_FALSE(IsWindow(composers[2]));
  EXPECT_FALSE(IsWindow(composers[3]));
  // Its text is still only in the window: the user is asked, and "No" keeps running.
  EXPECT_EQ(answer.Asked(), 1);
  ASSERT_EQ(answer.captions.size(), 1u);
  EXPECT_EQ(answer.captions[0], L"エラー");
  EXPECT_TRUE(IsWindow(window_));
  DestroyWindow(composers[1]);
}

// Centred on the owner, give or take the rounding of odd sizes.
void ExpectCentredOn(const RECT& box, HWND owner) {
  RECT o{};
  GetWindowRect(owner, &o);
  EXPECT_NEAR((box.left + box.right) / 2, (o.left + o.right) / 2, 2);
  EXPECT_NEAR((box.top + box.bottom) / 2, (o.top + o.bottom) / 2, 2);
}

// The main window's error box opens over the window it belongs to: the composer or viewer that
// asked (the composer's host passes its window), else the program's window in front, never the
// main window behind it.
TEST_F(MainWindowInProcess, ErrorBoxesAreOwnedByTheWindowTheyBelongTo) {
  ShowWindow(window_, SW_SHOWNORMAL);
  auto companion = [](int x) {
    return CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 150, 420, 320,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  };
  HWND composer = companion(500);
  HWND front = companion(700);
  SetActiveWindow(window_);
  {
    test::BoxAnswerer answer(IDOK);
    main_->ShowError(L"送信中です", composer);
    ASSERT_EQ(answer.Asked(), 1);
    EXPECT_EQ(answer.owners[0], composer);
    ExpectCentredOn(answer.rects[0], composer);
  }
  SetActiveWindow(front);
  {
    test::BoxAnswerer answer(IDOK);
    main_->ShowError(L"エラーの例");
    ASSERT_EQ(answer.Asked(), 1);
    EXPECT_EQ(answer.owners[0], front);
    ExpectCentredOn(answer.rects[0], front);
  }
  // Hidden behind the tray: the box still opens, over the window in front.
  ShowWindow(window_, SW_HIDE);
  {
    test::BoxAnswerer answer(IDOK);
    main_->ShowError(L"エラーの例");
    ASSERT_EQ(answer.Asked(), 1);
    EXPECT_EQ(answer.owners[0], front);
  }
  DestroyWindow(front);
  DestroyWindow(composer);
}

TEST_F(MainWindowInProcess, StorageFormCommandSwitchesTheStoreAndRecordsIt) {
  ShowWindow(window_, SW_SHOW);
  EXPECT_FALSE(Greyed(IDM_STORAGE_FORM));
  test::BoxAnswerer answer(IDNO, 100);
  // Refused while the cycle holds an error box open.
  Cycle& run = main_->CycleRuns()->Run();
  run.SetModalErrorOpen(true);
  Command(IDM_STORAGE_FORM);
  run.SetModalErrorOpen(false);
  // Cancel keeps the kind in use.
  answer.button = IDCANCEL;
  Command(IDM_STORAGE_FORM);
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 0);
  // Yes: the per-message store, copied, compared and recorded in the settings file.
  answer.button = IDYES;
  Command(IDM_STORAGE_FORM);
  ASSERT_EQ(answer.texts.size(), 4u);
  EXPECT_EQ(answer.texts[0], store_msg::kMigrateBusy);
  EXPECT_NE(answer.texts[1].find(L"現在の保存形式：.dat"), std::wstring::npos);
  EXPECT_EQ(answer.texts[3], store_msg::kMigrateDone);
  EXPECT_EQ(answer.captions.back(), L"Velmo Plus");
  EXPECT_EQ(CurrentStoreSettings().MaildirMode, 1);
  EXPECT_TRUE(IsWindowEnabled(window_));
  const std::wstring ini = test::ReadUtf16(folder_ + L"Velmo.ini");
  EXPECT_NE(ini.find(L"MaildirMode=1"), std::wstring::npos) << ini;
  EXPECT_NE(ini.find(L"MailboxStore=\"" + CurrentStoreSettings().MailboxStore), std::wstring::npos)
      << ini;
  test::TempFolder::RemoveTree(folder_ + L"Maildir\\");
}

}  // namespace
}  // namespace velmo
