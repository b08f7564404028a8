// The push folder check in the main window on fake sessions: a reported folder the account
// does not show is checked into that folder's cache while the account's list stays, the
// tree's mark and the balloon follow, and the finish step stores nothing into a box whose
// account, cache, folder key or shown folder changed meanwhile.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/options.h"
#include "imap/imap_folders.h"
#include "imap/imap_identity.h"
#include "shell/cycle_fakes.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/new_mail_prompt.h"
#include "shell/push_folder_check.h"
#include "shell/shell_messages.h"
#include "shell/window_seams.h"
#include "store/box_file.h"
#include "store/paths.h"

namespace velmo {
namespace {

using test::FakeSessions;
using Trace = std::vector<std::string>;

constexpr int kAccount = kFirstAccountIndex;
const std::wstring kWork = L"仕事";

BOOL CALLBACK CancelSheet(HWND window, LPARAM) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (lstrcmpW(title, L"アカウント設定") != 0 || !IsWindowVisible(window)) return TRUE;
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return FALSE;
}

void CALLBACK CancelAccountSheet(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CancelSheet, 0);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class PushFolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ =
        std::wstring(temp) + L"velmo-pushfolder-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    CurrentOptions() = Options{};
    CurrentOptions().ProgramFolder = folder_;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    MainWindow::RegisterWindowClass(instance);
    ASSERT_NE(CreateNewMailPrompt(instance), nullptr);
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, CancelAccountSheet);
    window_ = MainWindow::Create(instance, L"");
    KillTimer(nullptr, timer);
    ASSERT_NE(window_, nullptr);
    AttachNewMailPrompt(window_);
    main_ = MainWindow::From(window_);
    // The tests start the checks themselves; the tick would also take the push icon away.
    KillTimer(window_, kTimerPush);
    Options& options = CurrentOptions();
    options.DataFolder = folder_;
    CurrentStoreSettings().DataFolder = folder_;
    CurrentStoreSettings().MaildirMode = 0;
    options.ShowNewMailMessgae = 1;
    options.NewMailSound = 0;
    options.ShowTrayIcon = 0;  // the balloon comes from the push icon then
    MailBox& account = Account();
    account.Name = std::wstring(L"会社");
    account.ReceiveProtocol = 1;
    account.PopSSL = 1;
    account.PopSSLType = 0;
    account.PopSSLVerify = 1;
    account.Server = std::wstring(L"imap.example");
    account.Port = 993;
    account.User = std::wstring(L"user");
    account.ReceiveCacheId = L"0123456789abcdef0123456789abcdef";
    account.ImapNotifyFolders = FormatFolderList({L"INBOX", kWork});
    test::SetSecret(account.Pass, L"secret");
    auto sessions = std::make_unique<FakeSessions>(trace_);
    sessions->boxes = &main_->Boxes();
    fake_ = sessions.get();
    main_->UseCycleSessions(std::move(sessions));
    main_->ShowBoxAt(kAccount);
  }
  void TearDown() override {
    AttachNewMailPrompt(nullptr);
    if (HWND prompt = NewMailPromptWindow()) DestroyWindow(prompt);
    if (window_ && IsWindow(window_)) {
      main_->Flags().Quitting = true;
      DestroyWindow(window_);
    }
    Pump();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do DeleteFileW((folder_ + found.cFileName).c_str());
      while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder_.c_str());
  }

  MailBox& Account() { return *main_->Boxes().Box(kAccount); }
  ShellState& State() { return main_->State(); }

  // A record of the account naming the folder, as the folder's cache file is named.
  MailBox FolderRecord(const std::wstring& folder) {
    MailBox box;
    static_cast<MailBoxRecord&>(box) = Account();
    box.CurrentFolder = folder == ConfiguredImapFolder(Account()) ? std::wstring() : folder;
    EXPECT_TRUE(ImapFolderKeyForShown(box, box.FolderKey));
    return box;
  }
  int CachedCount(const std::wstring& folder) {
    MailBox box = FolderRecord(folder);
    EXPECT_TRUE(LoadBox(BoxFileName(box, kAccount), box));
    return box.ItemCount();
  }
  void SeedCache(const std::wstring& folder, int items) {
    MailBox box = FolderRecord(folder);
    for (int i = 0; i < items; ++i) test::AddItem(box, kItemRead);
    ASSERT_TRUE(SaveBox(BoxFileName(box, kAccount), box, kSaveBodies));
  }
  void FinishRun() {
    Cycle& run = main_->CycleRuns()->Run();
    for (int guard = 0; guard < 20 && run.Busy(); ++guard) fake_->DeliverPending();
    MirrorCycleState(*main_);
    Pump();
  }
  // A session that waits until EndHungSession.
  void EndHungSession() {
    SessionEnd end;
    end.ok = true;
    fake_->pending = end;
    FinishRun();
  }

  std::wstring folder_;
  HWND window_ = nullptr;
  MainWindow* main_ = nullptr;
  FakeSessions* fake_ = nullptr;
  Trace trace_;
};

TEST_F(PushFolderCheckTest, AnotherFolderIsCheckedIntoItsCacheBesideTheShownList) {
  SeedCache(kWork, 2);
  test::AddItem(Account(), kItemRead);  // the shown INBOX list
  const MailItem* shownItem = Account().ItemAt(0);
  fake_->receive[kAccount].newMail = 1;
  ASSERT_TRUE(StartPushFolderCheck(*main_, kAccount, kWork));
  EXPECT_TRUE(State().CycleActive);
  EXPECT_EQ(State().PushFolderBox, kAccount);
  EXPECT_TRUE(State().PushFolderOther);
  ASSERT_NE(PushFolderTemp(), nullptr);
  ASSERT_EQ(PushFolderTemp()->ItemCount(), 3);  // its cache and the new message
  PushFolderTemp()->ItemAt(2)->New = 1;         // as the session marks what it stored
  FinishRun();
  EXPECT_EQ(trace_, (Trace{"imap recv 会社", "end"}));
  EXPECT_EQ(CachedCount(kWork), 3);
  ASSERT_EQ(Account().ItemCount(), 1);
  EXPECT_EQ(Account().ItemAt(0), shownItem);
  EXPECT_EQ(ShownImapFolder(Account()), L"INBOX");
  EXPECT_TRUE(CurrentImapCatalog().FolderMarked(Account(), kAccount, kWork));
  // The balloon (on the push icon, the main icon being off) and the prompt for no account.
  EXPECT_TRUE(State().PushIconShown);
  EXPECT_TRUE(State().PromptShowing);
  EXPECT_EQ(State().PromptTarget, -1);
  EXPECT_EQ(State().PushFolderBox, -1);
  EXPECT_TRUE(State().PushFolder.empty());
  EXPECT_EQ(PushFolderTemp(), nullptr);
  EXPECT_FALSE(State().CycleActive);
}

TEST_F(PushFolderCheckTest, ReportsThatCannotBeTakenUpStartNothing) {
  struct Row {
    const char* name;
    std::function<void(MailBox&)> arrange;
    std::wstring folder;
  };
  const Row rows[] = {
      {"password only typed at run time", [](MailBox& a) { a.Pass.Clear(); }, kWork},
      {"folder not listed", nullptr, L"Archive"},
      {"empty list: not even INBOX", [](MailBox& a) { a.ImapNotifyFolders.clear(); }, L"INBOX"},
      {"not IMAP", [](MailBox& a) { a.ReceiveProtocol = 0; }, kWork},
      {"folder name too long", nullptr, std::wstring(128, L'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MailBoxRecord saved = Account();
    if (row.arrange) row.arrange(Account());
    EXPECT_FALSE(StartPushFolderCheck(*main_, kAccount, row.folder));
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(State().PushFolderBox, -1);
    EXPECT_FALSE(State().CycleActive);
    static_cast<MailBoxRecord&>(Account()) = saved;
  }
}

// The session waits while something changes; the finish step then saves nothing.
TEST_F(PushFolderCheckTest, TheFinishStoresNothingIntoAChangedBox) {
  struct Row {
    const char* name;
    std::wstring folder;
    std::function<void(MailBox&, MainWindow&)> change;
  };
  const Row rows[] = {
      {"the shown folder was switched meanwhile", L"INBOX",
       [](MailBox& a, MainWindow&) { a.CurrentFolder = kWork; }},
      {"the cache id changed", kWork,
       [](MailBox& a, MainWindow&) { a.ReceiveCacheId = L"fedcba9876543210fedcba9876543210"; }},
      {"the server changed (another folder key)", kWork,
       [](MailBox& a, MainWindow&) { a.Server = std::wstring(L"other.example"); }},
      {"the account went", kWork, [](MailBox& a, MainWindow& m) { m.Changes().BoxGoing(a); }},
      {"nothing changed: saved", kWork, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MailBoxRecord saved = Account();
    SeedCache(row.folder, 1);
    fake_->receive[kAccount].newMail = 1;
    fake_->receive[kAccount].hang = true;
    ASSERT_TRUE(StartPushFolderCheck(*main_, kAccount, row.folder));
    if (row.change) row.change(Account(), *main_);
    EndHungSession();
    static_cast<MailBoxRecord&>(Account()) = saved;
    EXPECT_EQ(CachedCount(row.folder), row.change ? 1 : 2);
    EXPECT_EQ(State().PushFolderBox, -1);
    EXPECT_EQ(PushFolderTemp(), nullptr);
    EXPECT_FALSE(State().PromptShowing && row.change);
    FreeItems(Account().Items);
    trace_.clear();
  }
}

}  // namespace
}  // namespace velmo
