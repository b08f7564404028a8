#include "shell/tray.h"

#include <mmsystem.h>
#include <shellapi.h>

#include "config/options.h"
#include "core/box_list.h"
#include "res/resource_ids.h"
#include "shell/foreground.h"
#include "shell/main_window.h"
#include "shell/new_mail_prompt.h"
#include "shell/shell_messages.h"
#include "ui/grid_icons.h"

namespace velmo {
namespace {

constexpr wchar_t kNewMailTip[] = L"Velmo Plus - 新着メールあり";
constexpr wchar_t kNoNewMail[] = L"新着メールはありません";
constexpr wchar_t kPushBalloonTitle[] = L"Velmo Plus - IMAP";
constexpr wchar_t kPushBalloonHead[] = L"新着メールがあります。\r\n";
constexpr size_t kLabelAlone = 160;
// The limits keep the text within the 255 characters szInfo can hold: a 13-character head, 90 of
// label, 3 of separator and 135 of folder make 241 at most.
constexpr size_t kLabelWithFolder = 90;
constexpr size_t kFolderInBalloon = 135;

NOTIFYICONDATAW TrayData(HWND window, UINT id) {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = id;
  return data;
}

bool HiddenOrBehind(HWND window) {
  return !IsWindowVisible(window) || IsIconic(window) || GetForegroundWindow() != window;
}

// A check that may list messages without reading them stars only accounts with unread news.
bool ListsWithoutReading(const Options& options) {
  return options.ListGetLine >= 1 || options.ShowHeader == 1 || options.ListDownload == 1;
}

void PlayNewMailSound(const Options& options) {
  // SND_NODEFAULT makes a missing file fail instead of playing the system's default sound, so the
  // beep below covers both no file and an unplayable one.
  if (options.NewMailSoundFile.empty() ||
      !sndPlaySoundW(options.NewMailSoundFile.c_str(), SND_ASYNC | SND_NODEFAULT))
    MessageBeep(MB_ICONASTERISK);
}

void StarAccountsWithNewMail(MainWindow& w, const Options& options) {
  BoxList& boxes = w.Boxes();
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index) {
    MailBox& box = *boxes.Box(index);
    if (index == w.State().SelectedBox || box.NewMail != 1) continue;
    if (ListsWithoutReading(options) && !HasUnreadNew(boxes, index)) continue;
    box.Unread = 1;
    if (boxes.Hooks.ReplaceEntry) boxes.Hooks.ReplaceEntry(index, AccountEntryLabel(box));
  }
}

std::wstring AccountLabel(const MailBox& box) {
  if (box.Name && !box.Name->empty()) return *box.Name;
  if (box.User && !box.User->empty()) return *box.User;
  return L"IMAP";
}

}  // namespace

std::wstring PushBalloonText(const std::wstring& label, const std::optional<std::wstring>& folder) {
  std::wstring text = kPushBalloonHead;
  if (!folder) return text + label.substr(0, kLabelAlone);
  return text + label.substr(0, kLabelWithFolder) + L" / " + folder->substr(0, kFolderInBalloon);
}

int FirstNewMailAccount(MainWindow& w) {
  const BoxList& boxes = w.Boxes();
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index)
    if (boxes.Box(index)->NewMail == 1) return index;
  return -1;
}

void NotifyNewMail(MainWindow& w, int count, bool autoRun) {
  const Options& options = CurrentOptions();
  ShellState& state = w.State();
  HWND window = w.Handle();
  if (count < 0) return;
  if (count == 0) {
    if (!w.RunState().ModalErrorOpen && options.ShowNoMailMessage == 1 && !state.PromptShowing &&
        !autoRun) {
      BringToFront(window);
      MessageBoxW(window, kNoNewMail, kProgramTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    }
    return;
  }
  state.NewMailIconShown = options.ShowTrayIcon == 1;
  if (state.NewMailIconShown) w.SetTrayIcon(TrayFace::kNewMail);
  if (HiddenOrBehind(window)) {
    w.SetTrayIcon(TrayFace::kNewMail);
    state.NewMailWhileHidden = true;
  }
  StarAccountsWithNewMail(w, options);
  w.RefreshTitle();
  const int target = FirstNewMailAccount(w);
  if (options.NewMailSound == 1) PlayNewMailSound(options);
  HWND prompt = NewMailPromptWindow();
  if (prompt && !w.RunState().ModalErrorOpen && options.ShowNewMailMessgae == 1 &&
      !state.PromptShowing &&
      (autoRun || GetForegroundWindow() != window || target != state.SelectedBox))
    PostMessageW(prompt, WM_NEWMAIL_SHOW, 0, 0);
}

void TrayAfterRun(MainWindow& w) {
  ShellState& state = w.State();
  if (state.NewMailWhileHidden && HiddenOrBehind(w.Handle())) {
    w.SetTrayIcon(TrayFace::kNewMail);
    return;
  }
  // While NewMailIconShown is set, SetTrayIcon turns kNormal back into the new-mail face, so this
  // call alone does not end the notice.
  w.SetTrayIcon(TrayFace::kNormal);
  state.NewMailWhileHidden = false;
}

void PushNotification(MainWindow& w, int account, const std::optional<std::wstring>& folder) {
  if (account < kFirstAccountIndex || account >= w.Boxes().Count()) return;
  ShellState& state = w.State();
  UINT icon = kTrayIconMain;
  if (CurrentOptions().ShowTrayIcon != 1) {
    icon = kTrayIconPush;
    if (!state.PushIconShown) w.AddPushIcon();
  }
  w.ShowTrayBalloon(icon, kPushBalloonTitle,
                    PushBalloonText(AccountLabel(*w.Boxes().Box(account)), folder));
  // Does nothing when the main icon is switched off. NewMailIconShown is not set here, so unless a
  // run has set it, the next normal or busy face replaces this one.
  w.SetTrayIcon(TrayFace::kNewMail);
}

void ApplyTrayIconSetting(MainWindow& w) {
  if (CurrentOptions().ShowTrayIcon == 1) {
    if (w.ShownTrayFace() == TrayFace::kNone) w.AddTrayIcon();
  } else {
    w.RemoveMainTrayIcon();
  }
}

void RemovePushIconWhenUnneeded(MainWindow& w) {
  const Options& options = CurrentOptions();
  if (w.State().PushIconShown && (options.ImapPushMode == 0 || options.ShowTrayIcon == 1))
    w.RemovePushIcon();
}

void ResetNewMailIcon(MainWindow& w) {
  ShellState& state = w.State();
  const bool wasShown = state.NewMailIconShown;
  state.NewMailIconShown = false;
  state.NewMailWhileHidden = false;
  if (wasShown && CurrentOptions().ShowTrayIcon == 1)
    w.SetTrayIcon(SessionRuns(w.RunState()) ? TrayFace::kBusy : TrayFace::kNormal);
}

void NewMailSeen(MainWindow& w) {
  ResetNewMailIcon(w);
  if (!SessionRuns(w.RunState())) w.SetTrayIcon(TrayFace::kNormal);
  w.State().NewMailWhileHidden = false;
}

// ---------------------------------------------------------------------------------------
// The window's tray icons.

void MainWindow::AddTrayIcon() {
  // Forgetting the icon makes SetTrayIcon skip NIM_MODIFY and go straight to NIM_ADD.
  trayIconShown_ = false;
  SetTrayIcon(TrayFace::kNormal);
}

void MainWindow::SetTrayIcon(TrayFace face) {
  if (CurrentOptions().ShowTrayIcon != 1 || face == TrayFace::kNone) return;
  // Pending new mail outranks the normal face, but a running session may still show as busy.
  if (state_.NewMailIconShown && face != TrayFace::kBusy) face = TrayFace::kNewMail;
  if (face == TrayFace::kNewMail && !newMailIcon_)
    newMailIcon_ = DrawNewMailIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  NOTIFYICONDATAW data = TrayData(window_, kTrayIconMain);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  switch (face) {
    case TrayFace::kBusy:
      data.hIcon = busyIcon_;
      break;
    case TrayFace::kNewMail:
      data.hIcon = newMailIcon_;  // icon 103 serves when drawing failed
      break;
    default:
      break;
  }
  // A face without an icon of its own, or whose icon is null, falls back to the small program icon
  // and then to the system's stock icon.
  if (!data.hIcon) data.hIcon = smallIcon_;
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  lstrcpynW(data.szTip,
            state_.NewMailIconShown && face == TrayFace::kNewMail ? kNewMailTip : kProgramTitle,
            ARRAYSIZE(data.szTip));
  // When the taskbar no longer knows the icon, the modify fails and the icon is added afresh.
  const bool modified = trayIconShown_ && Shell_NotifyIconW(NIM_MODIFY, &data);
  if (!modified) trayIconShown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  trayFace_ = face;
}

void MainWindow::AddPushIcon() {
  if (!pushIcon_) {
    const int size = GetSystemMetrics(SM_CXSMICON);
    pushIcon_ = static_cast<HICON>(
        LoadImageW(instance_, MAKEINTRESOURCEW(IDI_PUSH), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  }
  NOTIFYICONDATAW data = TrayData(window_, kTrayIconPush);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = pushIcon_ ? pushIcon_ : smallIcon_;
  lstrcpynW(data.szTip, kProgramTitle, ARRAYSIZE(data.szTip));
  Shell_NotifyIconW(NIM_ADD, &data);
  state_.PushIconShown = true;
}

void MainWindow::RemovePushIcon() {
  if (!state_.PushIconShown) return;
  NOTIFYICONDATAW data = TrayData(window_, kTrayIconPush);
  Shell_NotifyIconW(NIM_DELETE, &data);
  state_.PushIconShown = false;
}

void MainWindow::ShowTrayBalloon(UINT icon, const std::wstring& title, const std::wstring& text) {
  NOTIFYICONDATAW data = TrayData(window_, icon);
  // With NIF_INFO alone the modify leaves icon and tip as they are. The icon must have been added
  // already, which is why PushNotification adds the push icon first.
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  lstrcpynW(data.szInfoTitle, title.c_str(), ARRAYSIZE(data.szInfoTitle));
  lstrcpynW(data.szInfo, text.c_str(), ARRAYSIZE(data.szInfo));
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void MainWindow::RemoveMainTrayIcon() {
  if (trayIconShown_) {
    NOTIFYICONDATAW data = TrayData(window_, kTrayIconMain);
    Shell_NotifyIconW(NIM_DELETE, &data);
    trayIconShown_ = false;
  }
  // ApplyTrayIconSetting adds the icon again only from kNone, so this must be reset even if no
  // icon was shown.
  trayFace_ = TrayFace::kNone;
}

void MainWindow::RemoveTrayIcons() {
  RemovePushIcon();
  RemoveMainTrayIcon();
}

}  // namespace velmo
