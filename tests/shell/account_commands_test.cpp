// The account commands around the sheet in the main window: an IMAP account that shows
// another folder goes back to its configured folder before the sheet opens (its shown folder
// saved first), a composer holding an item refuses that with the warning, and a configured
// folder that is hidden gives way to INBOX when the sheet is confirmed.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>
#include <string>

#include "config/options.h"
#include "imap/imap_identity.h"
#include "res/resource_ids.h"
#include "shell/main_window.h"
#include "store/paths.h"
#include "support/main_window_start.h"
#include "support/message_boxes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

// What the next dialog of the thread gets: the sheet's or a message box's handler.
std::function<void(HWND dialog, const std::wstring& title)>* g_handle = nullptr;

void CALLBACK HandleDialogs(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = test::FindThreadDialog();
  if (!dialog) return;
  wchar_t title[128] = {};
  GetWindowTextW(dialog, title, 128);
  if (g_handle) (*g_handle)(dialog, title);
}

// Runs `run` while a timer hands the thread's dialogs to `handle`.
template <typename Run>
auto RunWithDialogs(std::function<void(HWND, const std::wstring&)>& handle, Run run) {
  g_handle = &handle;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, HandleDialogs);
  auto result = run();
  KillTimer(nullptr, timer);
  g_handle = nullptr;
  return result;
}

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path();
    CurrentOptions() = Options{};
    CurrentOptions().ProgramFolder = folder_;
    MainWindow::RegisterWindowClass(GetModuleHandleW(nullptr));
    // The first start's sheet is cancelled; its account stays.
    std::function<void(HWND, const std::wstring&)> cancel = [](HWND dialog, const std::wstring&) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    };
    window_ =
        RunWithDialogs(cancel, [&] { return MainWindow::Create(GetModuleHandleW(nullptr), L""); });
    ASSERT_NE(window_, nullptr);
    main_ = MainWindow::From(window_);
    account_ = main_->Boxes().Box(2);
    ASSERT_NE(account_, nullptr);
    // An IMAP account showing the folder "Work", with one message there.
    account_->Name = L"imap";
    account_->ReceiveProtocol = 1;
    account_->Server = L"imap.example.jp";
    account_->Port = 993;
    account_->User = L"taro";
    account_->ImapFolder = L"INBOX";
    account_->ReceiveCacheId = L"00112233445566778899aabbccddeeff";
    account_->CurrentFolder = L"Work";
    ASSERT_TRUE(ImapFolderKeyForShown(*account_, account_->FolderKey));
    auto item = std::make_unique<MailItem>();
    item->Subject = L"仕事のメール";
    item->Uidl = L"work-1";
    account_->Items.push_back(std::move(item));
    workFile_ = BoxFileName(*account_, 2);
  }
  void TearDown() override { test::DestroyMainWindow(window_); }

  // The settings command with the dialogs it opens handled; the titles seen, in order.
  std::wstring OpenSettings(std::function<void(HWND, const std::wstring&)> handle) {
    std::wstring seen;
    std::function<void(HWND, const std::wstring&)> record = [&](HWND dialog,
                                                                const std::wstring& title) {
      seen += title + L"|";
      handle(dialog, title);
    };
    RunWithDialogs(record, [&] {
      main_->ExecuteCommand(IDM_ACCOUNT_SETTINGS, 0, nullptr, 0);
      return 0;
    });
    return seen;
  }
  bool Exists(const std::wstring& name) {
    return GetFileAttributesW((folder_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  test::TempFolder home_;
  std::wstring folder_, workFile_;
  HWND window_ = nullptr;
  MainWindow* main_ = nullptr;
  MailBox* account_ = nullptr;
};

TEST_F(AccountCommands, SheetOpensOnTheConfiguredFolderAfterSavingTheShownOne) {
  std::wstring shownWhileOpen = L"?";
  size_t itemsWhileOpen = 99;
  const std::wstring seen = OpenSettings([&](HWND dialog, const std::wstring&) {
    shownWhileOpen = ShownImapFolder(*account_);
    itemsWhileOpen = account_->Items.size();
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(seen, L"アカウント設定|");
  EXPECT_EQ(shownWhileOpen, L"INBOX");
  EXPECT_EQ(itemsWhileOpen, 0u);  // INBOX has no cache yet
  EXPECT_TRUE(account_->CurrentFolder.empty());
  EXPECT_TRUE(Exists(workFile_)) << "the left folder's mail is kept in its own file";
}

TEST_F(AccountCommands, ComposerHoldingAnItemRefusesTheSwitchAndTheSheet) {
  account_->Items[0]->EditWindow = window_;  // stands for a composer
  std::wstring boxText;
  const std::wstring seen = OpenSettings([&](HWND dialog, const std::wstring&) {
    boxText.resize(512);
    boxText.resize(static_cast<size_t>(
        GetDlgItemTextW(dialog, 0xFFFF, boxText.data(), static_cast<int>(boxText.size()))));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  account_->Items[0]->EditWindow = nullptr;
  EXPECT_EQ(seen, L"Velmo Plus|");  // the warning only, no sheet
  EXPECT_NE(boxText.find(L"IMAPフォルダーを切り替えられませんでした。"), std::wstring::npos);
  EXPECT_EQ(account_->CurrentFolder, L"Work");
  EXPECT_EQ(account_->Items.size(), 1u);
}

TEST_F(AccountCommands, ConfirmedHiddenFolderGivesWayToInbox) {
  account_->ImapHiddenFolders = L"7:Archive;";
  const std::wstring seen = OpenSettings([&](HWND dialog, const std::wstring& title) {
    if (title != L"アカウント設定") return;
    HWND receive = reinterpret_cast<HWND>(SendMessageW(dialog, PSM_INDEXTOHWND, 0, 0));
    SetDlgItemTextW(receive, 4701, L"Archive");  // the IMAP folder field
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(seen, L"アカウント設定|");
  EXPECT_EQ(account_->ImapFolder, L"Archive");
  EXPECT_EQ(ShownImapFolder(*account_), L"INBOX");
  EXPECT_EQ(main_->State().SelectedBox, 2);
}

}  // namespace
}  // namespace velmo
