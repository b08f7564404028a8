// Commands that act on the program: menu commands, private messages, typed keys, dialog
// buttons and edit texts.
#include <cwctype>

#include "drive.h"

namespace velmo::drive {
namespace {

// A message that can be given by name on the command line; MessageValue compares the name with
// case.
struct NamedMessage {
  const wchar_t* name;
  UINT value;
};

// The program's private messages (numbered from WM_APP) and the system messages its
// tests send.
constexpr NamedMessage kMessages[] = {
    {L"WM_SOCKET_EVENT", 32769},
    {L"WM_SOCKET_DATA", 32770},
    {L"WM_LIST_NOTIFY", 32771},
    {L"WM_ACTIVATE_INSTANCE", 32773},
    {L"WM_SEND_NOW", 32774},
    {L"WM_CLOSE_FOR_EXIT", 32775},
    {L"WM_NEWMAIL_SEEN", 32776},
    {L"WM_NEWMAIL_SHOW", 32777},
    {L"WM_NEWMAIL_RESET", 32778},
    {L"WM_VIEW_MARKS_CHANGED", 32779},
    {L"WM_VIEW_ITEM_UPDATED", 32780},
    {L"WM_FETCH_DONE_BROWSER", 32798},
    {L"WM_PREVIEW_REFRESH", 32799},
    {L"WM_TREE_CONTEXTMENU", 32800},
    {L"WM_HTML_PREVIEW_FAILED", 32803},
    {L"WM_FETCH_DONE_HTMLVIEW", 32804},
    {L"WM_FETCH_FAILED_HTMLVIEW", 32805},
    {L"WM_FETCH_DONE_ATTACH", 32806},
    {L"WM_FETCH_FAILED_ATTACH", 32807},
    {L"WM_IMAP_PUSH_NEWMAIL", 32808},
    {L"WM_FETCH_FAILED_VIEWER", 32812},
    {L"WM_FETCH_DONE_VIEWER", 32813},
    {L"WM_IMAP_PREVIEW_READY", 32816},
    {L"WM_UPDATE_CHECK_DONE", 32858},
    {L"WM_TRAY_NOTIFY", 32868},
    {L"WM_CLOSE", WM_CLOSE},
    {L"WM_QUERYENDSESSION", WM_QUERYENDSESSION},
    {L"WM_ENDSESSION", WM_ENDSESSION},
    {L"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {L"WM_SYSCOLORCHANGE", WM_SYSCOLORCHANGE},
    {L"WM_SETFOCUS", WM_SETFOCUS},
    {L"WM_ACTIVATE", WM_ACTIVATE},
};

// Tries the names first, then a number from 0 to 0xFFFF, so WM_CLOSE, 16 and 0x10 give the same
// message. A name missing from the table, or written in lower case, falls through to ParseNumber
// and fails. The value is left alone on failure.
bool MessageValue(const std::wstring& text, UINT& value) {
  for (const NamedMessage& m : kMessages) {
    if (text == m.name) {
      value = m.value;
      return true;
    }
  }
  long long number = 0;
  if (!ParseNumber(text, number) || number < 0 || number > 0xFFFF) return false;
  value = static_cast<UINT>(number);
  return true;
}

// Succeeds once the command is in the main window's queue, which says nothing about whether the
// program has handled it yet.
int RunCommand(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  long long id = 0, lparam = 0;
  // The argument count is checked before positional[0] is touched. The id has to fit the low word
  // of wParam, as anything above 0xFFFF would spill into the notification code.
  if (!ParseArgs(words, {L"--lparam"}, {}, args, error) || args.positional.size() != 1 ||
      !ParseNumber(args.positional[0], id) || id < 0 || id > 0xFFFF ||
      (args.Has(L"--lparam") && !ParseNumber(args.Get(L"--lparam"), lparam)))
    return Usage(error.empty() ? L"usage: command ID [--lparam N]" : error);
  Target target;
  if (!FindTarget(target, error)) return Fail(error);
  HWND main = MainWindow(target.pid);
  if (!main) return Fail(L"the program has no main window");
  // Notification code 0: the command comes from a menu, as a click would send it.
  if (!PostMessageW(main, WM_COMMAND, static_cast<WPARAM>(id), static_cast<LPARAM>(lparam)))
    return Fail(L"the command could not be posted");
  return kOk;
}

// Posts the message by default and returns at once. With --send it waits for the answer and prints
// it as a number.
int RunMessage(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  UINT message = 0;
  long long wparam = 0, lparam = 0;
  if (!ParseArgs(words, {L"--window"}, {L"--send"}, args, error) || args.positional.size() != 3 ||
      !MessageValue(args.positional[0], message) || !ParseNumber(args.positional[1], wparam) ||
      !ParseNumber(args.positional[2], lparam))
    return Usage(error.empty()
                     ? L"usage: message NAME|VALUE WPARAM LPARAM [--window WINDOW] [--send]"
                     : error);
  HWND window = nullptr;
  if (!ResolveWindow(args.Get(L"--window", L"main"), window, error)) return Fail(error);
  if (args.Has(L"--send")) {
    DWORD_PTR result = 0;
    // Called directly and not through Send, which returns 0 for a hung program and so cannot tell
    // that from an answer of 0. The wait is also longer, 30 seconds.
    if (!SendMessageTimeoutW(window, message, static_cast<WPARAM>(wparam),
                             static_cast<LPARAM>(lparam), SMTO_ABORTIFHUNG, 30000, &result))
      return Fail(L"the message was not answered");
    WriteLine(std::to_string(static_cast<long long>(result)));
    return kOk;
  }
  if (!PostMessageW(window, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)))
    return Fail(L"the message could not be posted");
  return kOk;
}

struct NamedKey {
  const wchar_t* name;
  WORD vk;
};

// Names must be in upper case, because ParseKeys converts the typed name before it compares.
// Several names may share a key, as DEL and DELETE do.
constexpr NamedKey kKeys[] = {
    {L"ENTER", VK_RETURN},   {L"TAB", VK_TAB},    {L"ESC", VK_ESCAPE},    {L"BS", VK_BACK},
    {L"BACKSPACE", VK_BACK}, {L"DEL", VK_DELETE}, {L"DELETE", VK_DELETE}, {L"INS", VK_INSERT},
    {L"HOME", VK_HOME},      {L"END", VK_END},    {L"PGUP", VK_PRIOR},    {L"PGDN", VK_NEXT},
    {L"UP", VK_UP},          {L"DOWN", VK_DOWN},  {L"LEFT", VK_LEFT},     {L"RIGHT", VK_RIGHT},
    {L"SPACE", VK_SPACE},    {L"APPS", VK_APPS},  {L"F1", VK_F1},         {L"F2", VK_F2},
    {L"F3", VK_F3},          {L"F4", VK_F4},      {L"F5", VK_F5},         {L"F6", VK_F6},
    {L"F7", VK_F7},          {L"F8", VK_F8},      {L"F9", VK_F9},         {L"F10", VK_F10},
    {L"F11", VK_F11},        {L"F12", VK_F12},
};

// Builds one half of a keystroke, down or up, with both the virtual key and its scan code filled
// in for programs that look at either.
INPUT Key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  // These keys share their scan codes with the numeric keypad; the extended flag is what tells
  // them apart.
  if (vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT || vk == VK_DELETE ||
      vk == VK_INSERT || vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT)
    in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return in;
}

// Sends a character independently of the keyboard layout: the virtual key stays 0 and the UTF-16
// unit travels in wScan. A character outside the basic plane goes out as its two surrogates, one
// after the other.
INPUT Unicode(wchar_t c, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = c;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

// Key text: ^ Ctrl, + Shift, % Alt for the next key; {NAME} a named key; {+} {^} {%} {{}
// {}} {~} the character itself; ~ Enter; any other character is typed as it stands.
bool ParseKeys(const std::wstring& text, std::vector<INPUT>& inputs, std::wstring& error) {
  // Modifiers collected for the next key. They wait here until press uses and clears them, so they
  // never reach beyond one key.
  std::vector<WORD> modifiers;
  // Holds the pending modifiers around one keystroke and releases them in reverse order. ^{F4}
  // gives Ctrl down, F4 down, F4 up, Ctrl up.
  auto press = [&](WORD vk) {
    for (WORD m : modifiers) inputs.push_back(Key(m, false));
    inputs.push_back(Key(vk, false));
    inputs.push_back(Key(vk, true));
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) inputs.push_back(Key(*m, true));
    modifiers.clear();
  };
  // A plain character goes out as Unicode input. With a modifier it needs a real virtual key,
  // since shortcuts are recognized by key and not by character.
  auto type = [&](wchar_t c) {
    if (modifiers.empty()) {
      inputs.push_back(Unicode(c, false));
      inputs.push_back(Unicode(c, true));
      return true;
    }
    // The low byte is the virtual key, the high byte the shift state it needs; -1 means that the
    // current layout has no key for the character.
    const SHORT scan = VkKeyScanW(c);
    if (scan == -1) {
      error = L"no key types " + std::wstring(1, c) + L" with a modifier";
      return false;
    }
    // An upper-case letter brings its own Shift: on a US layout A gives 0x141, so ^A is sent as
    // Ctrl, Shift and the A key.
    if (scan & 0x100) modifiers.push_back(VK_SHIFT);
    press(static_cast<WORD>(scan & 0xFF));
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'^' || c == L'+' || c == L'%') {
      modifiers.push_back(c == L'^' ? VK_CONTROL : c == L'+' ? VK_SHIFT : VK_MENU);
    } else if (c == L'~') {
      press(VK_RETURN);
    } else if (c == L'{') {
      // The search starts after the first character of the name, so that {}} is read as the name }
      // and not as an empty name. For the same reason {} alone is reported as unclosed.
      const size_t close = text.find(L'}', i + 2);
      if (close == std::wstring::npos) {
        error = L"unclosed { in key text";
        return false;
      }
      std::wstring name = text.substr(i + 1, close - i - 1);
      i = close;
      // A single sign stands for itself. It goes through type and so keeps pending modifiers: ^{+}
      // is Ctrl with the plus sign. A single letter or digit in braces is looked up as a key name
      // instead, and is unknown.
      if (name.size() == 1 && !std::iswalnum(name[0])) {
        if (!type(name[0])) return false;
        continue;
      }
      for (wchar_t& ch : name) ch = static_cast<wchar_t>(std::towupper(ch));
      WORD vk = 0;
      for (const NamedKey& k : kKeys)
        if (name == k.name) vk = k.vk;
      // No entry has the virtual key 0, so it serves as the mark for a name that was not found.
      if (vk == 0) {
        error = L"unknown key {" + name + L"}";
        return false;
      }
      press(vk);
    } else if (!type(c)) {
      return false;
    }
  }
  // A modifier with no key after it would otherwise be dropped silently.
  if (!modifiers.empty()) {
    error = L"a modifier at the end of the key text";
    return false;
  }
  return true;
}

int RunKeys(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2)
    return Usage(error.empty() ? L"usage: keys WINDOW TEXT" : error);
  std::vector<INPUT> inputs;
  // The whole text is parsed before any window is looked up or raised, so a mistake at its end
  // does not leave half of it typed.
  if (!ParseKeys(args.positional[1], inputs, error)) return Usage(error);
  HWND window = nullptr;
  if (!ResolveWindow(args.positional[0], window, error)) return Fail(error);
  if (!BringToFront(window)) return Fail(L"the window could not be brought to the front");
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // One key at a time, each handled before the next, as a typist would. Another program
  // that takes the foreground meanwhile (a test beside this one) gives it back first; a
  // window of the program itself that the keys opened keeps it.
  for (INPUT& in : inputs) {
    DWORD foregroundPid = 0;
    // Compared by process and not by window, so a dialog opened by an earlier key receives the
    // rest of the keys.
    GetWindowThreadProcessId(GetForegroundWindow(), &foregroundPid);
    if (foregroundPid != pid && !BringToFront(window))
      return Fail(L"the window could not be brought to the front");
    if (SendInput(1, &in, sizeof(INPUT)) != 1) return Fail(L"the keys could not be sent");
    Sleep(10);
  }
  DWORD_PTR ignored = 0;
  // Waits up to five seconds for the window to answer a message that does nothing. The outcome is
  // ignored: keys that closed the window do not turn the command into a failure.
  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  return kOk;
}

// "はい(&Y)" is found as "はい(&Y)", "はい(Y)" and "はい"; "設定(&O)..." also as "設定".
bool ButtonTextMatches(const std::wstring& text, const std::wstring& wanted) {
  if (text == wanted) return true;
  std::wstring plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the mnemonic mark and keeps the character after it, so && becomes a single &. A lone &
    // at the very end stays.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  if (plain == wanted) return true;
  // The dots have to go first, because they stand behind the parenthesis: 設定(O)... becomes 設定(O),
  // then 設定. The size checks keep a text that is nothing but such a suffix from shrinking to
  // nothing.
  if (plain.size() > 3 && plain.compare(plain.size() - 3, 3, L"...") == 0)
    plain.resize(plain.size() - 3);
  // Only a parenthesis around exactly one character is taken for a mnemonic; a longer remark in
  // parentheses stays part of the text.
  if (plain.size() > 3 && plain.back() == L')' && plain[plain.size() - 3] == L'(')
    plain.resize(plain.size() - 3);
  return plain == wanted;
}

// Passed through EnumChildWindows as its LPARAM. It may live on the caller's stack because the
// enumeration ends before that call returns.
struct ButtonSearch {
  const std::wstring* wanted;
  HWND found;
};

// Returning TRUE goes on to the next descendant and FALSE stops, so the first match wins. Check
// boxes, radio buttons and group boxes have the class Button too and can match.
BOOL CALLBACK MatchButtonText(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ButtonSearch*>(data);
  if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0) return TRUE;
  if (!ButtonTextMatches(TextOf(child), *search->wanted)) return TRUE;
  search->found = child;
  return FALSE;
}

int RunPress(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2)
    return Usage(error.empty() ? L"usage: press WINDOW BUTTON-TEXT" : error);
  HWND window = nullptr;
  if (!ResolveWindow(args.positional[0], window, error)) return Fail(error);
  ButtonSearch search{&args.positional[1], nullptr};
  EnumChildWindows(window, MatchButtonText, reinterpret_cast<LPARAM>(&search));
  // The search result decides here, not the return value of EnumChildWindows.
  if (!search.found) return Fail(L"no button " + args.positional[1] + L" in " + args.positional[0]);
  if (!IsWindowEnabled(search.found))
    return Fail(L"the button " + args.positional[1] + L" is disabled");
  // Posted, so that a dialog the button opens does not hold up the driver.
  const int id = GetDlgCtrlID(search.found);
  // Tells the parent what a clicked button would tell it, without involving the button itself. A
  // check box therefore keeps its state; RunClick is the command that changes it.
  if (!PostMessageW(GetParent(search.found), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                    reinterpret_cast<LPARAM>(search.found)))
    return Fail(L"the click could not be posted");
  return kOk;
}

// Finds any control by window and id, not only edits; set-text, click and get-text share it. The
// caller must already have checked that there are at least two positional arguments.
bool FindEdit(const Args& args, HWND& control, std::wstring& error) {
  HWND window = nullptr;
  long long id = 0;
  if (!ParseNumber(args.positional[1], id)) {
    error = L"bad control id " + args.positional[1];
    return false;
  }
  if (!ResolveWindow(args.positional[0], window, error)) return false;
  control = FindControl(window, static_cast<int>(id));
  if (!control) error = L"no control " + args.positional[1] + L" in " + args.positional[0];
  return control != nullptr;
}

int RunSetText(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 3)
    return Usage(error.empty() ? L"usage: set-text WINDOW CONTROL-ID TEXT" : error);
  HWND control = nullptr;
  if (!FindEdit(args, control, error)) return Fail(error);
  DWORD_PTR result = 0;
  // The system copies the string of WM_SETTEXT across processes, so a pointer of ours will do and
  // no RemoteMemory is needed. A timeout and a refusal by the control end in the same error.
  if (!SendMessageTimeoutW(control, WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(args.positional[2].c_str()), SMTO_ABORTIFHUNG,
                           5000, &result) ||
      result == FALSE)
    return Fail(L"the control refused the text");
  return kOk;
}

// A click as the mouse gives it: a check box changes its state before the dialog hears of it.
int RunClick(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2)
    return Usage(error.empty() ? L"usage: click WINDOW CONTROL-ID" : error);
  HWND control = nullptr;
  if (!FindEdit(args, control, error)) return Fail(error);
  // Checked beforehand, since a posted click brings back no answer that could show it had no
  // effect.
  if (!IsWindowEnabled(control))
    return Fail(L"the control " + args.positional[1] + L" is disabled");
  // Posted for the same reason as in RunPress: a dialog opened by the click would otherwise block
  // the driver until it closed.
  if (!PostMessageW(control, BM_CLICK, 0, 0)) return Fail(L"the click could not be posted");
  return kOk;
}

// Writes the text as plain UTF-8 and not as a JSON literal, unlike the commands that list
// controls.
int RunGetText(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2)
    return Usage(error.empty() ? L"usage: get-text WINDOW CONTROL-ID" : error);
  HWND control = nullptr;
  if (!FindEdit(args, control, error)) return Fail(error);
  WriteLine(ToUtf8(TextOf(control)));
  return kOk;
}

// The control id of the window that holds the keyboard focus in WINDOW's thread (0: none).
int RunFocus(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 1)
    return Usage(error.empty() ? L"usage: focus WINDOW" : error);
  HWND window = nullptr;
  if (!ResolveWindow(args.positional[0], window, error)) return Fail(error);
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
    return Fail(L"the window's thread gave no focus information");
  WriteLine(std::to_string(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0));
  return kOk;
}

}  // namespace

const std::vector<Command>& InputCommands() {
  static const std::vector<Command> commands = {
      {L"command", L"command ID [--lparam N]", RunCommand},
      {L"message", L"message NAME|VALUE WPARAM LPARAM [--window WINDOW] [--send]", RunMessage},
      {L"keys", L"keys WINDOW TEXT", RunKeys},
      {L"press", L"press WINDOW BUTTON-TEXT", RunPress},
      {L"set-text", L"set-text WINDOW CONTROL-ID TEXT", RunSetText},
      {L"click", L"click WINDOW CONTROL-ID", RunClick},
      {L"get-text", L"get-text WINDOW CONTROL-ID", RunGetText},
      {L"focus", L"focus WINDOW", RunFocus},
  };
  return commands;
}

}  // namespace velmo::drive
