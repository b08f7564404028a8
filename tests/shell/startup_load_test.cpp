// The start-up load in two halves: the settings first, then the mail on a worker while the
// main window builds its children. It must end as the one-piece load did, failures included.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <memory>
#include <string>

#include "config/config_test_util.h"
#include "config/options.h"
#include "config/settings.h"
#include "shell/app_lifecycle.h"
#include "shell/app_wiring.h"
#include "shell/main_window.h"
#include "store/paths.h"
#include "store/store_settings.h"
#include "ui/mail_list.h"

namespace velmo {
namespace {

constexpr int kWork = kFirstAccountIndex;  // two accounts: 仕事 and 個人
constexpr int kHome = kFirstAccountIndex + 1;

void AddItems(MailBox& box, int count, const std::wstring& tag) {
  for (int i = 0; i < count; ++i) {
    auto item = std::make_unique<MailItem>();
    item->Subject = tag + L" " + std::to_wstring(i);
    item->MessageId =
        L"<" + std::to_wstring(i) + L"." + std::to_wstring(box.Items.size()) + L"@example.jp>";
    item->Body = "Subject: x\r\n\r\nbody\r\n";
    box.Items.push_back(std::move(item));
  }
}

class StartupLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentOptions() = Options{};
    test::WriteUtf16(folder_.path() + L"Velmo.ini",
                     L"[GENERAL]\r\nMailBoxCnt=2\r\nShowTrayIcon=0\r\n"
                     L"[MAILBOX-0]\r\nName=\"仕事\"\r\nServer=\"localhost\"\r\n"
                     L"[MAILBOX-1]\r\nName=\"個人\"\r\nServer=\"localhost\"\r\n");
    BoxList boxes;
    ASSERT_TRUE(LoadAtStartup(nullptr, folder_.path(), boxes, user_.ui).ok);
    AddItems(*boxes.Box(kWork), 3, L"仕事");
    AddItems(*boxes.Box(kHome), 1, L"個人");
    AddItems(boxes.SaveBox(), 2, L"保存");
    ASSERT_TRUE(SaveAtExit(nullptr, boxes, {}).allSaved);
    homeFile_ = CurrentStoreSettings().DataFolder + BoxFileName(*boxes.Box(kHome), kHome);
    ASSERT_TRUE(test::FileExists(homeFile_));
  }
  void TearDown() override { WipeProtection(); }

  // Held open by another program that shares nothing: the file cannot be read.
  static HANDLE Hold(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  test::TempFolder folder_;
  test::ScriptedUser user_;  // answers what the protection would ask
  std::wstring homeFile_;
};

TEST_F(StartupLoadTest, MailReadWhileTheCallerWorksIsWholeAtFinish) {
  BoxList boxes;
  {
    StartupLoad load;
    const StartupResult settings = load.Begin(nullptr, folder_.path(), boxes, user_.ui);
    ASSERT_TRUE(settings.ok);
    const StartupResult all = load.Finish();
    ASSERT_TRUE(all.ok) << all.detail;
    EXPECT_TRUE(load.Finish().ok);  // asked again: the same answer, nothing read twice
  }
  ASSERT_EQ(boxes.Count(), kHome + 1);
  EXPECT_EQ(boxes.Box(kWork)->Items.size(), 3u);
  EXPECT_EQ(boxes.Box(kHome)->Items.size(), 1u);
  EXPECT_EQ(boxes.Box(kHome)->Items[0]->Subject, L"個人 0");
  EXPECT_EQ(boxes.SaveBox().Items.size(), 2u);
  EXPECT_TRUE(boxes.SaveBox().Name.has_value());
  // Nothing changed: the exit save finds every box as it was read.
  EXPECT_TRUE(SaveAtExit(nullptr, boxes, {}).allSaved);

  BoxList again;
  ASSERT_TRUE(LoadAtStartup(nullptr, folder_.path(), again, user_.ui).ok);
  EXPECT_EQ(again.Box(kWork)->Items.size(), 3u);
  EXPECT_EQ(again.SaveBox().Items.size(), 2u);
}

TEST_F(StartupLoadTest, MailThatCannotBeReadStopsTheStartWithTheStoresReason) {
  struct Case {
    const wchar_t* file;  // empty: the second account's box
    StartupStep step;
    std::wstring prefix;
  };
  const Case cases[] = {
      {L"", StartupStep::kSettings, L"an account box cannot be loaded: "},
      {L"SendBox.dat", StartupStep::kFixedBoxes,
       L"the save box, the send box or the address list cannot be loaded: "},
      {L"Address.lst", StartupStep::kFixedBoxes,
       L"the save box, the send box or the address list cannot be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring path = *c.file ? CurrentStoreSettings().DataFolder + c.file : homeFile_;
    HANDLE held = Hold(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    BoxList boxes;
    StartupLoad load;
    ASSERT_TRUE(load.Begin(nullptr, folder_.path(), boxes, user_.ui).ok);
    const StartupResult result = load.Finish();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failed, c.step);
    // The reason is the store's own, which the worker thread noted.
    EXPECT_EQ(result.detail.rfind(c.prefix, 0), 0u) << result.detail;
    EXPECT_GT(result.detail.size(), c.prefix.size()) << result.detail;
    // A start that failed can write no settings (and so no box).
    ProgramSettingsPeers peers;
    EXPECT_FALSE(SaveSettings(nullptr, boxes, false, peers));
    CloseHandle(held);
  }
}

// The POP3 position recorded at exit describes the account's mail on disk. An exit whose box
// cannot be written records the position of the box it leaves behind, so that the next check
// fetches the messages the box lost; a box that merely lost rows (removed from the list, the
// messages still on the server) keeps its position, so that nothing comes again.
TEST_F(StartupLoadTest, ThePositionRecordedAtExitIsThatOfTheBoxOnDisk) {
  const std::wstring workFile = [&] {
    BoxList boxes;
    EXPECT_TRUE(LoadAtStartup(nullptr, folder_.path(), boxes, user_.ui).ok);
    MailBox& work = *boxes.Box(kWork);
    for (int i = 0; i < 3; ++i) work.Items[i]->No = i + 1;
    work.LastNo = 3;
    work.LastMessageId = "<2.2@example.jp>";
    EXPECT_TRUE(SaveAtExit(nullptr, boxes, {}).allSaved);
    WipeProtection();
    return CurrentStoreSettings().DataFolder + BoxFileName(work, kWork);
  }();
  auto reload = [&](BoxList& boxes) {
    WipeProtection();
    ASSERT_TRUE(LoadAtStartup(nullptr, folder_.path(), boxes, user_.ui).ok);
  };
  {
    BoxList boxes;
    reload(boxes);
    MailBox& work = *boxes.Box(kWork);
    AddItems(work, 2, L"新着");
    work.Items[3]->No = 4;
    work.Items[4]->No = 5;
    work.LastNo = 5;
    work.LastMessageId = "<1.4@example.jp>";
    // Open for reading elsewhere: it can be read but not replaced.
    HANDLE held = CreateFileW(workFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SaveAtExit(nullptr, boxes, {}).allSaved);
    CloseHandle(held);
  }
  {
    BoxList boxes;
    reload(boxes);
    const MailBox& work = *boxes.Box(kWork);
    EXPECT_EQ(work.Items.size(), 3u);
    EXPECT_EQ(work.LastNo, 3);
    EXPECT_EQ(work.LastMessageId, "<2.2@example.jp>");
    // The newest row goes from the list only.
    MailBox& changed = *boxes.Box(kWork);
    FreeItems(&changed.Items[2], 1);
    changed.Items.pop_back();
    EXPECT_TRUE(SaveAtExit(nullptr, boxes, {}).allSaved);
  }
  BoxList boxes;
  reload(boxes);
  EXPECT_EQ(boxes.Box(kWork)->Items.size(), 2u);
  EXPECT_EQ(boxes.Box(kWork)->LastNo, 3);
}

TEST_F(StartupLoadTest, SettingsThatFailReadNoMail) {
  test::WriteUtf16(folder_.path() + L"Velmo.ini",
                   L"[GENERAL]\r\nMailBoxCnt=1\r\n[MAILBOX-0]\r\nName=a\r\nPass=\"!D1:AAAA\"\r\n");
  BoxList boxes;
  StartupLoad load;
  const StartupResult settings = load.Begin(nullptr, folder_.path(), boxes, user_.ui);
  EXPECT_FALSE(settings.ok);
  EXPECT_EQ(settings.failed, StartupStep::kSettings);
  const StartupResult all = load.Finish();
  EXPECT_FALSE(all.ok);
  EXPECT_EQ(all.detail, settings.detail);
  ASSERT_GT(boxes.Count(), kSaveBoxIndex);
  EXPECT_TRUE(boxes.SaveBox().Items.empty());
}

// The main window made on this folder: its first fill happens before the window is shown,
// and the row it chose must be in view once it is.
TEST_F(StartupLoadTest, TheRowChosenAtStartIsInViewWhenTheWindowIsShown) {
  {
    BoxList boxes;
    ASSERT_TRUE(LoadAtStartup(nullptr, folder_.path(), boxes, user_.ui).ok);
    AddItems(*boxes.Box(kWork), 60, L"多数");  // more than the list shows at once
    ASSERT_TRUE(SaveAtExit(nullptr, boxes, {}).allSaved);
  }
  CurrentOptions() = Options{};
  CurrentOptions().ProgramFolder = folder_.path();
  MainWindow::RegisterWindowClass(GetModuleHandleW(nullptr));  // once per process
  HWND window = MainWindow::Create(GetModuleHandleW(nullptr), L"");
  ASSERT_NE(window, nullptr);
  MainWindow& main = *MainWindow::From(window);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MailList* list = main.List();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->RowCount(), 63);
  const int focused = list->FocusedRow();
  ASSERT_GE(focused, 0);
  HWND view = list->Window();
  RECT row{}, header{}, client{};
  ListView_GetItemRect(view, focused, &row, LVIR_BOUNDS);
  GetWindowRect(ListView_GetHeader(view), &header);
  GetClientRect(view, &client);
  EXPECT_GE(row.top, header.bottom - header.top)
      << "row " << focused << ", top row " << ListView_GetTopIndex(view);
  EXPECT_LE(row.bottom, client.bottom)
      << "row " << focused << ", top row " << ListView_GetTopIndex(view);
  main.Flags().Quitting = true;  // no exit save
  DestroyWindow(window);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace
}  // namespace velmo
