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
#include "mime/compose_text.h"
#include "mime/text_settings.h"
#include "oauth/google_token.h"
#include "oauth/sign_in.h"
#include "pop3smtp/outgoing_queue.h"
#include "pop3smtp/pop3_runner.h"
#include "pop3smtp/pop3_setup.h"
#include "pop3smtp/smtp_messages.h"
#include "pop3smtp/smtp_runner.h"
#include "store/box_file.h"
#include "store/log_file.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// ---- queue ----

int Queue(const std::vector<std::wstring>& words) {
  // "--attach" may repeat; the others are ordinary options.
  std::vector<std::wstring> rest;
  std::vector<std::wstring> attachments;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == L"--attach") {
      if (i + 1 >= words.size()) {
        WriteError(L"option --attach needs a value");
        return kUsage;
      }
      attachments.push_back(words[++i]);
    } else {
      rest.push_back(words[i]);
    }
  }
  Args args;
  std::wstring error;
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
  if (!encodingText.empty() &&
      (encodingText.size() != 1 || encodingText[0] < L'0' || encodingText[0] > L'3')) {
    WriteError(L"--encoding must be 0, 1, 2 or 3");
    return kUsage;
  }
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
  const int index = QueueOutgoing(boxes.SendBox(), message);
  if (index < 0) {
    WriteError(L"the send box is full or memory ran out");
    WipeProtection();
    return kFailed;
  }
  WriteStdout(std::to_string(index) + "\n");
  return SaveAll(boxes) ? kOk : kFailed;
}

// ---- send ----

bool HasSendMarked(const BoxList& boxes, int account) {
  return NextToSendFor(boxes, boxes.SendBox(), -1, account) >= 0;
}

int IndexOf(const MailBox& box, const MailItem* item) {
  for (int i = 0; i < box.ItemCount(); ++i)
    if (box.ItemAt(i) == item) return i;
  return -1;
}

// POP before SMTP: a login (or a full check) of the receive account, then the wait.
void PopBeforeSmtp(BoxList& boxes, int account, bool verbose) {
  MailBox& box = *boxes.Box(account);
  const Options& o = CurrentOptions();
  const Pop3RunResult result = RunPop3SessionToEnd(
      box, Pop3Mode::kCheck, MakePop3Setup(o, boxes, o.PopBeforeSmtpIsLoginOnly == 1),
      MakePop3RunOptions(o), [&](const Pop3Event& event) {
        if (verbose && event.kind == Pop3EventKind::kStatus)
          WriteError(L"[" + AccountName(box) + L"] " + event.text);
      });
  if (!result.ok && verbose) WriteError(L"POP before SMTP: " + OneLine(result.error));
  const int ticks = o.PopBeforeSmtpWait / 100;
  if (ticks > 0) Sleep(static_cast<DWORD>(ticks) * 100);
}

// Sends the account's send-marked items, one session after another as the send cycle's
// ticks do. False when an item failed.
bool SendAccount(BoxList& boxes, int account, bool verbose, bool& stopRun) {
  MailBox& box = *boxes.Box(account);
  const Options& o = CurrentOptions();
  const std::wstring name = AccountName(box);
  const bool log = o.SocLog == 1;
  auto logLine = [&](const std::wstring& text) {
    if (log) AppendToLog(o.DataFolder, kLogFileName, L"[" + name + L"] " + text);
  };
  if (box.PopBeforeSmtp == 1 && box.ReceiveProtocol == 0) PopBeforeSmtp(boxes, account, verbose);

  bool allOk = true;
  MailBox& sendBox = boxes.SendBox();
  while (HasSendMarked(boxes, account)) {
    MailItem* item = sendBox.ItemAt(NextToSendFor(boxes, sendBox, -1, account));
    if (log) AppendLogSeparator(o.DataFolder, kLogFileName, L"send");
    SmtpRunResult result;
    std::wstring oauthError;
    // Refused before the session began: the message keeps its send mark.
    if (box.GoogleOAuth == 1 && !CheckGoogleAuthentication(box, true, oauthError)) {
      result.error = oauthError;
    } else {
      SmtpSessionSetup setup = MakeSmtpSetup(o, CurrentOAuthSettings().GmailSmtpHost);
      setup.xoauth2 = [](const std::wstring& user, std::string& out) {
        return BuildXoauth2(user, out);
      };
      const SmtpRunOptions options = MakeSmtpRunOptions(o);
      result = RunSmtpSessionToEnd(
          boxes, account, item, SmtpContinuation::kAllOfAccount, setup, options,
          [&](const SmtpEvent& event) {
            if (event.kind == SmtpEventKind::kStatus) {
              if (verbose) WriteError(L"[" + name + L"] " + event.text);
              logLine(event.text);
            } else if (event.kind == SmtpEventKind::kItemChanged && event.item &&
                       event.item->Status == kItemSent) {
              WriteStdout(
                  ToUtf8(name + L": " + std::to_wstring(IndexOf(sendBox, event.item)) + L": sent") +
                  "\n");
            } else if (event.kind == SmtpEventKind::kSaveSendBox) {
              // The sent mark reaches the disk at once, so that a crash cannot send twice.
              if (!SaveBoxIfChanged(L"SendBox.dat", sendBox, kSaveBodies))
                WriteError(L"the send box cannot be saved");
            }
          });
    }
    if (!result.ok) {
      allOk = false;
      logLine(result.error);
      const int index = IndexOf(sendBox, result.failedItem ? result.failedItem : item);
      WriteStdout(
          ToUtf8(name + L": " + std::to_wstring(index) + L": error: " + OneLine(result.error)) +
          "\n");
      if (o.SendIgnoreError != 1) {
        stopRun = true;
        break;
      }
      // A failure that left the message marked would be met again and again: the run goes
      // on with the next account.
      if (!result.failedItem) break;
    }
  }
  return allOk;
}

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
  std::vector<int> targets;
  if (!args.positional.empty()) {
    const int index = FindAccount(boxes, std::wstring_view(args.positional[0]));
    if (index < kFirstAccountIndex) {
      WriteError(L"no account named " + args.positional[0]);
      WipeProtection();
      return kFailed;
    }
    targets.push_back(index);
  } else {
    for (int index = kFirstAccountIndex; index < boxes.Count(); ++index) targets.push_back(index);
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    WriteError(L"WSAStartup failed");
    WipeProtection();
    return kFailed;
  }
  bool allOk = true;
  bool stopRun = false;
  for (int index : targets) {
    if (!HasSendMarked(boxes, index)) continue;
    allOk = SendAccount(boxes, index, args.Has(L"--verbose"), stopRun) && allOk;
    if (stopRun) break;
  }
  WSACleanup();
  ReleaseSignInHandles();
  if (!SaveAll(boxes)) return kFailed;
  return allOk ? kOk : kFailed;
}

}  // namespace

const std::vector<Command>& SendCommands() {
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
