// Files dropped on a control of the program, as the shell drops them: a DROPFILES block in
// the program's memory and WM_DROPFILES posted to the top-level window that accepts files.
// The block is the program's after the post (DragFinish releases it).
#include "drive.h"
// after windows.h
#include <shlobj.h>

namespace velmo::drive {
namespace {

int RunDropFiles(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {}, args, error) || args.positional.empty())
    return Usage(error.empty() ? L"usage: drop-files FILE... [--window WINDOW] [--id N]" : error);
  long long id = kMailListId;
  if (args.Has(L"--id") && !ParseNumber(args.Get(L"--id"), id)) return Usage(L"bad --id");
  HWND window = nullptr;
  if (!ResolveWindow(args.Get(L"--window", L"main"), window, error)) return Fail(error);
  HWND control = FindControl(window, static_cast<int>(id));
  if (!control) return Fail(L"no control " + std::to_wstring(id));
  RECT rect{};
  GetWindowRect(control, &rect);
  POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  ScreenToClient(window, &point);
  std::wstring names;
  for (const std::wstring& file : args.positional) names += file + L'\0';
  names += L'\0';
  DROPFILES head{};
  head.pFiles = sizeof head;
  head.pt = point;
  head.fNC = FALSE;
  head.fWide = TRUE;
  const size_t size = sizeof head + names.size() * sizeof(wchar_t);
  RemoteMemory memory(PidOf(window), size);
  if (!memory.Valid() || !memory.Write(0, &head, sizeof head) ||
      !memory.Write(sizeof head, names.data(), names.size() * sizeof(wchar_t)))
    return Fail(L"no memory in the program for the dropped files");
  if (!PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory.Address()), 0))
    return Fail(L"WM_DROPFILES could not be posted");
  memory.Abandon();
  return kOk;
}

}  // namespace

const std::vector<Command>& DropCommands() {
  static const std::vector<Command> commands = {
      {L"drop-files", L"drop-files FILE... [--window WINDOW] [--id N]", RunDropFiles},
  };
  return commands;
}

}  // namespace velmo::drive
