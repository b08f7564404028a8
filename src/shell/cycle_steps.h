#pragma once
// The window's steps of the receive and send cycle (main_cycle.cpp): the timers' steps, the
// send-now start, the exit's forgetting of the session and the single-item body fetch.
#include "core/mail_item.h"

namespace velmo {

class MainWindow;

void StepSendCycle(MainWindow& w);
void StepSendNow(MainWindow& w);
void StepCyclicCheck(MainWindow& w);
void StepCyclicExecute(MainWindow& w);
void CountAutoCheckMinute(MainWindow& w);
void StartSendNow(MainWindow& w, MailItem* item);
// The rows and status text a running check gathered go to the window now (its tick, and
// before items of a box are freed).
void ShowReceivedNow(MainWindow& w);
// Asks for the body of an item shown without one (the single-item fetch of the cycle);
// false when it could not start.
bool RequestItemBody(MainWindow& w, int box, MailItem* item);

}  // namespace velmo
