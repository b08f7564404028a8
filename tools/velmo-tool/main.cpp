// velmo-tool: the console companion. Runs the program's own code paths without a window.
#include <windows.h>
#include <objbase.h>

#include "tool.h"

namespace {

using velmo::tool::Command;

std::vector<const std::vector<Command>*> AllTables() {
  return {&velmo::tool::TextCommands(), &velmo::tool::CoreCommands(),
          &velmo::tool::NetCommands(), &velmo::tool::StoreCommands()};
}

void PrintUsage() {
  std::wstring text = L"usage: velmo-tool COMMAND [ARGS]\ncommands:";
  for (const auto* table : AllTables())
    for (const Command& c : *table) text += std::wstring(L"\n  ") + c.usage;
  velmo::tool::WriteError(text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    PrintUsage();
    return velmo::tool::kUsage;
  }
  const std::wstring name = argv[1];
  std::vector<std::wstring> words(argv + 2, argv + argc);
  for (const auto* table : AllTables()) {
    for (const Command& c : *table) {
      if (name == c.name) {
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
