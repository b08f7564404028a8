#pragma once
// Shared pieces of the GUI test driver: arguments, output, the program's windows and
// memory inside the program's process.
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_handle.h"

namespace velmo::drive {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr wchar_t kMainClass[] = L"VelmoCustomMainWndClass";
constexpr int kMailListId = 401;
constexpr int kStatusBarId = 402;
constexpr int kToolbarId = 2001;
constexpr int kTreeId = 2200;

struct Args {
  std::map<std::wstring, std::wstring> options;
  std::vector<std::wstring> positional;
  bool Has(const std::wstring& name) const { return options.count(name) != 0; }
  std::wstring Get(const std::wstring& name, const std::wstring& fallback = L"") const;
};

// Options in valueOptions take a value, those in flagOptions do not; anything else starting
// with "--" is an error. A lone "--" ends the options.
bool ParseArgs(const std::vector<std::wstring>& words,
               const std::vector<std::wstring>& valueOptions,
               const std::vector<std::wstring>& flagOptions, Args& out, std::wstring& error);
// Decimal, 0x hexadecimal, or negative decimal; false on anything else.
bool ParseNumber(std::wstring_view text, long long& value);

std::string ToUtf8(std::wstring_view text);
// A JSON string literal, quotes included.
std::string Json(std::wstring_view text);
// A JSON true or false.
std::string Bool(bool value);
void WriteLine(std::string_view utf8);
void WriteError(std::wstring_view message);
int Fail(std::wstring_view message);   // writes the message, returns kFailed
int Usage(std::wstring_view message);  // writes the message, returns kUsage

DWORD PidOf(HWND window);
// SendMessage that gives up on a hung program after five seconds (0 then).
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The process under test: chosen with --pid, else with --exe (its executable's full path),
// else the owner of the main window, else a process whose executable is VelmoP64.exe or
// VelmoP.exe and that owns a top-level window.
struct Target {
  DWORD pid = 0;
};
void SetTargetPid(DWORD pid);
void SetTargetExe(const std::wstring& path);
// Whether the process is the one --pid or --exe chose (any process when neither was given).
bool PidMatches(DWORD pid);
std::wstring ImagePathOf(DWORD pid);  // lower case, backslashes
bool FindTarget(Target& target, std::wstring& error);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);   // WM_GETTEXT, which crosses processes
std::string WindowId(HWND window);  // "0x…" as printed by the commands
// Top-level windows of the process in Z order, hidden ones included.
std::vector<HWND> TopLevelWindows(DWORD pid);
HWND MainWindow(DWORD pid);
// WINDOW argument: "main", a handle "0x…", "class:NAME", "title:TEXT", or a text matched
// against titles and then classes. Visible windows win over hidden ones.
bool ResolveWindow(const std::wstring& wanted, HWND& window, std::wstring& error);
// A descendant with this control id (dialog pages and nested panes included).
HWND FindControl(HWND parent, int id);
// A control of the main window (or of --window) with this id and window class.
bool FindListControl(const Args& args, int defaultId, const wchar_t* className, HWND& control,
                     std::wstring& error);
bool BringToFront(HWND window);

// Memory in the target process for control messages whose data is a pointer.
class RemoteMemory {
 public:
  RemoteMemory(DWORD pid, size_t size);
  ~RemoteMemory();
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;
  bool Valid() const { return address_ != nullptr; }
  // Leaves the memory to the target, for a thread of ours that may still use it.
  void Abandon() { address_ = nullptr; }
  void* Address() const { return address_; }
  template <typename T>
  T* At(size_t offset) const {
    return reinterpret_cast<T*>(static_cast<char*>(address_) + offset);
  }
  bool Write(size_t offset, const void* data, size_t size);
  bool Read(size_t offset, void* data, size_t size) const;
  // Reads a NUL-terminated UTF-16 string at an address of the target process.
  bool ReadString(const void* remoteAddress, size_t maxChars, std::wstring& text) const;

 private:
  KernelHandle process_;
  void* address_ = nullptr;
  size_t size_ = 0;
};

// Calls a user32 function with up to six arguments on a thread of the target process
// and returns its result (user objects such as menus live in their owner's process).
std::optional<unsigned long long> CallInTarget(DWORD pid, const char* user32Function,
                                               std::vector<unsigned long long> arguments);

struct Command {
  const wchar_t* name;
  const wchar_t* usage;
  int (*run)(const std::vector<std::wstring>& words);
};

const std::vector<Command>& WindowCommands();   // wait-window, windows, screenshot
const std::vector<Command>& InputCommands();    // command, message, keys, press, set/get-text
const std::vector<Command>& ControlCommands();  // list-rows, tree, status, toolbar
const std::vector<Command>& MenuCommands();     // menu-state, menus
const std::vector<Command>& MouseCommands();    // click-header, click-tree, drag-tree
const std::vector<Command>& TextCommands();     // collate
const std::vector<Command>& DropCommands();     // drop-files
const std::vector<Command>& SelectCommands();   // select-row

}  // namespace velmo::drive
