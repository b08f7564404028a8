// IMAP subcommands: the folders of an account as its catalog holds them, the folder an
// account shows, and the new-mail check and execution of marks of one IMAP account. The
// settings and boxes are loaded as at start-up and saved as at exit.
#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "core/box_list.h"
#include "imap/imap_folders.h"
#include "imap/imap_identity.h"
#include "imap/imap_runner.h"
#include "mime/codepage.h"
#include "store/box_file.h"
#include "store/log_file.h"
#include "store/paths.h"
#include "tool.h"
#include "tool_home.h"
#include "tool_imap.h"

namespace velmo::tool {
namespace {

// The folder each account shows lives only in memory in the program; the tool keeps it
// between its runs in a file of its own beside the settings.
constexpr wchar_t kSelectionFile[] = L"velmo-tool-folders.txt";

// A missing file simply gives an empty map, as the first getline fails. Each line is account name,
// tab, folder, in UTF-8. If a name occurs twice, the later line wins.
std::map<std::wstring, std::wstring> ReadSelections() {
  std::map<std::wstring, std::wstring> out;
  std::ifstream in(std::filesystem::path(ProgramFolder() + kSelectionFile), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so the CR written by WriteSelections is still on the line
    // and would become part of the folder name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first tab: a folder name may contain further tabs, an account name may not.
    // Lines without a tab are skipped.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out[FromUtf8(line.substr(0, tab))] = FromUtf8(line.substr(tab + 1));
  }
  return out;
}

// Replaces the whole file, so the map passed in must hold the entries of all accounts, not just
// the changed one.
bool WriteSelections(const std::map<std::wstring, std::wstring>& selections) {
  std::ofstream out(std::filesystem::path(ProgramFolder() + kSelectionFile),
                    std::ios::binary | std::ios::trunc);
  for (const auto& [name, folder] : selections)
    out << ToUtf8(name) << '\t' << ToUtf8(folder) << "\r\n";
  // The stream buffers its output, so a write error may show only at the flush. Testing the stream
  // without it could report success too early.
  return static_cast<bool>(out.flush());
}

// Returns the box index, or -1 after printing the message itself; callers only clean up and leave.
// The range is tested before the box is touched. ReceiveProtocol 1 stands for IMAP.
int FindImapAccount(const BoxList& boxes, const std::wstring& name) {
  const int index = FindAccount(boxes, std::wstring_view(name));
  if (index < kFirstAccountIndex || boxes.Box(index)->ReceiveProtocol != 1) {
    WriteError(L"no IMAP account named " + name);
    return -1;
  }
  return index;
}

bool LoadImap(BoxList& boxes, ConsoleUser& user) { return LoadAll(boxes, user); }

// ---- folders ----

int Folders(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 1) {
    WriteError(error.empty() ? L"usage: folders ACCOUNT" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadImap(boxes, user)) return kFailed;
  const int index = FindImapAccount(boxes, args.positional[0]);
  if (index < 0) {
    WipeProtection();
    return kFailed;
  }
  const MailBox& box = *boxes.Box(index);
  // Fetched once and compared by name below. A folder may carry both marks, giving "name", tab,
  // "hidden", tab, "shown".
  const std::wstring shown = ShownImapFolder(box);
  const ImapCatalog& catalog = CurrentImapCatalog();
  std::string out;
  for (int i = 0; i < catalog.Count(box); ++i) {
    std::wstring name;
    catalog.Name(box, i, name);
    std::wstring line = name;
    if (IsHiddenFolder(box, name)) line += L"\thidden";
    if (name == shown) line += L"\tshown";
    out += ToUtf8(line) + "\n";
  }
  WriteStdout(out);
  WipeProtection();
  return kOk;
}

// ---- select ----

int Select(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2) {
    WriteError(error.empty() ? L"usage: select ACCOUNT FOLDER" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadImap(boxes, user)) return kFailed;
  const int index = FindImapAccount(boxes, args.positional[0]);
  MailBox* box = boxes.Box(index);
  const std::wstring& folder = args.positional[1];
  // Tested before the switch, so a refused folder leaves the box and the selection file as they
  // were.
  if (index >= 0 && IsHiddenFolder(*box, folder)) {
    WriteError(L"the folder is hidden: " + folder);
    WipeProtection();
    return kFailed;
  }
  if (index < 0 || !SwitchImapFolder(*box, index, folder, error)) {
    // An unknown account has already been reported by FindImapAccount and leaves error empty; the
    // test avoids an empty second message.
    if (!error.empty()) WriteError(error);
    WipeProtection();
    return kFailed;
  }
  // The stored entries are read first and written back with the change, as WriteSelections would
  // otherwise drop the choices of the other accounts.
  std::map<std::wstring, std::wstring> selections = ReadSelections();
  // Records what the box shows after the switch, not the argument, so this line must follow
  // SwitchImapFolder. ApplyToolFolderSelections looks the entry up by the same AccountName.
  selections[AccountName(*box)] = ShownImapFolder(*box);
  if (!WriteSelections(selections)) {
    WriteError(L"cannot write " + std::wstring(kSelectionFile));
    WipeProtection();
    return kFailed;
  }
  WriteStdout(ToUtf8(AccountName(*box) + L": " + ShownImapFolder(*box) + L" (" +
                     std::to_wstring(box->ItemCount()) + L")") +
              "\n");
  return SaveAll(boxes) ? kOk : kFailed;
}

// ---- imap-check / imap-exec ----

int RunImap(const std::vector<std::wstring>& words, ImapMode mode) {
  Args args;
  std::wstring error;
  const wchar_t* usage = mode == ImapMode::kReceive ? L"usage: imap-check ACCOUNT [--verbose]"
                                                    : L"usage: imap-exec ACCOUNT [--verbose]";
  if (!ParseArgs(words, {}, {L"--verbose", L"--fast"}, args, error) ||
      args.positional.size() != 1) {
    WriteError(error.empty() ? usage : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadImap(boxes, user)) return kFailed;
  const int index = FindImapAccount(boxes, args.positional[0]);
  if (index < 0) {
    WipeProtection();
    return kFailed;
  }
  WSADATA wsa;
  // Winsock is started only once the account is known. No path leaves between here and WSACleanup,
  // so the two stay paired.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    WriteError(L"WSAStartup failed");
    WipeProtection();
    return kFailed;
  }
  MailBox& box = *boxes.Box(index);
  const ImapRunResult result =
      RunImapForTool(box, index, mode, args.Has(L"--fast"), args.Has(L"--verbose"));
  WSACleanup();
  const std::wstring name = AccountName(box);
  std::wstring line;
  if (!result.ok)
    line = name + L": error: " + OneLine(result.error);
  else if (mode == ImapMode::kReceive)
    line = name + L": new " + std::to_wstring(result.newMail) +
           (result.vanished ? L", removed " + std::to_wstring(result.vanished) : L"");
  else
    line = name + L": received " + std::to_wstring(result.received) + L", deleted " +
           std::to_wstring(result.deleted);
  WriteStdout(ToUtf8(line) + "\n");
  // The boxes are saved after a failed session too, so changes made to them before the error are
  // not lost.
  if (!SaveAll(boxes)) return kFailed;
  // The fast-check record is valid only against the file just saved.
  if (!ImapSaveFastCheckState(result.fastCheck, result.ok))
    WriteError(L"cannot write the fast-check state");
  // The exit code follows the session alone; a fast-check state that cannot be written is reported
  // but does not fail the command.
  return result.ok ? kOk : kFailed;
}

int ImapCheck(const std::vector<std::wstring>& words) { return RunImap(words, ImapMode::kReceive); }
int ImapExec(const std::vector<std::wstring>& words) { return RunImap(words, ImapMode::kExecute); }

}  // namespace

// Puts the folders recorded by Select into freshly loaded boxes. It discards the items a box
// holds, so it must run before anything changes them.
void ApplyToolFolderSelections(BoxList& boxes) {
  const std::map<std::wstring, std::wstring> selections = ReadSelections();
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index) {
    MailBox& box = *boxes.Box(index);
    auto found = selections.find(AccountName(box));
    if (box.ReceiveProtocol != 1 || found == selections.end()) continue;
    // A folder hidden since it was selected is ignored, and the configured one stays. If the
    // folder is already shown, there is nothing to load.
    if (IsHiddenFolder(box, found->second) || found->second == ShownImapFolder(box)) continue;
    // The box loaded at start-up is the configured folder's, unchanged: only replace it.
    MailBox next;
    // The folder is loaded into a scratch box first. It carries the account's identifying fields
    // because the folder key and the file name are worked out from it, not from box.
    next.ReceiveProtocol = 1;
    next.Server = box.Server;
    next.Port = box.Port;
    next.User = box.User;
    next.ImapFolder = box.ImapFolder;
    next.ReceiveCacheId = box.ReceiveCacheId;
    next.ReceiveLegacySlot = box.ReceiveLegacySlot;
    next.CurrentFolder = found->second;
    // The key is filled in before the file name is formed from the same box. If either step fails,
    // box has not been touched and keeps its configured folder.
    if (!ImapFolderKeyForShown(next, next.FolderKey) || !LoadBox(BoxFileName(next, index), next))
      continue;
    // Items, save state, folder and key change together, since they must all describe the same
    // folder. The old items go to next and are freed at the end of this pass.
    box.Items.swap(next.Items);
    box.SaveState = next.SaveState;
    box.CurrentFolder = next.CurrentFolder;
    box.FolderKey = next.FolderKey;
  }
}

ImapRunResult RunImapForTool(MailBox& box, int index, ImapMode mode, bool fastCheck, bool verbose) {
  const Options& o = CurrentOptions();
  const std::wstring name = AccountName(box);
  const bool log = o.SocLog == 1;
  if (log)
    AppendLogSeparator(o.DataFolder, kLogFileName, mode == ImapMode::kReceive ? L"recv" : L"exec");
  box.NewMail = 0;
  ImapRunRequest request;
  request.catalogRefresh = mode == ImapMode::kReceive;
  if (mode == ImapMode::kReceive && fastCheck) request.fastCheckFile = BoxFileName(box, index);
  const ImapSessionSetup setup = ImapSetupFromOptions(o, request);
  ImapRunOptions runOptions;
  runOptions.ipCache = o.IPCache == 1;
  runOptions.timeoutMinutes = o.TimeoutInterval;
  ImapRunResult result =
      RunImapSessionToEnd(box, mode, setup, runOptions, [&](const ImapEvent& event) {
        if (event.kind != ImapEventKind::kStatus) return;
        if (verbose) WriteError(L"[" + name + L"] " + event.text);
        if (log) AppendToLog(o.DataFolder, kLogFileName, L"[" + name + L"] " + event.text);
      });
  if (!result.ok && log)
    AppendToLog(o.DataFolder, kLogFileName, L"[" + name + L"] " + result.error);
  return result;
}

const std::vector<Command>& ImapCommands() {
  static const std::vector<Command> commands = {
      {L"folders", L"folders ACCOUNT  (global: --home DIR)", Folders},
      {L"select", L"select ACCOUNT FOLDER  (global: --home DIR)", Select},
      {L"imap-check", L"imap-check ACCOUNT [--fast] [--verbose]  (global: --home DIR)", ImapCheck},
      {L"imap-exec", L"imap-exec ACCOUNT [--verbose]  (global: --home DIR)", ImapExec},
  };
  return commands;
}

}  // namespace velmo::tool
