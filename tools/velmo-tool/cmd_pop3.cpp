// POP3 subcommands: the new-mail check and the execution of marks of one account or of every
// account in the cyclic run, and setting an item's mark. The settings and boxes are loaded
// as at start-up and saved as at exit.
#include <windows.h>
#include <winsock2.h>

#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "core/box_list.h"
#include "core/marks.h"
#include "mime/codepage.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_runner.h"
#include "pop3smtp/pop3_setup.h"
#include "store/log_file.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// ---- check / exec ----

struct RunLine {
  bool ok = false;
  std::wstring text;
};

RunLine RunAccount(BoxList& boxes, int index, Pop3Mode mode, bool verbose) {
  MailBox& box = *boxes.Box(index);
  const Options& o = CurrentOptions();
  const std::wstring name = AccountName(box);
  const bool log = o.SocLog == 1;
  auto logLine = [&](const std::wstring& text) {
    if (log) AppendToLog(o.DataFolder, kLogFileName, L"[" + name + L"] " + text);
  };
  if (log)
    AppendLogSeparator(o.DataFolder, kLogFileName, mode == Pop3Mode::kCheck ? L"recv" : L"exec");
  box.NewMail = 0;

  RunLine line;
  Pop3RunResult result;
  // The stored password only: a run of the tool never asks.
  if (box.Pass.view().empty() && box.TmpPass.view().empty()) {
    result.error = pop3_text::kNoPassword;
  } else {
    result = RunPop3SessionToEnd(box, mode, MakePop3Setup(o, boxes, false), MakePop3RunOptions(o),
                                 [&](const Pop3Event& event) {
                                   if (event.kind != Pop3EventKind::kStatus) return;
                                   if (verbose) WriteError(L"[" + name + L"] " + event.text);
                                   logLine(event.text);
                                 });
  }
  line.ok = result.ok;
  if (!result.ok) {
    logLine(result.error);
    line.text = name + L": error: " + OneLine(result.error);
  } else if (mode == Pop3Mode::kCheck) {
    line.text = name + L": new " + std::to_wstring(result.newMail);
  } else {
    line.text = name + L": received " + std::to_wstring(result.received) + L", deleted " +
                std::to_wstring(result.deleted);
  }
  return line;
}

int RunSessions(const std::vector<std::wstring>& words, Pop3Mode mode) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--verbose"}, args, error) || args.positional.size() > 1) {
    WriteError(error.empty() ? std::wstring(mode == Pop3Mode::kCheck ? L"usage: check [ACCOUNT]"
                                                                     : L"usage: exec [ACCOUNT]")
                             : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;

  std::vector<int> targets;
  if (!args.positional.empty()) {
    const int index = FindAccount(boxes, std::wstring_view(args.positional[0]));
    if (index < kFirstAccountIndex || boxes.Box(index)->ReceiveProtocol != 0) {
      WriteError(L"no POP3 account named " + args.positional[0]);
      WipeProtection();
      return kFailed;
    }
    targets.push_back(index);
  } else {
    for (int index = kFirstAccountIndex; index < boxes.Count(); ++index)
      if (boxes.Box(index)->CyclicFlag != 1) targets.push_back(index);
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    WriteError(L"WSAStartup failed");
    WipeProtection();
    return kFailed;
  }
  bool allOk = true;
  for (int index : targets) {
    MailBox& box = *boxes.Box(index);
    if (box.ReceiveProtocol != 0) {
      WriteStdout(ToUtf8(AccountName(box) + L": skipped (IMAP)") + "\n");
      continue;
    }
    const RunLine line = RunAccount(boxes, index, mode, args.Has(L"--verbose"));
    allOk = allOk && line.ok;
    WriteStdout(ToUtf8(line.text) + "\n");
  }
  WSACleanup();
  if (!SaveAll(boxes)) return kFailed;
  return allOk ? kOk : kFailed;
}

int Check(const std::vector<std::wstring>& words) { return RunSessions(words, Pop3Mode::kCheck); }
int Exec(const std::vector<std::wstring>& words) { return RunSessions(words, Pop3Mode::kExecute); }

// ---- mark ----

int Mark(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 3) {
    WriteError(error.empty() ? L"usage: mark BOX INDEX receive|delete|none" : error);
    return kUsage;
  }
  const std::wstring& mark = args.positional[2];
  if (mark != L"receive" && mark != L"delete" && mark != L"none") {
    WriteError(L"the mark must be receive, delete or none");
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;
  const std::wstring& boxName = args.positional[0];
  int boxIndex = FindAccount(boxes, std::wstring_view(boxName));
  if (boxIndex < 0 && !boxName.empty() &&
      boxName.find_first_not_of(L"0123456789") == std::wstring::npos)
    boxIndex = _wtoi(boxName.c_str());
  const std::wstring& itemText = args.positional[1];
  const int itemIndex =
      itemText.empty() || itemText.find_first_not_of(L"0123456789") != std::wstring::npos
          ? -1
          : _wtoi(itemText.c_str());
  MailBox* box = boxes.Box(boxIndex);
  MailItem* item = box ? box->ItemAt(itemIndex) : nullptr;
  // Marks belong to the accounts and the send box; the save box has none.
  if (!item || boxIndex == kSaveBoxIndex) {
    WriteError(L"no item " + itemText + L" in an account or the send box named " + boxName);
    WipeProtection();
    return kFailed;
  }
  const MarkCommand command = mark == L"receive"  ? MarkCommand::kReceive
                              : mark == L"delete" ? MarkCommand::kDelete
                                                  : MarkCommand::kUnmark;
  if (!ApplyMarkCommand(*item, boxIndex == kSendBoxIndex, command).applied) {
    WriteError(L"the send box has no delete mark");
    WipeProtection();
    return kFailed;
  }
  return SaveAll(boxes) ? kOk : kFailed;
}

}  // namespace

const std::vector<Command>& Pop3Commands() {
  static const std::vector<Command> commands = {
      {L"check", L"check [ACCOUNT] [--verbose]  (global: --home DIR)", Check},
      {L"exec", L"exec [ACCOUNT] [--verbose]  (global: --home DIR)", Exec},
      {L"mark", L"mark BOX INDEX receive|delete|none  (global: --home DIR)", Mark},
  };
  return commands;
}

}  // namespace velmo::tool
