// Mail brought into a box from .eml and mbox files, and taken out of one again.
#include <windows.h>

#include <string>
#include <vector>

#include "config/protection.h"
#include "core/box_list.h"
#include "mime/codepage.h"
#include "store/mail_export.h"
#include "store/mail_import.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// An index, or an account name.
int ResolveBox(const BoxList& boxes, const std::wstring& which) {
  if (!which.empty() && which.find_first_not_of(L"0123456789") == std::wstring::npos &&
      which.size() < 9)
    return std::stoi(which);
  return FindAccount(boxes, std::wstring_view(which));
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return length == 0 || length >= MAX_PATH ? path : std::wstring(full);
}

int Import(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--skip-duplicates"}, args, error) || args.positional.size() < 2) {
    WriteError(error.empty() ? L"usage: import BOX FILE|FOLDER... [--skip-duplicates]" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;
  const int index = ResolveBox(boxes, args.positional[0]);
  MailBox* box = boxes.Box(index);
  if (!box || !AcceptsImport(*box, index)) {
    WriteError(L"no box to import into (the save box or a POP3 account): " + args.positional[0]);
    WipeProtection();
    return kFailed;
  }
  std::vector<std::wstring> paths;
  for (size_t i = 1; i < args.positional.size(); ++i) paths.push_back(FullPath(args.positional[i]));
  ImportOptions options;
  options.skipDuplicates = args.Has(L"--skip-duplicates");
  MailImporter importer(*box, options, nullptr);
  importer.ImportFiles(ImportFileList(paths));
  const ImportReport& report = importer.Report();
  for (const ImportProblem& problem : report.problems) WriteError(ImportProblemLine(problem));
  if (report.boxFull) WriteError(L"the box is full");
  if (report.outOfMemory) WriteError(L"out of memory");
  const bool saved = SaveAll(boxes);
  WriteStdout("imported " + std::to_string(report.imported) + ", duplicates " +
              std::to_string(report.duplicates) + ", damaged " + std::to_string(report.damaged) +
              ", unreadable " + std::to_string(report.unreadableFiles) + "\n");
  const bool complete =
      report.damaged == 0 && report.unreadableFiles == 0 && !report.boxFull && !report.outOfMemory;
  return saved && complete ? kOk : kFailed;
}

int Export(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  const bool parsed = ParseArgs(words, {L"--mbox", L"--eml"}, {}, args, error);
  if (!parsed || args.positional.size() != 1 || args.Has(L"--mbox") == args.Has(L"--eml")) {
    WriteError(error.empty() ? L"usage: export BOX --mbox FILE | --eml DIR" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadAll(boxes, user)) return kFailed;
  const MailBox* box = boxes.Box(ResolveBox(boxes, args.positional[0]));
  WipeProtection();
  if (!box) {
    WriteError(L"no box " + args.positional[0]);
    return kFailed;
  }
  std::vector<const MailItem*> items;
  for (const ItemPtr& item : box->Items)
    if (item) items.push_back(item.get());
  ExportReport report;
  const bool ok = args.Has(L"--mbox")
                      ? ExportMbox(items, FullPath(args.Get(L"--mbox", L"")), nullptr, report)
                      : ExportEmlFolder(items, FullPath(args.Get(L"--eml", L"")), nullptr, report);
  std::string out;
  for (const std::wstring& path : report.paths) out += ToUtf8(path) + "\n";
  out += "exported " + std::to_string(report.written) + ", skipped " +
         std::to_string(report.skipped) + "\n";
  WriteStdout(out);
  if (!ok) WriteError(report.error);
  return ok ? kOk : kFailed;
}

}  // namespace

const std::vector<Command>& MovingCommands() {
  static const std::vector<Command> commands = {
      {L"import", L"[--home DIR] import BOX FILE|FOLDER... [--skip-duplicates]", Import},
      {L"export", L"[--home DIR] export BOX --mbox FILE | --eml DIR", Export},
  };
  return commands;
}

}  // namespace velmo::tool
