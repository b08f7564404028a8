// velmo-tool: the console companion. Runs the program's own code paths without a window.
#include <objbase.h>
#include <windows.h>

#include "global_options.h"
#include "tool.h"

namespace {

using velmo::tool::Command;

std::vector<const std::vector<Command>*> AllTables() {
  return {&velmo::tool::TextCommands(),   &velmo::tool::CoreCommands(),
          &velmo::tool::NetCommands(),    &velmo::tool::StoreCommands(),
          &velmo::tool::ConfigCommands(), &velmo::tool::Pop3Commands(),
          &velmo::tool::SendCommands(),   &velmo::tool::ShowCommands(),
          &velmo::tool::ImapCommands(),   &velmo::tool::MovingCommands()};
}

void PrintUsage() {
  std::wstring text = L"usage: velmo-tool COMMAND [ARGS]\ncommands:";
  for (const auto* table : AllTables())
    for (const Command& c : *table) text += std::wstring(L"\n  ") + c.usage;
  velmo::tool::WriteError(text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> words(argv + 1, argv + argc);
  std::wstring optionError;
  // Runs before the command is looked up, so that "--home D:\m boxes" leaves "boxes" as the first
  // word.
  if (!velmo::tool::TakeGlobalOptions(words, optionError)) {
    velmo::tool::WriteError(optionError);
    return velmo::tool::kUsage;
  }
  if (words.empty()) {
    PrintUsage();
    return velmo::tool::kUsage;
  }
  const std::wstring name = words.front();
  // Commands receive only what follows their name.
  words.erase(words.begin());
  for (const auto* table : AllTables()) {
    for (const Command& c : *table) {
      if (name == c.name) {
        // The apartment spans just the command, so any COM object it makes must be released before
        // run() returns.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const int code = c.run(words);
        CoUninitialize();
        return code;
      }
    }
  }
  velmo::tool::WriteError(L"unknown command: " + name);
  PrintUsage();
  return velmo::tool::kUsage;
}
