#pragma once
// The shell's side of IMAP push (push_ticks.cpp): the tick, the new-mail notice of a watcher
// and the stop of every watcher.
#include <windows.h>

namespace velmo {

class MainWindow;

void PushPoll(MainWindow& w);
void PushNewMailArrived(MainWindow& w, WPARAM sequence);
void StopPushWatchers();

}  // namespace velmo
