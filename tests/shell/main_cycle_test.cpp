// The main window running the receive and send cycle on fake sessions: its commands reach
// the cycle, the list follows the session's additions and removals, and the command states
// follow the run.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "config/options.h"
#include "res/resource_ids.h"
#include "shell/cycle_fakes.h"
#include "shell/main_cycle.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"
#include "store/data_file.h"
#include "store/paths.h"
#include "support/guarded_heap.h"
#include "support/main_window_start.h"
#include "support/message_boxes.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using test::AddItem;
using test::FakeSessions;
using Trace = std::vector<std::string>;

// A first start opens the account sheet; these tests cancel it.
class MainCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetOptions(folder_);
    window_ = test::CreateFirstStartMainWindow(GetModuleHandleW(nullptr));
    ASSERT_NE(window_, nullptr);
    main_ = MainWindow::From(window_);
    // The first start made one empty account; it gets a name and a stored password.
    MailBox& account = *main_->Boxes().Box(kFirstAccountIndex);
    account.Name = std::wstring(L"a");
    test::SetSecret(account.Pass, L"secret");
    auto sessions = std::make_unique<FakeSessions>(trace_);
    sessions->boxes = &main_->Boxes();
    sessions->changes = &main_->Changes();
    fake_ = sessions.get();
    main_->UseCycleSessions(std::move(sessions));
    main_->ShowBoxAt(kFirstAccountIndex);
  }
  void TearDown() override { test::DestroyMainWindow(window_); }

  bool Greyed(int id) {
    return (GetMenuState(GetMenu(window_), static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED) != 0;
  }
  void Command(int id) { main_->ExecuteCommand(id, 0, nullptr, 0); }
  // The session ends as the message loop would deliver it.
  void EndSession() {
    ASSERT_TRUE(fake_->DeliverPending());
    main_->RefreshCommandStates();
  }
  MailBox& Account() { return *main_->Boxes().Box(kFirstAccountIndex); }
  int Rows() { return main_->List()->RowCount(); }
  int ControlRows() {
    return static_cast<int>(SendMessageW(main_->Children().MailList, LVM_GETITEMCOUNT, 0, 0));
  }

  test::TempFolder temp_{L"velmo-cycle"};
  const std::wstring& folder_ = temp_.path();
  HWND window_ = nullptr;
  MainWindow* main_ = nullptr;
  Trace trace_;
  FakeSessions* fake_ = nullptr;
};

TEST_F(MainCycleTest, CheckBringsNewMailIntoTheListAndFreesTheCommands) {
  fake_->receive[kFirstAccountIndex].newMail = 2;
  EXPECT_FALSE(Greyed(IDM_CHECK));
  Command(IDM_CHECK);
  EXPECT_EQ(trace_, (Trace{"recv a"}));
  // The session runs: the first row came at once, the next with the window's tick, and
  // only Stop is offered.
  EXPECT_EQ(Rows(), 1);
  SendMessageW(window_, WM_TIMER, kTimerReceiveTick, 0);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ControlRows(), 2);
  EXPECT_TRUE(Greyed(IDM_CHECK));
  EXPECT_TRUE(Greyed(IDM_CYCLIC_CHECK));
  EXPECT_FALSE(Greyed(IDM_STOP));
  EndSession();
  EXPECT_EQ(trace_, (Trace{"recv a", "end"}));
  EXPECT_FALSE(main_->CycleRuns()->Run().Busy());
  EXPECT_FALSE(Greyed(IDM_CHECK));
  EXPECT_TRUE(Greyed(IDM_STOP));
  EXPECT_EQ(Rows(), 2);
}

// A fast server's messages reach the list per tick, yet as if one by one: the first new row
// selected and scrolled into view, and one line further per message with RecvScroll 1.
TEST_F(MainCycleTest, ReceivedRowsArrivePerTickWithTheFirstSelectedAndScrolled) {
  struct Row {
    int recvScroll;
    bool atBottom;  // scrolled to the end rather than just showing the first new row
  };
  for (const Row& row : {Row{0, false}, Row{1, true}}) {
    SCOPED_TRACE(row.recvScroll);
    CurrentOptions().RecvScroll = row.recvScroll;
    MoveWindow(window_, 0, 0, 800, 600, FALSE);
    const int old = 40, fresh = 40;
    for (int i = Account().ItemCount(); i < old; ++i) AddItem(Account(), 0);
    main_->ShowBoxAt(kFirstAccountIndex);
    MailList& list = *main_->List();
    list.SelectOnly(3, true);
    const int page = ListView_GetCountPerPage(list.Window());
    ASSERT_GT(page, 1);
    ASSERT_LT(page, old);
    fake_->receive[kFirstAccountIndex].newMail = fresh;
    Command(IDM_CHECK);
    SendMessageW(window_, WM_TIMER, kTimerReceiveTick, 0);
    ASSERT_EQ(Rows(), old + fresh);
    EXPECT_EQ(list.SelectedRows(), std::vector<int>{old});
    EXPECT_EQ(list.FocusedRow(), old);
    const int top = ListView_GetTopIndex(list.Window());
    EXPECT_EQ(top, row.atBottom ? old + fresh - page : old + 1 - page);
    EndSession();
    // The next round starts from an empty account.
    std::vector<const MailItem*> all;
    for (const ItemPtr& item : Account().Items) all.push_back(item.get());
    main_->Changes().Remove(Account(), all);
  }
}

// Items freed while rows wait for the tick, a listed one and a waiting one: the list stays
// in step with the box and no row points at a freed item.
TEST_F(MainCycleTest, ItemsFreedBeforeTheTickLeaveNoRowBehind) {
  fake_->receive[kFirstAccountIndex].newMail = 4;
  Command(IDM_CHECK);
  ASSERT_EQ(Rows(), 1);
  const MailItem* listed = Account().ItemAt(0);
  const MailItem* waiting = Account().ItemAt(2);
  main_->Changes().Remove(Account(), {listed, waiting});
  SendMessageW(window_, WM_TIMER, kTimerReceiveTick, 0);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ControlRows(), 2);
  for (const MailItem* gone : {listed, waiting}) EXPECT_LT(main_->List()->FindRowOfItem(gone), 0);
  EndSession();
  EXPECT_EQ(Rows(), 2);
}

TEST_F(MainCycleTest, EachCycleCommandStartsItsRun) {
  struct Row {
    int command;
    std::string firstSession;
  };
  for (const Row& row : {Row{IDM_CHECK, "recv a"}, Row{IDM_CYCLIC_CHECK, "recv a"},
                         Row{IDM_EXECUTE, "exec a"}, Row{IDM_CYCLIC_EXECUTE, "exec a"}}) {
    trace_.clear();
    AddItem(Account(), kItemReceiveMark);
    main_->ShowBoxAt(kFirstAccountIndex);
    Command(row.command);
    ASSERT_FALSE(trace_.empty()) << row.command;
    EXPECT_EQ(trace_.front(), row.firstSession) << row.command;
    for (int guard = 0; guard < 20 && main_->CycleRuns()->Run().Busy(); ++guard) {
      EndSession();
      // A cyclic run steps on its timer: one tick starts the next step.
      for (int timer : {kCheckCycleTimer, kExecuteCycleTimer, kSendCycleTimer})
        if (!main_->CycleRuns()->Run().Busy()) SendMessageW(window_, WM_TIMER, timer, 0);
    }
    EXPECT_FALSE(main_->CycleRuns()->Run().Busy()) << row.command;
    EXPECT_FALSE(main_->RunState().CycleActive) << row.command;
    EXPECT_TRUE(Greyed(IDM_STOP)) << row.command;
  }
}

TEST_F(MainCycleTest, RowsOfDeletedMessagesLeaveTheList) {
  AddItem(Account(), kItemNone);
  AddItem(Account(), kItemDeleteMark);
  AddItem(Account(), kItemNone);
  main_->ShowBoxAt(kFirstAccountIndex);
  ASSERT_EQ(Rows(), 3);
  {
    test::BoxAnswerer yes(IDYES);
    Command(IDM_EXECUTE);
    EXPECT_EQ(yes.Asked(), 1);  // the delete question was asked and answered
  }
  EXPECT_EQ(trace_, (Trace{"exec a"}));
  // The freed item's row is gone before anything could draw it; the others stay.
  EXPECT_EQ(ControlRows(), 2);
  EndSession();
  EXPECT_EQ(Account().ItemCount(), 2);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ControlRows(), 2);
  for (int row = 0; row < Rows(); ++row)
    EXPECT_NE(main_->List()->ItemOfRow(row)->Mark, kItemDeleteMark);
}

// The list, the viewer and the preview hold the shown account by identity: after the account
// moved below another, a check adds its rows and an execution's deletions leave every holder
// before the items are freed (the guarded heap faults on any later read).
TEST_F(MainCycleTest, AMovedAccountKeepsItsListThroughCheckAndExecute) {
  test::GuardedHeap heap;
  BoxList& boxes = main_->Boxes();
  const int second = AddAccount(boxes, true);
  ASSERT_EQ(second, kFirstAccountIndex + 1);
  boxes.Box(second)->Name = std::wstring(L"b");
  test::SetSecret(boxes.Box(second)->Pass, L"secret");
  MailBox& a = Account();
  for (int mark : {kItemNone, kItemNone, kItemNone}) {
    MailItem* item = AddItem(a, mark);
    item->Body = std::string("body\r\n");
    item->Download = 1;
  }
  main_->ShowBoxAt(kFirstAccountIndex);
  Command(IDM_ACCOUNT_DOWN);
  ASSERT_EQ(boxes.Box(second), &a);
  ASSERT_EQ(main_->List()->ShownBox(), second);

  fake_->receive[second].newMail = 2;
  Command(IDM_CHECK);
  while (main_->CycleRuns()->Run().Busy()) EndSession();
  ASSERT_EQ(a.ItemCount(), 5);
  EXPECT_EQ(Rows(), 5);
  EXPECT_EQ(ControlRows(), 5);

  // Two delete marks, one of them open in the viewer and the preview.
  MailItem* viewed = a.ItemAt(1);
  viewed->Mark = a.ItemAt(3)->Mark = kItemDeleteMark;
  main_->List()->SelectOnly(main_->List()->FindRowOfItem(viewed));
  OpenViewerFor(*main_, second, *viewed);
  ASSERT_EQ(ViewerShownItem(), viewed);
  RefreshPreviewPane(*main_);
  const size_t freedBefore = test::GuardedHeap::FreedBlocks();
  {
    test::BoxAnswerer yes(IDYES);
    Command(IDM_EXECUTE);
  }
  // The session freed the two items and still runs: what the list draws now is read from
  // the items its rows point at.
  EXPECT_EQ(ControlRows(), 3);
  for (int row = 0; row < ControlRows(); ++row) {
    wchar_t text[64] = {};
    LVITEMW cell{};
    cell.pszText = text;
    cell.cchTextMax = 64;
    SendMessageW(main_->Children().MailList, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
  }
  while (main_->CycleRuns()->Run().Busy()) EndSession();
  EXPECT_GT(test::GuardedHeap::FreedBlocks(), freedBefore);
  EXPECT_EQ(a.ItemCount(), 3);
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(ViewerWindowHandle(), nullptr);
  // Every row is drawn again from the items that are left.
  RedrawWindow(main_->Children().MailList, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RefreshPreviewPane(*main_);
  for (int row = 0; row < Rows(); ++row)
    EXPECT_NE(main_->List()->ItemOfRow(row)->Mark, kItemDeleteMark);
}

// While the shell's error box is open, the cycle's timers start nothing; the first tick after
// it closed does.
HWND g_tickTarget = nullptr;
size_t g_traceDuringBox = 0;
Trace* g_trace = nullptr;

void CALLBACK TickThenClose(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = test::FindMessageBox();
  if (!box) return;
  for (int i = 0; i < 3; ++i) SendMessageW(g_tickTarget, WM_TIMER, kCheckCycleTimer, 0);
  g_traceDuringBox = g_trace->size();
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(MainCycleTest, NoCyclicStepStartsBehindTheErrorBox) {
  const int second = AddAccount(main_->Boxes(), true);
  main_->Boxes().Box(second)->Name = std::wstring(L"b");
  test::SetSecret(main_->Boxes().Box(second)->Pass, L"secret");
  Command(IDM_CYCLIC_CHECK);
  EndSession();
  const Trace before = trace_;
  ASSERT_EQ(before.front(), "recv a");
  g_tickTarget = window_;
  g_trace = &trace_;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, TickThenClose);
  main_->ShowError(L"error");
  KillTimer(nullptr, timer);
  EXPECT_EQ(g_traceDuringBox, before.size());
  SendMessageW(window_, WM_TIMER, kCheckCycleTimer, 0);
  ASSERT_EQ(trace_.size(), before.size() + 1);
  EXPECT_EQ(trace_.back(), "recv b");
}

TEST_F(MainCycleTest, StopEndsTheRunningCheck) {
  fake_->receive[kFirstAccountIndex].hang = true;
  Command(IDM_CHECK);
  EXPECT_FALSE(Greyed(IDM_STOP));
  Command(IDM_STOP);
  EndSession();
  EXPECT_EQ(trace_, (Trace{"recv a", "stop", "end"}));
  EXPECT_FALSE(main_->CycleRuns()->Run().Busy());
  EXPECT_TRUE(Greyed(IDM_STOP));
  EXPECT_FALSE(Greyed(IDM_CHECK));
}

// An IMAP account as the cycle accepts it.
void MakeImap(MailBox& box) {
  box.ReceiveProtocol = 1;
  box.PopSSL = 1;
  box.PopSSLType = 0;
  box.PopSSLVerify = 1;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The IMAP session's changes on the window's road reach the list as they happen: new rows,
// rows of deleted messages gone before the items are freed, fetched items redrawn in place.
TEST_F(MainCycleTest, ImapSessionsKeepTheListInStep) {
  MakeImap(Account());
  fake_->receive[kFirstAccountIndex].newMail = 3;
  Command(IDM_CHECK);
  EXPECT_EQ(trace_, (Trace{"imap recv a"}));
  SendMessageW(window_, WM_TIMER, kTimerReceiveTick, 0);
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(ControlRows(), 3);
  EndSession();
  MailItem* fetched = Account().ItemAt(0);
  fetched->Mark = kItemReceiveMark;
  Account().ItemAt(1)->Mark = kItemDeleteMark;
  fake_->receive[kFirstAccountIndex].newMail = 0;
  fake_->receive[kFirstAccountIndex].hang = true;
  {
    test::BoxAnswerer yes(IDYES);
    Command(IDM_EXECUTE);
    EXPECT_EQ(yes.Asked(), 1);
  }
  // Still running: the deleted item's row left before it was freed, the rest stayed.
  EXPECT_EQ(ControlRows(), 2);
  EXPECT_EQ(fetched->ImapHeadersOnly, 0);
  Command(IDM_STOP);
  EndSession();
  EXPECT_EQ(Account().ItemCount(), 2);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ControlRows(), 2);
  EXPECT_GE(main_->List()->FindRowOfItem(fetched), 0);
}

// An on-demand fetch tells its requester how it went with the message of its follow-up.
TEST_F(MainCycleTest, FetchedBodiesReachTheirFollowUp) {
  MakeImap(Account());
  struct Row {
    FetchFollowUp followUp;
    bool ok;
    UINT message;  // 0: none
  };
  const Row rows[] = {
      {FetchFollowUp::kOpenViewer, true, WM_FETCH_DONE_VIEWER},
      {FetchFollowUp::kOpenViewer, false, WM_FETCH_FAILED_VIEWER},
      {FetchFollowUp::kBrowser, true, WM_FETCH_DONE_BROWSER},
      {FetchFollowUp::kBrowser, false, 0},
      {FetchFollowUp::kHtmlView, true, WM_FETCH_DONE_HTMLVIEW},
      {FetchFollowUp::kAttachments, false, WM_FETCH_FAILED_ATTACH},
      {FetchFollowUp::kNone, true, 0},
  };
  for (const Row& row : rows) {
    MailItem* item = AddItem(Account(), kItemNone);
    item->ImapHeadersOnly = 1;
    // A fetch that fails here is stopped: an error box would take the posted message.
    fake_->receive[kFirstAccountIndex].hang = !row.ok;
    ASSERT_TRUE(RequestItemBodyFor(*main_, kFirstAccountIndex, item, row.followUp, false, true, 7));
    EXPECT_TRUE(fake_->lastImap->singleAllowsPartial);
    if (!row.ok) Command(IDM_STOP);
    EndSession();
    EXPECT_FALSE(main_->State().Fetch);
    for (UINT message : {WM_FETCH_DONE_VIEWER, WM_FETCH_FAILED_VIEWER, WM_FETCH_DONE_BROWSER,
                         WM_FETCH_DONE_HTMLVIEW, WM_FETCH_FAILED_HTMLVIEW, WM_FETCH_DONE_ATTACH,
                         WM_FETCH_FAILED_ATTACH}) {
      MSG msg;
      const bool posted = PeekMessageW(&msg, window_, message, message, PM_REMOVE) != FALSE;
      EXPECT_EQ(posted, message == row.message) << static_cast<int>(row.followUp) << " " << message;
      if (!posted) continue;
      EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(item));
      const bool byGeneration =
          message == WM_FETCH_DONE_HTMLVIEW || message == WM_FETCH_FAILED_HTMLVIEW ||
          message == WM_FETCH_DONE_ATTACH || message == WM_FETCH_FAILED_ATTACH;
      EXPECT_EQ(msg.wParam, byGeneration ? 7u : static_cast<WPARAM>(kFirstAccountIndex));
    }
  }
}

// 40019 on an IMAP account keeps the cache in a backup, starts an empty one under a new
// identifier and checks the account again; with an item in a composer nothing changes.
TEST_F(MainCycleTest, RebuildingAnImapListKeepsABackup) {
  MakeImap(Account());
  Account().ReceiveCacheId = L"00112233445566778899aabbccddeeff";
  AddItem(Account(), kItemNone);
  AddItem(Account(), kItemNone);
  main_->ShowBoxAt(kFirstAccountIndex);
  ASSERT_EQ(Rows(), 2);
  EXPECT_FALSE(Greyed(IDM_RESET_POSITION));

  Account().ItemAt(1)->EditWindow = reinterpret_cast<HWND>(1);
  {
    test::BoxAnswerer close(IDOK);
    Command(IDM_RESET_POSITION);
    ASSERT_EQ(close.texts.size(), 1u);
    EXPECT_NE(close.texts[0].find(L"取り直しを開始できませんでした。"), std::wstring::npos);
  }
  EXPECT_EQ(Account().ReceiveCacheId, L"00112233445566778899aabbccddeeff");
  EXPECT_EQ(Account().ItemCount(), 2);
  Account().ItemAt(1)->EditWindow = nullptr;

  test::BoxAnswerer close(IDOK);
  Command(IDM_RESET_POSITION);
  const std::wstring id = Account().ReceiveCacheId;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_NE(id, L"00112233445566778899aabbccddeeff");
  EXPECT_EQ(id.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  const std::wstring backup = L"IMAP-before-rebuild-" + id + L".dat";
  ASSERT_EQ(close.texts.size(), 1u);
  EXPECT_EQ(close.texts[0], L"元の保存データを退避しました。\r\n" + folder_ + backup +
                                L"\r\n\r\nサーバーから一覧を取り直します。");
  MailBox saved;
  ASSERT_TRUE(LoadDataFileAt(folder_, backup, saved));
  EXPECT_EQ(saved.ItemCount(), 2);
  EXPECT_TRUE(FileExists(folder_ + BoxFileName(Account(), kFirstAccountIndex)));
  EXPECT_EQ(Account().ItemCount(), 0);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Account().MailCnt, 0);
  // The check follows from the message loop.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(trace_, (Trace{"imap recv a"}));
}

}  // namespace
}  // namespace velmo
