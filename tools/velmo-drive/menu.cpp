// Commands that read the main window's menu. A menu belongs to the program's process, so
// the menu functions run there, on a short thread of ours.
#include "drive.h"

namespace velmo::drive {
namespace {

// Counted in characters and passed to GetMenuStringW as its limit, which includes the closing
// null, so 511 characters of text fit. Both commands allocate one character more than this.
constexpr int kMenuTextChars = 512;

// Filled in two steps: OpenMenu sets pid, then the command points text at memory it has allocated
// in that process. Call needs the first step, String needs both. The reader doesn't own the
// memory, which lives in the command's stack frame.
struct MenuReader {
  DWORD pid = 0;
  RemoteMemory* text = nullptr;

  // Callers take an empty result as a call that failed and zero as a real answer: OpenMenu reports
  // the two with different errors.
  std::optional<unsigned long long> Call(const char* function,
                                         std::vector<unsigned long long> arguments) const {
    return CallInTarget(pid, function, std::move(arguments));
  }
  std::wstring String(unsigned long long menu, unsigned long long item, UINT flags) const {
    // GetMenuStringW runs in the target, so its buffer must be an address there. A failed call and
    // a zero length both give an empty string, not an error.
    const auto length =
        Call("GetMenuStringW",
             {menu, item, reinterpret_cast<UINT_PTR>(text->Address()), kMenuTextChars, flags});
    std::wstring result;
    if (length && *length > 0) text->ReadString(text->Address(), kMenuTextChars, result);
    return result;
  }
};

// Finds the menu of the WINDOW option (the main window by default) in the target.
bool OpenMenu(const Args& args, MenuReader& reader, unsigned long long& menu, std::wstring& error) {
  HWND window = nullptr;
  if (!ResolveWindow(args.Get(L"--window", L"main"), window, error)) return false;
  // Has to come before the first Call, which uses this process id.
  GetWindowThreadProcessId(window, &reader.pid);
  const auto handle = reader.Call("GetMenu", {reinterpret_cast<UINT_PTR>(window)});
  if (!handle) {
    error = L"the program's menu could not be read";
    return false;
  }
  if (*handle == 0) {
    error = L"the window has no menu";
    return false;
  }
  menu = *handle;
  return true;
}

// Either of the two flags makes the item disabled. For a popup the low byte of the state holds
// flags and the next byte the item count, so 0x0510 (five items) still gives enabled true and
// checked false.
std::string StateFields(unsigned long long state) {
  return ",\"enabled\":" + Bool(!(state & (MF_GRAYED | MF_DISABLED))) +
         ",\"checked\":" + Bool(state & MF_CHECKED);
}

int RunMenuState(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  long long id = 0;
  if (!ParseArgs(words, {L"--window"}, {}, args, error) || args.positional.size() != 1 ||
      !ParseNumber(args.positional[0], id) || id < 0 || id > 0xFFFF)
    return Usage(error.empty() ? L"usage: menu-state ID [--window WINDOW]" : error);
  MenuReader reader;
  unsigned long long menu = 0;
  if (!OpenMenu(args, reader, menu, error)) return Fail(error);
  RemoteMemory text(reader.pid, (kMenuTextChars + 1) * sizeof(wchar_t));
  reader.text = &text;
  const auto state =
      reader.Call("GetMenuState", {menu, static_cast<unsigned long long>(id), MF_BYCOMMAND});
  // GetMenuState answers an unknown item with a 32-bit -1. The result arrives in 64 bits, so only
  // the low half is compared.
  if (!state || static_cast<UINT>(*state) == static_cast<UINT>(-1))
    return Fail(L"the menu has no item " + args.positional[0]);
  WriteLine(std::string("{\"id\":") + std::to_string(id) + ",\"text\":" +
            Json(reader.String(menu, static_cast<unsigned long long>(id), MF_BYCOMMAND)) +
            StateFields(*state) + "}");
  return kOk;
}

// Writes one line per item, each parent before its children. On false, the lines already written
// stay in the output.
bool ListMenu(const MenuReader& reader, unsigned long long menu, int depth) {
  const auto count = reader.Call("GetMenuItemCount", {menu});
  // A failed count is -1, seen only after the cast to int. Depths 0 to 8 are listed, and a menu
  // nested deeper fails the whole listing.
  if (!count || static_cast<int>(*count) < 0 || depth > 8) return false;
  for (int pos = 0; pos < static_cast<int>(*count); ++pos) {
    const unsigned long long p = static_cast<unsigned long long>(pos);
    const auto state = reader.Call("GetMenuState", {menu, p, MF_BYPOSITION});
    const auto sub = reader.Call("GetSubMenu", {menu, p});
    const auto id = reader.Call("GetMenuItemID", {menu, p});
    if (!state || !sub || !id) return false;
    // A popup's item count shares bits with MF_SEPARATOR (0x800): a submenu of eight items has
    // that bit set. Having a submenu therefore rules a separator out.
    const bool separator = (*state & MF_SEPARATOR) && !*sub;
    std::string line =
        "{\"depth\":" + std::to_string(depth) + ",\"position\":" + std::to_string(pos);
    if (separator) {
      WriteLine(line + ",\"separator\":true}");
      continue;
    }
    // GetMenuItemID gives -1 for an item that opens a submenu, so such an item is marked as a
    // popup and gets no id.
    line +=
        *sub ? std::string(",\"popup\":true") : ",\"id\":" + std::to_string(static_cast<UINT>(*id));
    WriteLine(line + ",\"text\":" + Json(reader.String(menu, p, MF_BYPOSITION)) +
              StateFields(*state) + "}");
    if (*sub && !ListMenu(reader, *sub, depth + 1)) return false;
  }
  return true;
}

int RunMenus(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window"}, {}, args, error) || !args.positional.empty())
    return Usage(error.empty() ? L"usage: menus [--window WINDOW]" : error);
  MenuReader reader;
  unsigned long long menu = 0;
  if (!OpenMenu(args, reader, menu, error)) return Fail(error);
  RemoteMemory text(reader.pid, (kMenuTextChars + 1) * sizeof(wchar_t));
  reader.text = &text;
  if (!ListMenu(reader, menu, 0)) return Fail(L"the program's menu could not be read");
  return kOk;
}

}  // namespace

const std::vector<Command>& MenuCommands() {
  // Static because main keeps pointers to the tables and to their entries while it searches for a
  // command.
  static const std::vector<Command> commands = {
      {L"menu-state", L"menu-state ID [--window WINDOW]", RunMenuState},
      {L"menus", L"menus [--window WINDOW]", RunMenus},
  };
  return commands;
}

}  // namespace velmo::drive
