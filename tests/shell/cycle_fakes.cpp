#include "shell/cycle_fakes.h"

#include <algorithm>

#include "mime/codepage.h"

namespace velmo::test {

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

// GCC 12 sees the optional inside a moved SecretText as maybe uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SetSecret(SecretText& field, const std::wstring& text) { field = SecretText(text); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The boxes are appended, so on the list CycleRig prepares, account i gets box number i + 2: with
// count 3, a is 2, b is 3 and c is 4.
void AddAccounts(BoxList& boxes, int count) {
  for (int i = 0; i < count; ++i) {
    auto box = std::make_unique<MailBox>();
    box->Name = std::wstring(1, static_cast<wchar_t>(L'a' + i));
    box->Server = L"pop.example";
    box->User = L"user";
    SetSecret(box->Pass, L"secret");
    box->SmtpServer = L"smtp.example";
    boxes.Boxes.push_back(std::move(box));
  }
}

// The box owns the item; the returned pointer holds only until the item is erased, as an execution
// does with delete marks. Without an account name BoxName stays unset, and StartSmtp then sends
// the item only when it is passed in directly.
MailItem* AddItem(MailBox& box, int mark, const wchar_t* account) {
  auto item = std::make_unique<MailItem>();
  item->Mark = mark;
  item->To = L"to@example";
  if (account) item->BoxName = std::wstring(account);
  MailItem* raw = item.get();
  AppendItem(box, std::move(item));
  return raw;
}

// ---- FakeSessions ----

bool FakeSessions::StartPop3(BoxList& b, int box, Pop3Mode mode, const Pop3SessionSetup& setup,
                             std::wstring& error) {
  const std::string name = Narrow(*b.Box(box)->Name);
  const char* kind = mode == Pop3Mode::kExecute ? (setup.singleItem ? "fetch " : "exec ")
                     : setup.loginOnly          ? "login "
                                                : "recv ";
  // Traced before the outcome is looked at, so a refused start leaves its line too.
  trace_.push_back(kind + name);
  lastPop3 = setup;
  // count comes first because operator[] would add an entry for a box the test never set up. Such
  // a box gets the defaults: a successful session without new mail.
  const FakeOutcome outcome = receive.count(box) ? receive[box] : FakeOutcome();
  if (!outcome.startError.empty()) {
    error = outcome.startError;
    return false;
  }
  running_ = true;
  MailBox& account = *b.Box(box);
  // Every new message is announced on its own: newMail 2 gives kItemAdded, kNewMail, kItemAdded,
  // kNewMail, with first set only on the opening one.
  if (mode == Pop3Mode::kCheck) {
    for (int i = 0; i < outcome.newMail; ++i) {
      MailItem* item = AddItem(account, 0);
      if (outcome.setsReceiveMark && i == 0) item->Mark = kItemReceiveMark;
      account.NewMail = 1;
      Pop3Event added;
      added.kind = Pop3EventKind::kItemAdded;
      added.item = item;
      added.first = i == 0;
      sink_->OnPop3Event(added);
      Pop3Event event;
      event.kind = Pop3EventKind::kNewMail;
      event.count = 1;
      sink_->OnPop3Event(event);
    }
  }
  Pop3Event status;
  status.kind = Pop3EventKind::kStatus;
  status.text = L"PASS ****";
  sink_->OnPop3Event(status);
  SessionEnd end;
  end.ok = outcome.ok;
  end.error = outcome.error;
  end.newMail = outcome.newMail;
  if (mode == Pop3Mode::kExecute) {
    for (const ItemPtr& item : account.Items) {
      // Goes by the mark alone: setup.singleItem decides the trace word and singleFetched but
      // selects no item here, unlike in StartImap.
      if (item && item->Mark == kItemReceiveMark) {
        item->Mark = item->Status = kItemUnread;
        ++end.received;
      }
    }
    end.singleFetched = setup.singleItem != nullptr && outcome.ok;
    // Deleted on the server: announced, then freed, as the real session does.
    Pop3Event removing;
    removing.kind = Pop3EventKind::kItemsRemoving;
    for (const ItemPtr& item : account.Items)
      if (item && item->Mark == kItemDeleteMark) removing.items.push_back(item.get());
    if (!removing.items.empty()) {
      end.deleted = static_cast<int>(removing.items.size());
      sink_->OnPop3Event(removing);
      // Has to follow the event because removing.items holds raw pointers to the items erased
      // here. Null entries stay in the list.
      std::erase_if(account.Items,
                    [](const ItemPtr& item) { return item && item->Mark == kItemDeleteMark; });
    }
  }
  // A hanging session parks no end, so it stays running until Stop or Abort supplies one.
  if (!outcome.hang) pending = end;
  return true;
}

bool FakeSessions::StartSmtp(BoxList& b, int account, MailItem* item, SmtpContinuation continuation,
                             const SmtpSessionSetup&, std::wstring& error) {
  trace_.push_back("send " + Narrow(*b.Box(account)->Name) +
                   (continuation == SmtpContinuation::kThisOneOnly ? " one" : ""));
  // Like the SMTP runner, the Google sign-in check comes first.
  googleRefused_ = b.Box(account)->GoogleOAuth == 1 && googleRefusal.count(account) != 0;
  // Kept in a member so that GoogleCheckRefused can tell this refusal from a startError; the next
  // StartSmtp sets it anew.
  if (googleRefused_) {
    error = googleRefusal[account];
    return false;
  }
  const FakeOutcome outcome = send.count(account) ? send[account] : FakeOutcome();
  if (!outcome.startError.empty()) {
    error = outcome.startError;
    return false;
  }
  running_ = true;
  SessionEnd end;
  end.ok = outcome.ok;
  end.error = outcome.error;
  if (!outcome.ok) {
    // Only the item passed in is marked as failed; the account's other items keep their send mark.
    item->Status = item->Mark = kItemSendError;
    end.failedItem = item;
  } else {
    for (const ItemPtr& other : b.SendBox().Items) {
      // With kAllOfAccount one session also takes the other send-marked items whose BoxName leads
      // to this account. The item passed in goes out whatever its mark.
      const bool mine = other.get() == item || (continuation == SmtpContinuation::kAllOfAccount &&
                                                other->Mark == kItemSendMark && other->BoxName &&
                                                FindAccount(b, other->BoxName) == account);
      if (!mine) continue;
      // Changed before the event, so the sink already sees the item as sent.
      other->Status = other->Mark = kItemSent;
      SmtpEvent saved;
      saved.kind = SmtpEventKind::kSaveSendBox;
      saved.item = other.get();
      sink_->OnSmtpEvent(saved);
    }
  }
  if (!outcome.hang) pending = end;
  return true;
}

bool FakeSessions::StartImap(BoxList& b, int box, const ImapStartRequest& request,
                             std::wstring& error) {
  const std::string name = Narrow(*b.Box(box)->Name);
  trace_.push_back(std::string("imap ") +
                   (!request.execute     ? "recv "
                    : request.singleItem ? "fetch "
                                         : "exec ") +
                   name);
  lastImap = request;
  const FakeOutcome outcome = receive.count(box) ? receive[box] : FakeOutcome();
  if (!outcome.startError.empty()) {
    error = outcome.startError;
    return false;
  }
  running_ = true;
  MailBox& account = request.target ? *request.target : *b.Box(box);
  ImapEvent status;
  status.kind = ImapEventKind::kStatus;
  status.text = L"LOGIN ****";
  sink_->OnImapEvent(status);
  SessionEnd end;
  end.ok = outcome.ok;
  end.error = outcome.error;
  if (!request.execute && outcome.newMail > 0) {
    for (int i = 0; i < outcome.newMail; ++i) {
      MailItem* item = AddItem(account, 0);
      item->ImapHeadersOnly = 1;
      if (outcome.setsReceiveMark && i == 0) item->Mark = kItemReceiveMark;
    }
    account.NewMail = 1;
    ImapEvent list;
    list.kind = ImapEventKind::kListUpdate;
    list.count = account.ItemCount() - outcome.newMail;
    sink_->OnImapEvent(list);
    ImapEvent news;
    news.kind = ImapEventKind::kNewMail;
    news.count = outcome.newMail;
    sink_->OnImapEvent(news);
    end.newMail = outcome.newMail;
  }
  if (request.execute) {
    ImapEvent removing;
    removing.kind = ImapEventKind::kItemsRemoving;
    for (const ItemPtr& item : account.Items) {
      const bool wanted = item.get() == request.singleItem || item->Mark == kItemReceiveMark;
      if (wanted) {
        item->ImapHeadersOnly = 0;
        item->Mark = item->Status = kItemUnread;
        ++end.received;
        ImapEvent updated;
        updated.kind = ImapEventKind::kItemUpdated;
        updated.item = item.get();
        sink_->OnImapEvent(updated);
      } else if (item->Mark == kItemDeleteMark) {
        removing.items.push_back(item.get());
      }
    }
    if (!removing.items.empty()) {
      removing.count = static_cast<int>(removing.items.size());
      sink_->OnImapEvent(removing);
      std::erase_if(account.Items, [&](const ItemPtr& item) {
        return std::find(removing.items.begin(), removing.items.end(), item.get()) !=
               removing.items.end();
      });
      end.deleted = removing.count;
    }
    end.singleFetched = request.singleItem != nullptr && outcome.ok;
  }
  if (!outcome.hang) pending = end;
  return true;
}

void FakeSessions::Stop() {
  trace_.push_back("stop");
  // An idle stop is traced but queues nothing. For a running session the end below replaces one
  // already pending, so the cycle gets a single end.
  if (!running_) return;
  // A session past its greeting leaves with RSET and QUIT and ends with the server's close.
  SessionEnd end;
  end.ok = true;
  pending = end;
}

// Replaces any pending end too, but unlike Stop it adds no trace line and does not ask whether a
// session is running.
void FakeSessions::Abort(const std::wstring& error) {
  SessionEnd end;
  end.error = error;
  pending = end;
}

bool FakeSessions::CheckGoogle(const MailBox& account, bool, std::wstring& error) {
  for (const auto& [box, text] : googleRefusal) {
    // Refusals are kept by box number while the caller passes a MailBox, so the account is found
    // by its address. A copy would not match, and with boxes unset nothing is refused.
    if (boxes && boxes->Box(box) == &account) {
      error = text;
      return false;
    }
  }
  return true;
}

bool FakeSessions::DeliverPending() {
  if (!pending) return false;
  // Copied and cleared before the sink is called: a handler that starts the next session sets
  // pending and running_ again, and clearing them afterwards would lose that session.
  const SessionEnd end = *pending;
  pending.reset();
  running_ = false;
  trace_.push_back(end.ok ? "end" : "end failed");
  sink_->OnSessionEnded(end);
  return true;
}

// ---- FakeHost ----

bool FakeHost::AskAccountPassword(int box, bool forSmtp, const std::wstring&, SecretText& password,
                                  bool& remember) {
  trace_.push_back(std::string("password ") + std::to_string(box) + (forSmtp ? " smtp" : ""));
  // Looks for the entry, not its text, so an empty password still counts as an answer. On Cancel,
  // password and remember stay untouched.
  if (!passwords.count(box)) return false;
  SetSecret(password, passwords[box]);
  remember = rememberPassword;
  return true;
}

bool FakeHost::Confirm(const std::wstring& caption, const std::wstring&) {
  trace_.push_back("confirm " + Narrow(caption));
  return confirmAnswer;
}

void FakeHost::Warn(const std::wstring& caption, const std::wstring& text) {
  trace_.push_back("warn " + Narrow(caption) + ": " + Narrow(text));
}

void FakeHost::Inform(const std::wstring&, const std::wstring& text) {
  trace_.push_back("inform " + Narrow(text));
}

void FakeHost::ReportError(const CycleError& error) {
  // Sampled during the report itself and never reset here, so a test can check it after the run.
  if (cycle && cycle->State().ModalErrorOpen) sawModalFlag = true;
  trace_.push_back("error " + std::string(error.showBox ? "box " : "quiet ") +
                   Narrow(error.caption) + ": " + Narrow(error.text));
}

void FakeHost::AccountPassedOver(int box, const std::wstring&) {
  trace_.push_back("passed over " + std::to_string(box));
}

void FakeHost::ImapEventFor(int box, const ImapEvent& event) {
  // Indexed by the enumerator's value, so the names must keep the order of ImapEventKind and cover
  // every kind.
  static const char* const kKinds[] = {"status",       "list",     "updated", "removing",
                                       "close viewer", "new mail", "catalog", "large"};
  if (event.kind == ImapEventKind::kStatus) {
    imapStatus.push_back(event.text);
    return;
  }
  trace_.push_back("imap event " + std::to_string(box) + " " +
                   kKinds[static_cast<int>(event.kind)] + " " + std::to_string(event.count));
}

void FakeHost::FetchDone(const FetchRequest& request, bool fetched) {
  // The two lists grow together: fetchResults[i] belongs to fetchesDone[i].
  fetchesDone.push_back(request);
  fetchResults.push_back(fetched);
  trace_.push_back(fetched ? "fetched" : "fetch failed");
}

void FakeHost::RunEnded(const RunEnd& end) {
  runEnded = true;
  lastEnd = end;
  trace_.push_back("run end " + std::to_string(end.newMailCount) +
                   (end.playExecEndSound ? " sound" : ""));
}

void FakeHost::PushRunEnded(int box, bool succeeded, int newMailCount) {
  trace_.push_back("push end " + std::to_string(box) + (succeeded ? " ok " : " failed ") +
                   std::to_string(newMailCount));
}

// ---- CycleRig ----

CycleRig::CycleRig(int accounts) {
  ResetOptions(options);
  InitBoxList(boxes);
  boxes.Boxes[kSaveBoxIndex]->Name = L"[保存箱]";
  boxes.Boxes[kSendBoxIndex]->Name = L"[送信箱]";
  AddAccounts(boxes, accounts);
  // The rig's parts point at each other (sessions.boxes, host.cycle), so a rig must stay where it
  // was built.
  sessions.boxes = &boxes;
  cycle.emplace(boxes, options, sessions, host);
  host.cycle = &*cycle;
}

// limit covers deliveries and ticks alike, while the return value counts ticks only. The timers'
// intervals play no part.
int CycleRig::Pump(int limit) {
  int ticks = 0;
  for (int i = 0; i < limit; ++i) {
    if (sessions.DeliverPending()) continue;
    // The ids are copied out because OnTimer may set or kill timers, which changes the map being
    // walked. The lookup before each call skips a timer that an earlier one in the same tick
    // killed.
    std::vector<int> stepping;
    for (const auto& [id, ms] : host.timers)
      if (id >= kSendCycleTimer && id <= kExecuteCycleTimer) stepping.push_back(id);
    // Also reached while a session hangs, so Pump can return with the cycle still busy.
    if (stepping.empty()) break;
    // Taken before the timers fire, so whatever this tick adds to the trace has an index of at
    // least this value.
    tickAt.push_back(trace.size());
    ++ticks;
    for (int id : stepping)
      if (host.timers.count(id)) cycle->OnTimer(id);
  }
  return ticks;
}

// Counts the ticks after the first text up to the one that produced the second. With the trace
// "recv a", "end", "recv c" and a tick recorded at size 2, asking from "end" (1) to "recv c" (2)
// gives 1, as 2 > 1 and 2 <= 2. If second is missing, the ticks after first are counted to the end
// of the trace; the same text given twice yields 0.
int CycleRig::TicksBetween(const std::string& first, const std::string& second) const {
  const auto a = std::find(trace.begin(), trace.end(), first);
  const auto b = std::find(a, trace.end(), second);
  const size_t i = static_cast<size_t>(a - trace.begin());
  const size_t j = static_cast<size_t>(b - trace.begin());
  return static_cast<int>(
      std::count_if(tickAt.begin(), tickAt.end(), [&](size_t t) { return t > i && t <= j; }));
}

}  // namespace velmo::test
