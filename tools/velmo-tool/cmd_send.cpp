// Sending subcommands: queue an outgoing message in the send box as the composer saves it,
// and send the send-marked messages of one account or of every account as the send cycle
// does (POP before SMTP included). Settings and boxes are loaded as at start-up and saved as
// at exit.
#include <windows.h>
#include <winsock2.h>

#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "core/box_list.h"
#include "mime/codepage.h"
#include "oauth/sign_in.h"
#include "pop3smtp/outgoing_queue.h"
#include "tool.h"
#include "tool_cycle.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// ---- queue ----

int Queue(const std::vector<std::wstring>& words) {
  // "--attach" may repeat; the others are ordinary options.
  std::vector<std::wstring> rest;
  // Attachments are collected apart from rest because they may occur several times. For "--to x
  // --attach a.txt --attach b.txt", attachments holds both paths in the given order and rest holds
  // "--to" and "x" for ParseArgs.
  std::vector<std::wstring> attachments;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == L"--attach") {
      if (i + 1 >= words.size()) {
        WriteError(L"option --attach needs a value");
        return kUsage;
      }
      // The word after --attach is taken as it is, even if it looks like an option, and the
      // increment keeps it from being examined again.
      attachments.push_back(words[++i]);
    } else {
      rest.push_back(words[i]);
    }
  }
  Args args;
  std::wstring error;
  // An account, a subject and at least one of the three recipient options are required. Only their
  // presence is tested here, so an empty subject given explicitly passes this check.
  if (!ParseArgs(
          rest,
          {L"--account", L"--to", L"--cc", L"--bcc", L"--subject", L"--charset", L"--encoding"}, {},
          args, error) ||
      !args.positional.empty() || !args.Has(L"--account") || !args.Has(L"--subject") ||
      (!args.Has(L"--to") && !args.Has(L"--cc") && !args.Has(L"--bcc"))) {
    WriteError(error.empty() ? L"usage: queue --account NAME --to ADDRS [--cc ADDRS] [--bcc ADDRS] "
                               L"--subject TEXT [--attach PATH]... [--charset NAME --encoding N]"
                             : error);
    return kUsage;
  }
  const std::wstring encodingText = args.Get(L"--encoding", L"");
  // The text must be a single digit from 0 to 3, which makes the later subtraction of L'0' enough
  // to convert it: "2" becomes 2.
  if (!encodingText.empty() &&
      (encodingText.size() != 1 || encodingText[0] < L'0' || encodingText[0] > L'3')) {
    WriteError(L"--encoding must be 0, 1, 2 or 3");
    return kUsage;
  }
  // Read after the option checks, so a usage error returns at once instead of waiting for input,
  // and before the boxes are loaded.
  const std::string stdinBody = ReadAllStdin();

  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;
  const int account = FindAccount(boxes, std::wstring_view(args.Get(L"--account", L"")));
  if (account < kFirstAccountIndex) {
    WriteError(L"no account named " + args.Get(L"--account", L""));
    WipeProtection();
    return kFailed;
  }

  OutgoingMessage message;
  message.account = *boxes.Box(account)->Name;
  // Keeps an option that was not given (nullopt) apart from one given with empty text, a
  // difference that Get with its default value would lose.
  auto optional = [&](const wchar_t* name) -> OptText {
    if (!args.Has(name)) return std::nullopt;
    return args.Get(name, L"");
  };
  message.to = optional(L"--to");
  message.cc = optional(L"--cc");
  message.bcc = optional(L"--bcc");
  message.subject = args.Get(L"--subject", L"");
  message.attachments = attachments;
  if (args.Has(L"--charset")) message.charset = args.Get(L"--charset", L"");
  if (!encodingText.empty()) message.bodyEncoding = encodingText[0] - L'0';
  message.body = FromUtf8(stdinBody);
  std::wstring refused;
  // A result of 0 or more is the index of the new item, printed for use by later commands such as
  // mark. Of the negative results, -2 comes with a reason in refused, and the others share one
  // general message.
  const int index = QueueOutgoing(boxes.SendBox(), message, &refused);
  if (index < 0) {
    WriteError(index == -2 ? refused : L"the send box is full or memory ran out");
    // The boxes are not saved on this path, so a refused message leaves the files on disk as they
    // were.
    WipeProtection();
    return kFailed;
  }
  WriteStdout(std::to_string(index) + "\n");
  return SaveAll(boxes) ? kOk : kFailed;
}

// ---- send ----

int Send(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--verbose"}, args, error) || args.positional.size() > 1) {
    WriteError(error.empty() ? L"usage: send [ACCOUNT] [--verbose]" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;
  // The value -1 stands for "no account named" and makes the callback below run the whole send box
  // instead of SendAccount.
  int account = -1;
  if (!args.positional.empty()) {
    account = FindAccount(boxes, std::wstring_view(args.positional[0]));
    if (account < kFirstAccountIndex) {
      WriteError(L"no account named " + args.positional[0]);
      WipeProtection();
      return kFailed;
    }
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    WriteError(L"WSAStartup failed");
    WipeProtection();
    return kFailed;
  }
  // Nothing marked is nothing to do, not a failure.
  const bool allOk =
      RunToolCycle(boxes, CycleCommand::kSend, args.Has(L"--verbose"), {}, [&](Cycle& cycle) {
        return account >= 0 ? cycle.SendAccount(account) : cycle.ExecuteOne(kSendBoxIndex, false);
      });
  WSACleanup();
  // Done once the cycle has ended, since signing in may take place while messages are being sent.
  ReleaseSignInHandles();
  // Saving comes before the cycle's result is examined, so changes to messages that did go out are
  // kept although another one failed.
  if (!SaveAll(boxes)) return kFailed;
  return allOk ? kOk : kFailed;
}

}  // namespace

const std::vector<Command>& SendCommands() {
  // The usage texts are stored with the handlers, so a new option has to be added to the text here
  // as well as to the parser call.
  static const std::vector<Command> commands = {
      {L"queue",
       L"queue --account NAME --to ADDRS [--cc ADDRS] [--bcc ADDRS] --subject TEXT "
       L"[--attach PATH]... [--charset NAME --encoding N]  (stdin: body as UTF-8)",
       Queue},
      {L"send", L"send [ACCOUNT] [--verbose]  (global: --home DIR)", Send},
  };
  return commands;
}

}  // namespace velmo::tool
