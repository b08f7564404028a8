#pragma once
// New-mail notification and the tray: the faces of the main tray icon, the push icon and
// its balloon, and the state that the user's turning to the program resets.
#include <windows.h>

#include <optional>
#include <string>

namespace velmo {

class MainWindow;

enum class TrayFace { kNone, kNormal, kBusy, kNewMail };

// After a run with its new-mail count (-1: the run does not report new mail).
void NotifyNewMail(MainWindow& w, int count, bool autoRun);
// The tray face at the end of a run: new mail stays while the window is still not in front.
void TrayAfterRun(MainWindow& w);
// The balloon of new mail found by a push-triggered check; no folder means the account's
// shown folder.
void PushNotification(MainWindow& w, int account, const std::optional<std::wstring>& folder);
// After the options changed: the main tray icon is added or removed per ShowTrayIcon.
void ApplyTrayIconSetting(MainWindow& w);
// The push tick takes the push icon away once push is off or the main icon is back.
void RemovePushIconWhenUnneeded(MainWindow& w);
// The user turned to the program (command 40054, a click or key in the list or tree).
void ResetNewMailIcon(MainWindow& w);
// WM_SETFOCUS and WM_NEWMAIL_SEEN: the reset, then the normal face when no session runs.
void NewMailSeen(MainWindow& w);
// The first account (from index 2) with new mail of this run, or -1.
int FirstNewMailAccount(MainWindow& w);

// The balloon's text for an account label and an optional folder.
std::wstring PushBalloonText(const std::wstring& label, const std::optional<std::wstring>& folder);

}  // namespace velmo
