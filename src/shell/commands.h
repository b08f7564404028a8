#pragma once
// The one command table of the main window: every command id with its handler and the rule
// that enables it. Menu and toolbar state are computed from it, and the dispatcher refuses a
// command whose rule does not hold.
#include <windows.h>

#include <span>
#include <string>

namespace velmo {

class MainWindow;

struct CommandCall {
  int Id = 0;
  int Code = 0;  // 0 menu, 1 accelerator, else a control notification
  HWND Control = nullptr;
  LPARAM LParam = 0;
};

using CommandHandler = void (*)(MainWindow& window, const CommandCall& call);

// What the enabled-when rules look at.
struct CommandContext {
  int SelectedBox = 0;
  int SessionBox = -1;
  bool Idle = true;
  int SelectedCount = 0;
  bool FocusedHeaderOnly = false;  // the focused item is a header-only IMAP item
  bool SelectedIsImap = false;
  int AccountCount = 0;
  bool ExecuteRun = false;
  int ListItemCount = 0;
};

using EnabledRule = bool (*)(const CommandContext& context);

struct CommandEntry {
  int Id;
  CommandHandler Handler;
  EnabledRule Menu;     // null: always enabled
  EnabledRule Toolbar;  // null: as the menu
  // The issue whose window part this command waits for; null once the command runs. A
  // waiting command stays disabled everywhere.
  const wchar_t* WaitsFor;
};

std::span<const CommandEntry> CommandTable();
const CommandEntry* FindCommand(int id);

bool MenuEnabled(const CommandEntry& entry, const CommandContext& context);
bool ToolbarEnabled(const CommandEntry& entry, const CommandContext& context);
// A command reaching the window from any source runs when either form is enabled.
bool CommandMayRun(const CommandEntry& entry, const CommandContext& context);

// Enables or greys every table command found in the menu (pop-ups included) and on the
// toolbar (either may be null).
void ApplyCommandStates(HMENU menu, HWND toolbar, const CommandContext& context);

// The toolbar's buttons, left to right: bitmap index and command; 0 is a separator.
struct ToolbarButton {
  int Image;
  int Command;
};
std::span<const ToolbarButton> ToolbarButtons();

// A menu text as a tool tip: without the key after the tab, a trailing "(&X)" and "&"s.
std::wstring ToolTipText(const std::wstring& menuText);

}  // namespace velmo
