// velmo-drive: drives a running Velmo Plus from outside, as a user would, for GUI tests.
#include "drive.h"

namespace {

using velmo::drive::Command;

std::vector<const std::vector<Command>*> AllTables() {
  return {&velmo::drive::WindowCommands(),  &velmo::drive::InputCommands(),
          &velmo::drive::ControlCommands(), &velmo::drive::MenuCommands(),
          &velmo::drive::MouseCommands(),   &velmo::drive::TextCommands(),
          &velmo::drive::DropCommands(),    &velmo::drive::SelectCommands()};
}

void PrintUsage() {
  std::wstring text =
      L"usage: velmo-drive [--pid N | --exe PATH] [--desktop NAME] COMMAND [ARGS]\ncommands:";
  for (const auto* table : AllTables())
    for (const Command& c : *table) text += std::wstring(L"\n  ") + c.usage;
  velmo::drive::WriteError(text);
}

// A program started in a desktop of its own (a Wine virtual desktop, "explorer
// /desktop=NAME,WxH") is seen only from a thread in that desktop.
// It may still be on its way when the driver starts: wait for it a little.
bool UseDesktop(const std::wstring& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HDESK desktop = OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL))
      return SetThreadDesktop(desktop) != FALSE;
    Sleep(100);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> words(argv + 1, argv + argc);
  while (words.size() >= 2 &&
         (words[0] == L"--pid" || words[0] == L"--exe" || words[0] == L"--desktop")) {
    if (words[0] == L"--exe") {
      velmo::drive::SetTargetExe(words[1]);
    } else if (words[0] == L"--pid") {
      long long pid = 0;
      if (!velmo::drive::ParseNumber(words[1], pid) || pid <= 0)
        return velmo::drive::Usage(L"bad process id " + words[1]);
      velmo::drive::SetTargetPid(static_cast<DWORD>(pid));
    } else if (!UseDesktop(words[1])) {
      return velmo::drive::Fail(L"no desktop " + words[1]);
    }
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty()) {
    PrintUsage();
    return velmo::drive::kUsage;
  }
  const std::wstring name = words.front();
  words.erase(words.begin());
  for (const auto* table : AllTables())
    for (const Command& c : *table)
      if (name == c.name) return c.run(words);
  velmo::drive::WriteError(L"unknown command: " + name);
  PrintUsage();
  return velmo::drive::kUsage;
}
