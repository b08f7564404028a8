// The new-mail check and the execution of marks of one account or of every account in the
// cyclic run (the program's own cycle, POP3 and IMAP alike), and setting an item's mark. The
// settings and boxes are loaded as at start-up and saved as at exit.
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
#include "tool.h"
#include "tool_cycle.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// ---- check / exec ----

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
    // Results below kFirstAccountIndex are either not found or not an account, so both give the
    // same error.
    if (index < kFirstAccountIndex) {
      WriteError(L"no account named " + args.positional[0]);
      WipeProtection();
      return kFailed;
    }
    // A named account is taken whatever its CyclicFlag says; the flag matters only when no account
    // is given.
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
  const bool one = !args.positional.empty();
  // The callback starts the work on the Cycle that RunToolCycle passes in. It captures by
  // reference, which holds because the locals it uses outlive the call. It reads targets[0] only
  // when an account was named, and the vector then has exactly one entry.
  const bool allOk = RunToolCycle(
      boxes, mode == Pop3Mode::kCheck ? CycleCommand::kCheck : CycleCommand::kExec,
      args.Has(L"--verbose"), targets, [&](Cycle& cycle) {
        if (mode == Pop3Mode::kCheck)
          return one ? cycle.CheckOne(targets[0]) : cycle.CyclicCheck(false);
        return one ? cycle.ExecuteOne(targets[0], false) : cycle.CyclicExecuteAccountsOnly(false);
      });
  WSACleanup();
  // The boxes are saved even when the cycle reported a failure, so what the successful accounts
  // changed is kept. The cycle's result is looked at only afterwards, and a failed save outranks
  // it.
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
  // A number is tried as a box index only when no account has that name, so an account called "3"
  // wins over the box with index 3. Requiring digits throughout keeps _wtoi from turning an
  // unknown name into 0, which would select a real index.
  if (boxIndex < 0 && !boxName.empty() &&
      boxName.find_first_not_of(L"0123456789") == std::wstring::npos)
    boxIndex = _wtoi(boxName.c_str());
  const std::wstring& itemText = args.positional[1];
  // Text that is empty or has anything but digits becomes -1, so "12x" is not cut down to 12 and
  // quietly applied to another item.
  const int itemIndex =
      itemText.empty() || itemText.find_first_not_of(L"0123456789") != std::wstring::npos
          ? -1
          : _wtoi(itemText.c_str());
  MailBox* box = boxes.Box(boxIndex);
  // The box pointer is tested before it is used, so an unknown box and an unknown item end in the
  // same message below.
  MailItem* item = box ? box->ItemAt(itemIndex) : nullptr;
  // Marks belong to the accounts and the send box; the save box has none.
  if (!item || boxIndex == kSaveBoxIndex) {
    WriteError(L"no item " + itemText + L" in an account or the send box named " + boxName);
    WipeProtection();
    return kFailed;
  }
  // The word was checked above, so the last branch can only be "none", which maps to kUnmark.
  const MarkCommand command = mark == L"receive"  ? MarkCommand::kReceive
                              : mark == L"delete" ? MarkCommand::kDelete
                                                  : MarkCommand::kUnmark;
  // The second argument tells whether the item is in the send box, where a delete mark is refused.
  // In that case the function returns before SaveAll and nothing is written.
  if (!ApplyMarkCommand(*item, boxIndex == kSendBoxIndex, command).applied) {
    WriteError(L"the send box has no delete mark");
    WipeProtection();
    return kFailed;
  }
  return SaveAll(boxes) ? kOk : kFailed;
}

}  // namespace

const std::vector<Command>& Pop3Commands() {
  // The words after the command name are handled by the function in the same entry. The table is
  // built once and outlives its callers.
  static const std::vector<Command> commands = {
      {L"check", L"check [ACCOUNT] [--verbose]  (global: --home DIR)", Check},
      {L"exec", L"exec [ACCOUNT] [--verbose]  (global: --home DIR)", Exec},
      {L"mark", L"mark BOX INDEX receive|delete|none  (global: --home DIR)", Mark},
  };
  return commands;
}

}  // namespace velmo::tool
