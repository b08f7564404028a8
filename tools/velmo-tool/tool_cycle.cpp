#include "tool_cycle.h"

#include "config/options.h"
#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/smtp_messages.h"
#include "shell/cycle_window.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// Compares pointers, not contents, and gives the slot number in the box, or -1 when the item is
// not in it.
int IndexOf(const MailBox& box, const MailItem* item) {
  for (int i = 0; i < box.ItemCount(); ++i)
    if (box.ItemAt(i) == item) return i;
  return -1;
}

class ConsoleCycleHost : public CycleHost {
 public:
  ConsoleCycleHost(BoxList& boxes, CycleWindow& window, CycleCommand command, bool verbose)
      : boxes_(boxes), window_(window), command_(command), verbose_(verbose) {}

  // Callbacks only ever clear it, so one failure marks the whole run.
  bool allOk = true;
  bool runEnded = false;
  std::set<int> reported;  // accounts that got their line

  void SetTimer(int id, unsigned milliseconds) override { window_.SetTimer(id, milliseconds); }
  void KillTimer(int id) override { window_.KillTimer(id); }

  // Returning false without touching the output parameters tells the cycle that there is no
  // password. When sending, the line names the first message waiting for this account, since
  // results there are per message.
  bool AskAccountPassword(int box, bool forSmtp, const std::wstring&, SecretText&, bool&) override {
    const std::wstring name = AccountName(*boxes_.Box(box));
    if (forSmtp) {
      Line(name + L": " + std::to_wstring(IndexOf(boxes_.SendBox(), FirstSendItemOf(box))) +
           L": error: " + smtp_text::kNoPassword);
    } else {
      Line(name + L": error: " + pop3_text::kNoPassword);
    }
    allOk = false;
    reported.insert(box);
    return false;
  }
  // The command itself is the user's go-ahead.
  bool Confirm(const std::wstring&, const std::wstring&) override { return true; }
  void Warn(const std::wstring&, const std::wstring&) override {}
  void Inform(const std::wstring&, const std::wstring&) override {}
  void ShowStatus(const std::wstring&) override {}

  void ReportError(const CycleError& error) override {
    allOk = false;
    // Line breaks in a server's reply would otherwise split one result over several lines.
    const std::wstring text = OneLine(error.text);
    // Send errors are told apart by message, so they find their account through error.account,
    // which may name no box, and they are not entered in reported.
    if (error.box == kSendBoxIndex) {
      const MailBox* account = boxes_.Box(error.account);
      const std::wstring name = account ? AccountName(*account) : L"[送信箱]";
      Line(name + L": " + std::to_wstring(IndexOf(boxes_.SendBox(), error.item)) + L": error: " +
           text);
      return;
    }
    reported.insert(error.box);
    Line(AccountName(*boxes_.Box(error.box)) + L": error: " + text);
  }

  void SessionEnded(int box, SessionKind kind, const SessionEnd& end) override {
    // Failed sessions and the fixed boxes get no result line from here.
    if (!end.ok || box < kFirstAccountIndex) return;
    const std::wstring name = AccountName(*boxes_.Box(box));
    // A receive session within a send run falls to the last branch and stays silent, without
    // counting as reported.
    if (kind == SessionKind::kReceive && command_ != CycleCommand::kSend) {
      Line(name + L": new " + std::to_wstring(end.newMail));
    } else if (kind == SessionKind::kExecute) {
      Line(name + L": received " + std::to_wstring(end.received) + L", deleted " +
           std::to_wstring(end.deleted));
    } else {
      return;
    }
    reported.insert(box);
  }

  void AccountPassedOver(int box, const std::wstring&) override {
    // An account that already has a line does not get a second one.
    if (command_ == CycleCommand::kSend || reported.count(box)) return;
    reported.insert(box);
    Line(AccountName(*boxes_.Box(box)) + L": skipped (IMAP)");
  }

  void SessionEventFor(int box, SessionKind, const SessionEvent& event) override {
    const MailBox* account = boxes_.Box(box);
    const std::wstring name = account ? AccountName(*account) : std::wstring();
    if (event.kind == SessionEventKind::kStatus && verbose_) {
      WriteError(L"[" + name + L"] " + event.text);
    } else if (event.kind == SessionEventKind::kItemChanged && event.item &&
               event.item->Status == kItemSent) {
      Line(name + L": " + std::to_wstring(IndexOf(boxes_.SendBox(), event.item)) + L": sent");
    }
  }

  void RunEnded(const RunEnd&) override { runEnded = true; }

 private:
  static void Line(const std::wstring& text) { WriteStdout(ToUtf8(text) + "\n"); }

  // Gives the first item in box order that is marked for sending and whose BoxName resolves to the
  // account, or null if there is none.
  MailItem* FirstSendItemOf(int account) const {
    for (const ItemPtr& item : boxes_.SendBox().Items)
      if (item && item->Mark == kItemSendMark && item->BoxName &&
          FindAccount(boxes_, item->BoxName) == account)
        return item.get();
    return nullptr;
  }

  BoxList& boxes_;
  CycleWindow& window_;
  CycleCommand command_;
  bool verbose_;
};

}  // namespace

bool RunToolCycle(BoxList& boxes, CycleCommand command, bool verbose,
                  const std::vector<int>& targets, const std::function<bool(Cycle&)>& start) {
  CycleWindow window(CurrentOptions());
  if (!window.Handle()) {
    WriteError(L"the session window cannot be made");
    return false;
  }
  ConsoleCycleHost host(boxes, window, command, verbose);
  Cycle cycle(boxes, CurrentOptions(), window.Sessions(), host);
  window.Attach(&cycle);
  if (start(cycle) || cycle.Busy() || cycle.State().CycleActive) {
    if (!window.RunUntil([&] { return host.runEnded; })) cycle.Stop();
  }
  window.Attach(nullptr);
  // An execution with nothing to do received and deleted nothing.
  if (command == CycleCommand::kExec) {
    for (int index : targets) {
      if (host.reported.count(index)) continue;
      WriteStdout(ToUtf8(AccountName(*boxes.Box(index)) + L": received 0, deleted 0") + "\n");
    }
  }
  return host.allOk;
}

}  // namespace velmo::tool
