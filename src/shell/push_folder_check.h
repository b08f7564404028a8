#pragma once
// The shell's end of push-triggered checks. A check of the folder an account shows works on
// the account's own box; a folder watcher's report for another folder is checked through a
// temporary copy of the account, whose cache is loaded and saved beside what the account
// shows. The temporary box is a holder on the box-change road: it names its account by
// identity and lets go of it when the account goes, so that its mail is never stored into
// another account's box.
#include <optional>
#include <string>

#include "core/mail_box.h"

namespace velmo {

class MainWindow;

// Timer 47 named the account: its push-triggered check through the cycle. Every check that
// started or failed ends in PushRunEnded.
bool StartPushCheck(MainWindow& w, int account);
// A folder watcher reported new mail in `folder`: the folder is taken up and checked.
bool StartPushFolderCheck(MainWindow& w, int account, const std::wstring& folder);
// The cycle's end of a push-triggered run: the save, the fast-check record, the push module
// and the notification.
void PushRunEnded(MainWindow& w, int account, bool succeeded, int newMailCount);
// The finish step of a push folder check (also the exit save's, with failure).
void FinishPushFolderCheck(MainWindow& w, bool succeeded, int newMailCount);
// The box a running push folder check of another folder works on, else null.
MailBox* PushFolderTemp();

// Whether the account lists the folder for notification: with a non-empty list "INBOX"
// always counts, with an empty list nothing does.
bool ListedForNotification(const MailBox& account, const std::wstring& folder);

}  // namespace velmo
