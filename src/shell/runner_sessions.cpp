#include "shell/runner_sessions.h"

#include "config/options.h"
#include "oauth/sign_in.h"
#include "store/box_file.h"
#include "store/item_marks.h"

namespace velmo {
namespace {

// The part of a runner's result the cycle reads; POP3 and IMAP results share these fields.
template <typename Result>
SessionEnd EndOf(const Result& r) {
  SessionEnd end;
  end.ok = r.ok;
  end.error = r.error;
  end.newMail = r.newMail;
  end.received = r.received;
  end.deleted = r.deleted;
  end.singleFetched = r.singleFetched;
  return end;
}

}  // namespace

RunnerSessions::RunnerSessions(HWND window, const Options& options)
    : window_(window), options_(options) {
  pop3_.onEvent = [this](const Pop3Event& event) {
    if (sink_) sink_->OnPop3Event(event);
  };
  pop3_.onActivity = [this] {
    if (sink_) sink_->OnSessionActivity();
  };
  pop3_.onEnd = [this] { Ended(EndOf(pop3_.Result())); };
  imap_.onEvent = [this](const ImapEvent& event) {
    if (sink_) sink_->OnImapEvent(event);
  };
  imap_.onActivity = [this] {
    if (sink_) sink_->OnSessionActivity();
  };
  imap_.onEnd = [this] {
    const ImapRunResult& r = imap_.Result();
    SessionEnd end = EndOf(r);
    end.catalogChanged = r.catalogChanged;
    // A failed run records nothing: its state does not describe the box.
    if (r.ok) fastCheck_ = r.fastCheck;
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

// Posting lets the runner's callback return before the sink reacts. active_ is cleared first, so
// the runner counts as finished from here on.
void RunnerSessions::Ended(const SessionEnd& end) {
  active_ = nullptr;
  ended_ = end;
  PostMessageW(window_, kSessionEndedMessage, 0, 0);
}

void RunnerSessions::DeliverEnd() {
  if (!ended_) return;
  const SessionEnd end = std::move(*ended_);
  // Emptied before the sink is called, so a second message delivers nothing and a session started
  // by the sink can store its own end.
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
  if (!pop3_.Start(window_, *account, shown, mode, setup, options_.IPCache == 1, error))
    return false;
  active_ = &pop3_;
  return true;
}

bool RunnerSessions::StartSmtp(BoxList& boxes, int account, MailItem* item,
                               SmtpContinuation continuation, const SmtpSessionSetup& setup,
                               std::wstring& error) {
  if (active_) return false;
  if (!smtp_.Start(window_, boxes, account, item, continuation, setup, options_.IPCache == 1,
                   error))
    return false;
  sendBox_ = &boxes.SendBox();
  marksWritten_ = false;
  active_ = &smtp_;
  return true;
}

bool RunnerSessions::StartImap(BoxList& boxes, int box, const ImapStartRequest& request,
                               std::wstring& error) {
  MailBox* account = request.target ? request.target : boxes.Box(box);
  if (!account || active_) return false;
  ImapRunRequests requests;
  requests.catalogRefresh = request.catalogRefresh;
  requests.incrementalList = request.incrementalList;
  requests.fastCheckFile = request.fastCheckFile;
  requests.singleItem = request.singleItem;
  requests.singleAllowsPartial = request.singleAllowsPartial;
  requests.lastEnteredPassword = request.lastEnteredPassword;
  requests.keepNewFlags = request.keepNewFlags;
  fastCheck_.reset();
  const bool shown = !request.target && isShown && isShown(box);
  if (!imap_.Start(window_, *account, shown,
                   request.execute ? ImapMode::kExecute : ImapMode::kReceive,
                   ImapSetupFromOptions(requests), options_.IPCache == 1, error))
    return false;
  active_ = &imap_;
  return true;
}

// To be called after the box has been saved, with the outcome of that save. The state is used once
// and then dropped; having none counts as success.
bool RunnerSessions::ImapBoxSaved(bool saved) {
  if (!fastCheck_) return true;
  const bool written = ImapSaveFastCheckState(fastCheck_, saved);
  fastCheck_.reset();
  return written;
}

// Leaves active_ set, as Ended clears it when the runner reports its end. Without a session
// nothing happens.
void RunnerSessions::Stop() {
  if (active_ == &imap_) {
    imap_.Stop();
  } else if (active_ == &pop3_) {
    pop3_.Stop();
  } else if (active_ == &smtp_) {
    smtp_.Stop();
  }
}

void RunnerSessions::Abort(const std::wstring&) {
  // Ends the session by the same path as a timeout.
  if (active_) active_->OnTimeout();
}

bool RunnerSessions::CheckGoogle(const MailBox& account, bool forSmtp, std::wstring& error) {
  return CheckGoogleAuthentication(account, forSmtp, error) == 1;
}

// Tries to write only the marks of the sent item and falls back to saving the whole box when there
// is no item or that write fails. Marks written this way make the SMTP end handler save the box.
bool RunnerSessions::SaveSendBox(MailBox& sendBox, const MailItem* sent) {
  if (sent && WriteItemMarks(kSendBoxFileName, sendBox, *sent)) {
    marksWritten_ = true;
    return true;
  }
  return SaveBoxIfChanged(kSendBoxFileName, sendBox, kSaveBodies);
}

}  // namespace velmo
