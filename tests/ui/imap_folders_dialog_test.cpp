// Dialog 4922 driven in-process: a thread timer plays steps against the dialog and the
// message boxes it opens.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <deque>
#include <functional>

#include "res/resource_ids.h"
#include "support/message_boxes.h"
#include "ui/dialogs/imap_folders_dialog.h"

namespace velmo {
namespace {

using Step = std::function<bool(HWND dialog)>;  // true when done
std::deque<Step> g_steps;
const wchar_t* g_title = nullptr;
std::wstring g_boxText;

void CALLBACK PlayStep(HWND, UINT, UINT_PTR, DWORD) {
  static bool busy = false;
  if (busy || g_steps.empty()) return;
  HWND dialog = test::FindThreadDialog(g_title);
  if (!dialog) return;
  busy = true;
  if (g_steps.front()(dialog)) g_steps.pop_front();
  busy = false;
}

HWND List(HWND d) { return GetDlgItem(d, IDC_IMAP_FOLDER_LIST); }
std::vector<bool> Checks(HWND d) {
  std::vector<bool> out;
  for (int i = 0; i < ListView_GetItemCount(List(d)); ++i)
    out.push_back(ListView_GetCheckState(List(d), i) != FALSE);
  return out;
}
Step Press(int id) {
  return [id](HWND d) {
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
    return true;
  };
}
Step Check(std::function<void(HWND)> check) {
  return [check](HWND d) {
    check(d);
    return true;
  };
}

INT_PTR Play(ImapFoldersDialogState& state, const wchar_t* title, std::vector<Step> steps) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  g_title = title;
  g_steps.assign(steps.begin(), steps.end());
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, PlayStep);
  const INT_PTR result = ShowImapFoldersDialog(nullptr, state);
  KillTimer(nullptr, timer);
  EXPECT_TRUE(g_steps.empty()) << "steps left: " << g_steps.size();
  g_steps.clear();
  return result;
}

ImapFoldersDialogState Display() {
  ImapFoldersDialogState s;
  s.rows = {{L"INBOX", true}, {L"Sent", true}, {L"Junk", false}};
  s.oldList = L"4:Junk;3:Old;";
  s.fontSize = 12;
  return s;
}

TEST(ImapFoldersDialog, DisplayFormKeepsInboxShown) {
  ImapFoldersDialogState state = Display();
  const INT_PTR result = Play(state, L"IMAPフォルダーの表示設定",
                              {Check([](HWND d) {
                                 EXPECT_EQ(Checks(d), (std::vector<bool>{true, true, false}));
                                 ListView_SetCheckState(List(d), 0, FALSE);
                                 EXPECT_TRUE(ListView_GetCheckState(List(d), 0));
                               }),
                               Press(IDC_IMAP_FOLDER_CLEAR_ALL), Check([](HWND d) {
                                 EXPECT_EQ(Checks(d), (std::vector<bool>{true, false, false}));
                               }),
                               Press(IDOK)});
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(state.newList, L"4:Sent;4:Junk;3:Old;");
  EXPECT_GT(state.width, 0);
  EXPECT_GT(state.height, 0);
}

TEST(ImapFoldersDialog, NotificationFormAndTextSize) {
  ImapFoldersDialogState state;
  state.notify = true;
  state.rows = {{L"INBOX", true}, {L"仕事", false}};
  state.fontSize = 31;
  std::vector<Step> steps = {
      Check([](HWND d) {
        wchar_t text[128] = {};
        GetDlgItemTextW(d, IDC_IMAP_FOLDER_HINT, text, 128);
        EXPECT_STREQ(text, L"新着通知を受け取るフォルダーにチェックを付けてください。");
        GetDlgItemTextW(d, IDC_IMAP_FOLDER_FONT_SIZE, text, 128);
        EXPECT_STREQ(text, L"31 pt");
      }),
      Press(IDC_IMAP_FOLDER_FONT_UP),
      Check([](HWND d) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_IMAP_FOLDER_FONT_UP)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_IMAP_FOLDER_FONT_DOWN)));
      }),
      Press(IDC_IMAP_FOLDER_FONT_UP),
      Press(IDC_IMAP_FOLDER_CLEAR_ALL),
      Check([](HWND d) {
        EXPECT_EQ(Checks(d), (std::vector<bool>{false, false}));
      }),
      Press(IDC_IMAP_FOLDER_CHECK_ALL),
      Press(IDOK)};
  EXPECT_EQ(Play(state, L"IMAPフォルダーの通知設定", steps), IDOK);
  EXPECT_EQ(state.fontSize, 32);
  EXPECT_EQ(state.newList, L"5:INBOX;2:仕事;");
}

// A list text over 8191 characters is refused with a warning and the dialog stays open.
TEST(ImapFoldersDialog, TooManyFoldersStaysOpen) {
  ImapFoldersDialogState state = Display();
  for (int i = 0; i < 70; ++i)
    state.rows.push_back({std::to_wstring(i) + std::wstring(120, L'f'), false});
  bool warned = false;
  std::vector<Step> steps = {[](HWND d) {
                               PostMessageW(d, WM_COMMAND, IDOK, 0);
                               return true;
                             },
                             [&warned](HWND) {
                               HWND box = test::FindThreadDialog(L"Velmo Plus");
                               if (!box) return false;
                               wchar_t text[128] = {};
                               GetDlgItemTextW(box, 0xFFFF, text, 128);
                               warned = std::wstring(text) == L"設定対象のフォルダーが多すぎます。";
                               PostMessageW(box, WM_COMMAND, IDOK, 0);
                               return true;
                             },
                             Press(IDCANCEL)};
  EXPECT_EQ(Play(state, L"IMAPフォルダーの表示設定", steps), IDCANCEL);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(state.newList.empty());
}

}  // namespace
}  // namespace velmo
