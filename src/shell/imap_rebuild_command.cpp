// 40019 on an IMAP account: the list is fetched again from the server, the old cache kept.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "config/options.h"
#include "imap/imap_identity.h"
#include "imap/imap_rebuild.h"
#include "res/resource_ids.h"
#include "shell/engine_bridge.h"
#include "shell/main_cycle.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"
#include "shell/menu_draw.h"
#include "shell/shell_messages.h"
#include "shell/viewer_host.h"

namespace velmo {
namespace {

constexpr wchar_t kResetPop3Text[] = L"新着取得位置の初期化(&I)";
constexpr wchar_t kResetImapText[] = L"IMAP一覧を取り直す（退避付き）(&I)";
// The two %s are a marker that FormatRebuilt replaces as plain text; this string does not go
// through a printf function.
constexpr wchar_t kRebuilt[] =
    L"元の保存データを退避しました。\r\n%s%s\r\n\r\nサーバーから一覧を取り直します。";
constexpr wchar_t kRebuildFailed[] =
    L"取り直しを開始できませんでした。通信とメールの表示・編集を終了し、保存先へ書き込めることを"
    L"確認してください。";

// Nothing may hold the account's items or its cache while the cache is replaced.
bool MayRebuild(MainWindow& w, int index, const MailBox& account) {
  const ShellState& s = w.State();
  const CycleState& run = w.RunState();
  if (SessionRuns(run) || run.CycleActive || run.ChainRun || s.Fetch || s.PushFolderBox >= 0)
    return false;
  if (ShownImapFolder(account) != ConfiguredImapFolder(account)) return false;
  const MailItem* viewed = ViewerShownItem();
  for (const ItemPtr& item : account.Items) {
    if (!item) continue;
    if (item.get() == viewed || item->EditWindow) return false;
  }
  (void)index;
  return true;
}

}  // namespace

void RebuildImapList(MainWindow& w) {
  const int index = w.State().SelectedBox;
  MailBox* account = w.Boxes().Box(index);
  if (!account || index < kFirstAccountIndex || account->ReceiveProtocol != 1) return;
  ImapRebuildResult result;
  if (MayRebuild(w, index, *account)) {
    result = w.Changes().Rebuild(*account, [&](MailBox& box) {
      return RebuildImapCache(box, index, CurrentOptions().DataFolder,
                              [&w] { return SaveSettingsNow(w.Handle(), w.Boxes()); });
    });
    RefreshStatusCounts(w);
  }
  if (!result.ok) {
    MessageBoxW(w.Handle(), kRebuildFailed, L"エラー", MB_OK | MB_ICONERROR);
    return;
  }
  std::wstring folder = CurrentOptions().DataFolder;
  if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
  const std::wstring text = FormatRebuilt(folder, result.backupName);
  MessageBoxW(w.Handle(), text.c_str(), kProgramTitle, MB_OK | MB_ICONINFORMATION);
  PostMessageW(w.Handle(), WM_COMMAND, IDM_CHECK, 0);
}

void ApplyResetItemText(MainWindow& w) {
  const MailBox* box = w.Boxes().Box(w.State().SelectedBox);
  const bool imap = box && w.State().SelectedBox >= kFirstAccountIndex && box->ReceiveProtocol == 1;
  SetMenuItemText(GetMenu(w.Handle()), IDM_RESET_POSITION, imap ? kResetImapText : kResetPop3Text);
}

std::wstring FormatRebuilt(const std::wstring& folder, const std::wstring& backup) {
  std::wstring text = kRebuilt;
  const size_t at = text.find(L"%s%s");
  text.replace(at, 4, folder + backup);
  return text;
}

}  // namespace velmo
