#include "shell/runner_sessions.h"

#include "config/options.h"
#include "oauth/sign_in.h"
#include "store/box_file.h"
#include "store/item_marks.h"

namespace velmo {

RunnerSessions::RunnerSessions(HWND window) : window_(window) {
  pop3_.onEvent = [this](const Pop3Event& event) {
    if (sink_) sink_->OnPop3Event(event);
  };
  pop3_.onActivity = [this] {
    if (sink_) sink_->OnSessionActivity();
  };
  pop3_.onEnd = [this] {
    const Pop3RunResult& r = pop3_.Result();
    SessionEnd end;
    end.ok = r.ok;
    end.error = r.error;
    end.newMail = r.newMail;
    end.received = r.received;
    end.deleted = r.deleted;
    end.singleFetched = r.singleFetched;
    Ended(end);
  };
  smtp_.onEvent = [this](const SmtpEvent& event) {
    if (sink_) sink_->OnSmtpEvent(event);
  };
  smtp_.onActivity = [this] {
    if (sink_) sink_->OnSessionActivity();
  };
  smtp_.onEnd = [this] {
    if (marksWritten_ && sendBox_) SaveBoxIfChanged(kSendBoxFileName, *sendBox_, kSaveBodies);
    marksWritten_ = false;
    const SmtpRunResult& r = smtp_.Result();
    SessionEnd end;
    end.ok = r.ok;
    end.error = r.error;
    end.failedItem = r.failedItem;
    Ended(end);
  };
}

void RunnerSessions::Ended(const SessionEnd& end) {
  active_ = nullptr;
  ended_ = end;
  PostMessageW(window_, kSessionEndedMessage, 0, 0);
}

void RunnerSessions::DeliverEnd() {
  if (!ended_) return;
  const SessionEnd end = std::move(*ended_);
  ended_.reset();
  if (sink_) sink_->OnSessionEnded(end);
}

void RunnerSessions::OnSocketEvent(SOCKET socket, int event, int error) {
  if (active_) active_->OnSocketEvent(socket, event, error);
}

bool RunnerSessions::StartPop3(BoxList& boxes, int box, Pop3Mode mode,
                               const Pop3SessionSetup& setup, std::wstring& error) {
  MailBox* account = boxes.Box(box);
  if (!account || active_) return false;
  const bool shown = isShown && isShown(box);
  if (!pop3_.Start(window_, *account, shown, mode, setup, CurrentOptions().IPCache == 1, error))
    return false;
  active_ = &pop3_;
  return true;
}

bool RunnerSessions::StartSmtp(BoxList& boxes, int account, MailItem* item,
                               SmtpContinuation continuation, const SmtpSessionSetup& setup,
                               std::wstring& error) {
  if (active_) return false;
  if (!smtp_.Start(window_, boxes, account, item, continuation, setup,
                   CurrentOptions().IPCache == 1, error))
    return false;
  sendBox_ = &boxes.SendBox();
  marksWritten_ = false;
  active_ = &smtp_;
  return true;
}

void RunnerSessions::Stop() {
  if (active_ == &pop3_) {
    pop3_.Stop();
  } else if (active_ == &smtp_) {
    smtp_.Stop();
  }
}

void RunnerSessions::Abort(const std::wstring&) {
  if (active_) active_->OnTimeout();
}

bool RunnerSessions::CheckGoogle(const MailBox& account, bool forSmtp, std::wstring& error) {
  return CheckGoogleAuthentication(account, forSmtp, error) == 1;
}

bool RunnerSessions::SaveSendBox(MailBox& sendBox, const MailItem* sent) {
  if (sent && WriteItemMarks(kSendBoxFileName, sendBox, *sent)) {
    marksWritten_ = true;
    return true;
  }
  return SaveBoxIfChanged(kSendBoxFileName, sendBox, kSaveBodies);
}

}  // namespace velmo
