// New-mail notification in the main window: the prompt, the stars and the title after a run
// on fake sessions, the tray faces, every rule that resets the new-mail state, and the push
// balloon's icon.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/options.h"
#include "res/resource_ids.h"
#include "shell/cycle_fakes.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/new_mail_prompt.h"
#include "shell/push_ticks.h"
#include "shell/shell_messages.h"
#include "shell/tray.h"
#include "support/main_window_start.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using test::FakeSessions;
using Trace = std::vector<std::string>;

// Message boxes of the thread: their texts are kept and each is closed.
std::vector<std::wstring> g_boxTexts;

// Dialogs share the class name #32770, so the prompt is left out by its handle. Returning FALSE
// ends the search after one box.
BOOL CALLBACK CloseMessageBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window) || window == NewMailPromptWindow())
    return TRUE;
  wchar_t text[256] = {};
  // The text of a message box is a static control with the id 0xFFFF.
  GetDlgItemTextW(window, 0xFFFF, text, 256);
  g_boxTexts.push_back(text);
  // Posted messages are taken before timer messages, so the box is told to close before the next
  // tick could record its text again.
  PostMessageW(window, WM_COMMAND, IDOK, 0);
  return FALSE;
}

void CALLBACK CloseMessageBoxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CloseMessageBox, 0);
}

// EndMenu closes the menu of the calling thread. The call comes through the menu's own message
// loop, while the code that opened the menu still waits.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }

void Pump() {
  MSG msg;
  // Takes what is queued, including messages posted by the handlers themselves, and returns once
  // the queue is empty instead of waiting.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path();
    CurrentOptions() = Options{};
    CurrentOptions().ProgramFolder = folder_;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    prompt_ = CreateNewMailPrompt(instance);
    ASSERT_NE(prompt_, nullptr);
    window_ = test::CreateFirstStartMainWindow(instance);
    ASSERT_NE(window_, nullptr);
    AttachNewMailPrompt(window_);
    main_ = MainWindow::From(window_);
    // The first start loaded the settings' defaults; these tests fix what they rely on.
    Options& options = CurrentOptions();
    options.ShowNewMailMessgae = 1;
    options.ShowNoMailMessage = 0;
    options.NewMailSound = 0;
    options.ListGetLine = 0;
    options.ShowHeader = 0;
    options.ListDownload = 0;
    // Two accounts "a" and "b" with stored passwords; "a" is shown.
    BoxList& boxes = main_->Boxes();
    boxes.Box(kFirstAccountIndex)->Name = std::wstring(L"a");
    test::SetSecret(boxes.Box(kFirstAccountIndex)->Pass, L"secret");
    const int second = AddAccount(boxes, true);
    ASSERT_EQ(second, kFirstAccountIndex + 1);
    boxes.Box(second)->Name = std::wstring(L"b");
    boxes.Box(second)->Server = L"pop.example";
    test::SetSecret(boxes.Box(second)->Pass, L"secret");
    auto sessions = std::make_unique<FakeSessions>(trace_);
    sessions->boxes = &boxes;
    sessions->changes = &main_->Changes();
    fake_ = sessions.get();
    main_->UseCycleSessions(std::move(sessions));
    main_->ShowBoxAt(kFirstAccountIndex);
  }
  void TearDown() override {
    AttachNewMailPrompt(nullptr);
    if (HWND prompt = NewMailPromptWindow()) DestroyWindow(prompt);
    if (window_ && IsWindow(window_)) {
      main_->Flags().Quitting = true;
      DestroyWindow(window_);
    }
    Pump();
  }

  void Command(int id, LPARAM lParam = 0) { main_->ExecuteCommand(id, 0, nullptr, lParam); }
  // Runs the started run to its end as the message loop would: session ends and ticks.
  void FinishRun() {
    Cycle& run = main_->CycleRuns()->Run();
    for (int guard = 0; guard < 50 && (run.Busy() || main_->RunState().CycleActive); ++guard) {
      if (fake_->DeliverPending()) continue;
      // Every run here is a check: only its stepping timer ticks.
      if (!run.Busy()) SendMessageW(window_, WM_TIMER, kCheckCycleTimer, 0);
    }
    ASSERT_FALSE(run.Busy());
  }
  ShellState& State() { return main_->State(); }
  MailBox& Box(int index) { return *main_->Boxes().Box(index); }
  std::wstring Title() {
    wchar_t text[128] = {};
    GetWindowTextW(window_, text, 128);
    return text;
  }
  std::wstring ComboEntry(int index) {
    wchar_t text[128] = {};
    SendMessageW(main_->Children().AccountBox, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
  }
  bool PromptVisible() { return IsWindowVisible(prompt_) != FALSE; }
  // New mail has been announced: the state every reset rule starts from.
  void ArrangeNewMailState() {
    CurrentOptions().ShowTrayIcon = 1;
    State().NewMailIconShown = true;
    State().NewMailWhileHidden = true;
    main_->SetTrayIcon(TrayFace::kNewMail);
    ASSERT_EQ(main_->ShownTrayFace(), TrayFace::kNewMail);
  }

  test::TempFolder home_;
  std::wstring folder_;
  HWND window_ = nullptr;
  HWND prompt_ = nullptr;
  MainWindow* main_ = nullptr;
  Trace trace_;
  FakeSessions* fake_ = nullptr;
};

TEST_F(NotifyTest, CyclicCheckStarsTheOtherAccountAndThePromptJumpsToTheFirst) {
  CurrentOptions().ShowTrayIcon = 1;
  ShowWindow(window_, SW_HIDE);  // away in the tray: the prompt asks
  fake_->receive[kFirstAccountIndex].newMail = 2;
  // Together three new messages in two accounts, which separates counting messages from counting
  // accounts in the title check below.
  fake_->receive[kFirstAccountIndex + 1].newMail = 1;
  Command(IDM_CYCLIC_CHECK);
  FinishRun();
  EXPECT_EQ(trace_, (Trace{"recv a", "end", "recv b", "end"}));
  // The shown account is not starred; the other one is, in the drop-down and the title.
  EXPECT_EQ(Box(kFirstAccountIndex).Unread, 0);
  EXPECT_EQ(Box(kFirstAccountIndex + 1).Unread, 1);
  EXPECT_EQ(ComboEntry(kFirstAccountIndex), L"a");
  EXPECT_EQ(ComboEntry(kFirstAccountIndex + 1), L"b *");
  // The title counts starred accounts, not messages: a is shown and gets no star, so b alone makes
  // 1.
  EXPECT_EQ(Title(), L"Velmo Plus - [未読アカウント: 1]");
  EXPECT_TRUE(State().NewMailIconShown);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNewMail);
  // The prompt comes by a posted message: the run that found the mail is not held.
  EXPECT_FALSE(PromptVisible());
  Pump();
  EXPECT_TRUE(PromptVisible());
  EXPECT_TRUE(State().PromptShowing);
  // The target is the first account with new mail, even though it is the one already shown.
  EXPECT_EQ(State().PromptTarget, kFirstAccountIndex);
  // Selecting the starred account takes its star away.
  main_->ShowBoxAt(kFirstAccountIndex + 1);
  EXPECT_EQ(ComboEntry(kFirstAccountIndex + 1), L"b");
  // With no starred account left, the bracketed part of the title goes too.
  EXPECT_EQ(Title(), L"Velmo Plus");
}

TEST_F(NotifyTest, YesShowsTheTargetAccountWithItsFirstNewItemAloneSelected) {
  for (int i = 0; i < 5; ++i) test::AddItem(Box(kFirstAccountIndex + 1), kItemNone);
  // Items 3 and 4 are both new, so the jump has a first one to choose.
  Box(kFirstAccountIndex + 1).Items[3]->New = 1;
  Box(kFirstAccountIndex + 1).Items[4]->New = 1;
  Box(kFirstAccountIndex + 1).NewMail = 1;
  // Starts from the other account, so that Yes has to change the shown box and not only the
  // selection.
  main_->ShowBoxAt(kFirstAccountIndex);
  ShowWindow(window_, SW_MINIMIZE);
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 0, 0);
  ASSERT_EQ(State().PromptTarget, kFirstAccountIndex + 1);
  SendMessageW(prompt_, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(PromptVisible());
  EXPECT_FALSE(State().PromptShowing);
  EXPECT_EQ(State().PromptTarget, -1);
  EXPECT_EQ(State().SelectedBox, kFirstAccountIndex + 1);
  MailList& list = *main_->List();
  ASSERT_EQ(list.ShownBox(), kFirstAccountIndex + 1);
  // The row is looked up through the list and not taken to equal the item's place in the box.
  const int row = list.FindRowOfItem(Box(kFirstAccountIndex + 1).Items[3].get());
  HWND control = list.Window();
  // One selected row, and that row being the expected one, together show that nothing else is
  // selected.
  EXPECT_EQ(ListView_GetSelectedCount(control), 1u);
  EXPECT_EQ(ListView_GetNextItem(control, -1, LVNI_SELECTED), row);
  EXPECT_EQ(ListView_GetNextItem(control, -1, LVNI_FOCUSED), row);
  // The posted "show the window" command brings the window back.
  Pump();
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_FALSE(IsIconic(window_));
}

TEST_F(NotifyTest, PromptMessages) {
  // Gives the prompt an account to aim at, so a target of -1 below comes from how it was called
  // and not from a lack of new mail.
  Box(kFirstAccountIndex + 1).NewMail = 1;
  wchar_t title[64] = {};
  GetWindowTextW(prompt_, title, 64);
  EXPECT_STREQ(title, L"Velmo Plus Ver 1.2.8-2026.11.05-66");
  wchar_t text[64] = {};
  GetDlgItemTextW(prompt_, IDC_NEWMAIL_TEXT, text, 64);
  EXPECT_STREQ(text, L"メールが到着しました。表示しますか？");
  EXPECT_FALSE(PromptVisible());

  // Switched off: nothing shows.
  CurrentOptions().ShowNewMailMessgae = 0;
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 0, 0);
  EXPECT_FALSE(PromptVisible());
  EXPECT_FALSE(State().PromptShowing);
  CurrentOptions().ShowNewMailMessgae = 1;

  // After a push check there is no target; a second request while it shows changes nothing.
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 1, 0);
  // The 1 in wParam marks a push check, and the prompt then aims at no account. The request with 0
  // that follows would aim at b if it took effect while the prompt is up.
  EXPECT_TRUE(PromptVisible());
  EXPECT_TRUE(GetWindowLongPtrW(prompt_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(State().PromptTarget, -1);
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 0, 0);
  EXPECT_EQ(State().PromptTarget, -1);

  // "いいえ" hides it and forgets the target; the next show after a run targets the account.
  SendMessageW(prompt_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(PromptVisible());
  EXPECT_FALSE(State().PromptShowing);
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 0, 0);
  EXPECT_EQ(State().PromptTarget, kFirstAccountIndex + 1);
  // Showing the prompt only notes the target; the selected account changes on Yes.
  EXPECT_EQ(State().SelectedBox, kFirstAccountIndex);

  // Closing only hides it, ready with "はい".
  SendMessageW(prompt_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(prompt_));
  EXPECT_FALSE(PromptVisible());
  EXPECT_FALSE(State().PromptShowing);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDOK);

  // At exit it goes for good.
  SendMessageW(prompt_, WM_NEWMAIL_SHOW, 0, 0);
  ASSERT_TRUE(State().PromptShowing);
  // Unlike WM_CLOSE, this destroys the window, so a handle kept from before is no longer valid.
  SendMessageW(prompt_, WM_NEWMAIL_RESET, 0, 0);
  EXPECT_FALSE(IsWindow(prompt_));
  EXPECT_EQ(NewMailPromptWindow(), nullptr);
  EXPECT_FALSE(State().PromptShowing);
}

TEST_F(NotifyTest, WhenThePromptComesAfterARun) {
  struct Row {
    const char* name;
    bool automatic;
    int account;  // where the new mail lands
    bool inFront;
    bool prompts;
  };
  // The prompt stays away in one combination: a manual check, mail for the shown account and the
  // window in front. Each other row changes one of these three.
  for (const Row& row :
       {Row{"manual, shown account, in front", false, kFirstAccountIndex, true, false},
        Row{"manual, other account, in front", false, kFirstAccountIndex + 1, true, true},
        Row{"automatic, in front", true, kFirstAccountIndex, true, true},
        Row{"manual, shown account, hidden", false, kFirstAccountIndex, false, true}}) {
    SCOPED_TRACE(row.name);
    if (row.inFront) {
      ShowWindow(window_, SW_SHOW);
      SetForegroundWindow(window_);
      // Windows may refuse to bring a window to the front, and the row would then test something
      // else.
      ASSERT_EQ(GetForegroundWindow(), window_);
    } else {
      ShowWindow(window_, SW_HIDE);
    }
    // Outcomes stay in the fake from row to row; the account of the previous row would still
    // report new mail.
    fake_->receive.clear();
    fake_->receive[row.account].newMail = 1;
    if (row.automatic) {
      CurrentOptions().AutoCheck = 1;
      // One minute, so the single timer message below starts the check at once.
      CurrentOptions().AutoCheckTime = 1;
      SendMessageW(window_, WM_TIMER, kTimerAutoCheck, 0);
    } else {
      Command(IDM_CYCLIC_CHECK);
    }
    FinishRun();
    CurrentOptions().AutoCheck = 0;
    // The prompt is shown by a posted message, so it can be judged only after this.
    Pump();
    EXPECT_EQ(PromptVisible(), row.prompts);
    EXPECT_EQ(State().PromptShowing, row.prompts);
    if (row.prompts) {
      EXPECT_EQ(State().PromptTarget, row.account);
    }
    // Only new mail that came while the window was away keeps the face after the run.
    EXPECT_EQ(State().NewMailWhileHidden, !row.inFront);
    // A prompt left open would ignore the next row's request. The first account is shown again
    // because the rows depend on which one that is.
    SendMessageW(prompt_, WM_COMMAND, IDCANCEL, 0);
    main_->ShowBoxAt(kFirstAccountIndex);
  }
}

TEST_F(NotifyTest, NoMailBoxOnlyForAManualRunWhenAsked) {
  struct Row {
    const char* name;
    int showNoMail;
    bool automatic;
    size_t boxes;
  };
  for (const Row& row : {Row{"manual, asked", 1, false, 1}, Row{"automatic, asked", 1, true, 0},
                         Row{"manual, not asked", 0, false, 0}}) {
    SCOPED_TRACE(row.name);
    CurrentOptions().ShowNoMailMessage = row.showNoMail;
    g_boxTexts.clear();
    // Must be running before the check ends: the message box blocks inside FinishRun, and only
    // this timer closes it.
    const UINT_PTR closing = SetTimer(nullptr, 0, 50, CloseMessageBoxes);
    if (row.automatic) {
      CurrentOptions().AutoCheck = 1;
      CurrentOptions().AutoCheckTime = 1;
      SendMessageW(window_, WM_TIMER, kTimerAutoCheck, 0);
    } else {
      Command(IDM_CHECK);
    }
    FinishRun();
    KillTimer(nullptr, closing);
    CurrentOptions().AutoCheck = 0;
    // Fatal on a mismatch, as the text is read from the first element next.
    ASSERT_EQ(g_boxTexts.size(), row.boxes)
        << test::Narrow(g_boxTexts.empty() ? L"" : g_boxTexts[0]);
    if (row.boxes) {
      EXPECT_EQ(g_boxTexts[0], L"新着メールはありません");
    }
    Pump();
    EXPECT_FALSE(PromptVisible());
    EXPECT_FALSE(State().NewMailIconShown);
  }
}

TEST_F(NotifyTest, EveryWayOfTurningToTheProgramResetsTheNewMailFace) {
  HWND list = main_->Children().MailList;
  HWND tree = main_->Children().Tree;
  ASSERT_NE(tree, nullptr);
  // Sends the notification a child control would send, so no mouse or keyboard input is needed.
  auto notify = [&](HWND from, UINT code) {
    NMHDR header = {};
    header.hwndFrom = from;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    header.code = code;
    SendMessageW(window_, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  };
  struct Row {
    const char* name;
    std::function<void()> act;
    bool resets;
  };
  const std::vector<Row> rows = {
      {"command 40054", [&] { Command(IDM_RESTORE); }, true},
      {"WM_SETFOCUS", [&] { SendMessageW(window_, WM_SETFOCUS, 0, 0); }, true},
      {"WM_NEWMAIL_SEEN from the viewer", [&] { SendMessageW(window_, WM_NEWMAIL_SEEN, 0, 0); },
       true},
      {"click in the list", [&] { notify(list, NM_CLICK); }, true},
      {"double click in the list", [&] { notify(list, NM_DBLCLK); }, true},
      {"key in the list", [&] { notify(list, LVN_KEYDOWN); }, true},
      {"click in the tree", [&] { notify(tree, NM_CLICK); }, true},
      {"key in the tree", [&] { notify(tree, TVN_KEYDOWN); }, true},
      {"the list's item change alone", [&] { notify(list, LVN_ITEMCHANGED); }, false},
      {"a click elsewhere", [&] { notify(main_->Children().StatusBar, NM_CLICK); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShowWindow(window_, SW_HIDE);
    // Set up again for each row, as the row before may have cleared it.
    ArrangeNewMailState();
    row.act();
    EXPECT_EQ(State().NewMailIconShown, !row.resets);
    EXPECT_EQ(State().NewMailWhileHidden, !row.resets);
    // The two rows that do not reset show that neither every list notification nor a click on any
    // child control counts.
    EXPECT_EQ(main_->ShownTrayFace(), row.resets ? TrayFace::kNormal : TrayFace::kNewMail);
  }
}

TEST_F(NotifyTest, TheNewMailFaceOutlastsABusySessionUntilTheUserTurnsToTheProgram) {
  CurrentOptions().ShowTrayIcon = 1;
  fake_->receive[kFirstAccountIndex].newMail = 1;
  Command(IDM_CHECK);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kBusy);
  FinishRun();
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNewMail);
  // The next check shows the busy face while it runs, and the new-mail face returns.
  fake_->receive[kFirstAccountIndex].newMail = 0;
  // Keeps the second check open, so the busy face can be looked at until the stop command ends it.
  fake_->receive[kFirstAccountIndex].hang = true;
  Command(IDM_CHECK);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kBusy);
  // Turning to the program during a session keeps the busy face.
  ResetNewMailIcon(*main_);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kBusy);
  EXPECT_FALSE(State().NewMailIconShown);
  Command(IDM_STOP);
  FinishRun();
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNormal);
}

TEST_F(NotifyTest, PushBalloonUsesItsOwnIconWhileTheMainIconIsOff) {
  CurrentOptions().ShowTrayIcon = 0;
  CurrentOptions().ImapPushMode = 1;
  PushNotification(*main_, 1, std::nullopt);  // not an account: nothing
  EXPECT_FALSE(State().PushIconShown);
  PushNotification(*main_, kFirstAccountIndex + 1, std::wstring(L"INBOX"));
  EXPECT_TRUE(State().PushIconShown);
  PushPoll(*main_);
  EXPECT_TRUE(State().PushIconShown);  // push on, main icon off: it stays
  CurrentOptions().ShowTrayIcon = 1;
  // The push icon lasts only while the main icon is off, and the poll after the option changes is
  // what takes it away.
  PushPoll(*main_);
  EXPECT_FALSE(State().PushIconShown);
  // With the main icon on, the balloon belongs to it.
  PushNotification(*main_, kFirstAccountIndex, std::nullopt);
  EXPECT_FALSE(State().PushIconShown);
  EXPECT_NE(main_->ShownTrayFace(), TrayFace::kNone);
}

TEST_F(NotifyTest, TheOptionsSwitchTheMainTrayIcon) {
  CurrentOptions().ShowTrayIcon = 0;
  ApplyTrayIconSetting(*main_);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNone);
  // Off, no face is put on at the end of a run either.
  fake_->receive[kFirstAccountIndex].newMail = 1;
  Command(IDM_CHECK);
  FinishRun();
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNone);
  EXPECT_FALSE(State().NewMailIconShown);
  CurrentOptions().ShowTrayIcon = 1;
  ApplyTrayIconSetting(*main_);
  EXPECT_EQ(main_->ShownTrayFace(), TrayFace::kNormal);
}

TEST_F(NotifyTest, TrayClicksAndTheTrayMenu) {
  HMENU tray = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  ASSERT_NE(tray, nullptr);
  main_->SetTrayMenu(tray);
  HMENU popup = GetSubMenu(tray, 0);
  auto open = [&] {
    // SendMessageW does not return while the menu is open, so the timer that closes it has to be
    // set first.
    const UINT_PTR closing = SetTimer(nullptr, 0, 100, CloseMenu);
    SendMessageW(window_, WM_TRAY_NOTIFY, kTrayIconMain, WM_RBUTTONUP);
    KillTimer(nullptr, closing);
  };
  // Reads the state left by the last opening, so open() must come before each group of checks.
  auto greyed = [&](int id) {
    return (GetMenuState(popup, static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED) != 0;
  };
  open();
  EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), static_cast<UINT>(IDM_RESTORE));
  EXPECT_FALSE(greyed(IDM_CYCLIC_CHECK));
  EXPECT_TRUE(greyed(IDM_STOP));
  // A hanging session keeps the run going while the menu opens, which swaps the two items: Stop
  // becomes available and the cyclic check does not.
  fake_->receive[kFirstAccountIndex].hang = true;
  Command(IDM_CHECK);
  open();
  EXPECT_TRUE(greyed(IDM_CYCLIC_CHECK));
  EXPECT_FALSE(greyed(IDM_STOP));
  Command(IDM_STOP);
  FinishRun();

  // A left click brings a hidden window back; with TrayIconToggle it also puts it away.
  ShowWindow(window_, SW_HIDE);
  SendMessageW(window_, WM_TRAY_NOTIFY, kTrayIconMain, WM_LBUTTONDOWN);
  EXPECT_TRUE(IsWindowVisible(window_));
  CurrentOptions().TrayIconToggle = 1;
  // With the option on, the same click alternates: the visible window is minimised here, and the
  // next click restores it.
  SendMessageW(window_, WM_TRAY_NOTIFY, kTrayIconMain, WM_LBUTTONDOWN);
  EXPECT_TRUE(IsIconic(window_));
  SendMessageW(window_, WM_TRAY_NOTIFY, kTrayIconMain, WM_LBUTTONDOWN);
  EXPECT_FALSE(IsIconic(window_));
  // Taken from the window before the menu is destroyed, so that the window does not keep a dead
  // handle.
  main_->SetTrayMenu(nullptr);
  DestroyMenu(tray);
}

// A label alone is cut at 160 characters; with a folder the limits are 90 for the label and 135
// for the folder. The longest text is then 13 + 90 + 3 + 135 = 241 characters, counting the
// heading with its line break and the separator. Shorter parts stay whole.
TEST(PushBalloonText, CutsTheLabelAndTheFolder) {
  const std::wstring head = L"新着メールがあります。\r\n";
  const std::wstring label(200, L'a');
  const std::wstring folder(200, L'f');
  EXPECT_EQ(PushBalloonText(L"仕事", std::nullopt), head + L"仕事");
  EXPECT_EQ(PushBalloonText(label, std::nullopt), head + std::wstring(160, L'a'));
  EXPECT_EQ(PushBalloonText(label, folder),
            head + std::wstring(90, L'a') + L" / " + std::wstring(135, L'f'));
  EXPECT_EQ(PushBalloonText(L"x", std::wstring(L"受信箱/重要")), head + L"x / 受信箱/重要");
}

}  // namespace
}  // namespace velmo
