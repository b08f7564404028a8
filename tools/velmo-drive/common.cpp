// clang-format off
#include "drive.h"  // windows.h before psapi.h
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <stdio.h>

#include <algorithm>
#include <cwctype>

namespace velmo::drive {

std::wstring Args::Get(const std::wstring& name, const std::wstring& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

bool ParseArgs(const std::vector<std::wstring>& words,
               const std::vector<std::wstring>& valueOptions,
               const std::vector<std::wstring>& flagOptions, Args& out, std::wstring& error) {
  auto listed = [](const std::vector<std::wstring>& list, const std::wstring& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::wstring& w = words[i];
    if (optionsEnded || w.size() < 3 || w.compare(0, 2, L"--") != 0) {
      if (w == L"--" && !optionsEnded) {
        optionsEnded = true;
        continue;
      }
      out.positional.push_back(w);
    } else if (listed(flagOptions, w)) {
      out.options[w] = L"1";
    } else if (listed(valueOptions, w)) {
      if (i + 1 >= words.size()) {
        error = L"option " + w + L" needs a value";
        return false;
      }
      out.options[w] = words[++i];
    } else {
      error = L"unknown option " + w;
      return false;
    }
  }
  return true;
}

bool ParseNumber(std::wstring_view text, long long& value) {
  bool negative = false;
  if (!text.empty() && text.front() == L'-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return false;
  unsigned long long result = 0;
  for (wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') {
      digit = c - L'0';
    } else if (base == 16 && std::iswxdigit(c)) {
      digit = (std::towlower(c) - L'a') + 10;
    } else {
      return false;
    }
    if (digit >= base) return false;
    result = result * base + static_cast<unsigned>(digit);
  }
  if (base == 10 && result > 0x7FFFFFFFFFFFFFFFull) return false;
  value = negative ? -static_cast<long long>(result) : static_cast<long long>(result);
  return true;
}

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Json(std::wstring_view text) {
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void WriteLine(std::string_view utf8) {
  _setmode(_fileno(stdout), _O_BINARY);
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void WriteError(std::wstring_view message) {
  _setmode(_fileno(stderr), _O_BINARY);
  std::string utf8 = ToUtf8(message);
  utf8 += '\n';
  fwrite(utf8.data(), 1, utf8.size(), stderr);
  fflush(stderr);
}

int Fail(std::wstring_view message) {
  WriteError(message);
  return kFailed;
}

int Usage(std::wstring_view message) {
  WriteError(message);
  return kUsage;
}

namespace {

DWORD chosenPid = 0;
std::wstring chosenExe;  // lower case, backslashes

std::wstring NormalPath(std::wstring path) {
  std::transform(path.begin(), path.end(), path.begin(), ::towlower);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring ImageNameOf(DWORD pid) {
  std::wstring name = ImagePathOf(pid);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return name;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> AllTopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

}  // namespace

DWORD PidOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
  return static_cast<LRESULT>(result);
}

void SetTargetPid(DWORD pid) { chosenPid = pid; }

void SetTargetExe(const std::wstring& path) { chosenExe = NormalPath(path); }

std::wstring ImagePathOf(DWORD pid) {
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = ARRAYSIZE(path);
  if (!QueryFullProcessImageNameW(process.Get(), 0, path, &size)) return {};
  return NormalPath(std::wstring(path, size));
}

bool PidMatches(DWORD pid) {
  if (chosenPid != 0) return pid == chosenPid;
  return chosenExe.empty() || ImagePathOf(pid) == chosenExe;
}

bool FindTarget(Target& target, std::wstring& error) {
  if (chosenPid != 0) {
    target.pid = chosenPid;
    return true;
  }
  const std::vector<HWND> windows = AllTopLevelWindows();
  if (!chosenExe.empty()) {
    for (HWND window : windows) {
      if (PidMatches(PidOf(window))) {
        target.pid = PidOf(window);
        return true;
      }
    }
    error = L"the program is not running (no window of " + chosenExe + L")";
    return false;
  }
  for (HWND window : windows) {
    if (ClassOf(window) == kMainClass) {
      target.pid = PidOf(window);
      return true;
    }
  }
  for (HWND window : windows) {
    const DWORD pid = PidOf(window);
    const std::wstring image = ImageNameOf(pid);
    if (image == L"velmop64.exe" || image == L"velmop.exe") {
      target.pid = pid;
      return true;
    }
  }
  error = L"the program is not running (no window of VelmoP64.exe or VelmoP.exe)";
  return false;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, ARRAYSIZE(name));
  return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    return {};
  text.resize(std::min<size_t>(static_cast<size_t>(copied), text.size() - 1));
  return text;
}

std::string WindowId(HWND window) {
  char text[32];
  snprintf(text, sizeof(text), "0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  return text;
}

std::vector<HWND> TopLevelWindows(DWORD pid) {
  std::vector<HWND> mine;
  for (HWND window : AllTopLevelWindows())
    if (PidOf(window) == pid) mine.push_back(window);
  return mine;
}

HWND MainWindow(DWORD pid) {
  for (HWND window : TopLevelWindows(pid))
    if (ClassOf(window) == kMainClass) return window;
  return nullptr;
}

bool ResolveWindow(const std::wstring& wanted, HWND& window, std::wstring& error) {
  Target target;
  if (!FindTarget(target, error)) return false;
  const std::vector<HWND> windows = TopLevelWindows(target.pid);
  long long handle = 0;
  if (wanted.size() > 2 && wanted.compare(0, 2, L"0x") == 0 && ParseNumber(wanted, handle)) {
    window = reinterpret_cast<HWND>(static_cast<INT_PTR>(handle));
    if (IsWindow(window)) return true;
    error = L"no window " + wanted;
    return false;
  }
  auto pick = [&](auto matches) -> HWND {
    HWND hidden = nullptr;
    for (HWND w : windows) {
      if (!matches(w)) continue;
      if (IsWindowVisible(w)) return w;
      if (!hidden) hidden = w;
    }
    return hidden;
  };
  const std::wstring cls = wanted == L"main" ? std::wstring(kMainClass) : L"";
  if (!cls.empty()) {
    window = pick([&](HWND w) { return ClassOf(w) == cls; });
  } else if (wanted.compare(0, 6, L"class:") == 0) {
    window = pick([&](HWND w) { return ClassOf(w) == wanted.substr(6); });
  } else if (wanted.compare(0, 6, L"title:") == 0) {
    window = pick([&](HWND w) { return TextOf(w) == wanted.substr(6); });
  } else {
    window = pick([&](HWND w) { return TextOf(w) == wanted; });
    if (!window) window = pick([&](HWND w) { return ClassOf(w) == wanted; });
  }
  if (window) return true;
  error = L"no window of the program matches " + wanted;
  return false;
}

namespace {

struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchControlId(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ControlSearch*>(data);
  if (GetDlgCtrlID(child) != search->id) return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

HWND FindControl(HWND parent, int id) {
  ControlSearch search{id, nullptr};
  EnumChildWindows(parent, MatchControlId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool FindListControl(const Args& args, int defaultId, const wchar_t* className, HWND& control,
                     std::wstring& error) {
  HWND window = nullptr;
  if (!ResolveWindow(args.Get(L"--window", L"main"), window, error)) return false;
  long long id = defaultId;
  if (args.Has(L"--id") && !ParseNumber(args.Get(L"--id"), id)) {
    error = L"bad control id " + args.Get(L"--id");
    return false;
  }
  control = FindControl(window, static_cast<int>(id));
  if (!control) {
    error = L"no control " + std::to_wstring(id) + L" in window " + args.Get(L"--window", L"main");
    return false;
  }
  if (ClassOf(control) != className) {
    error =
        L"control " + std::to_wstring(id) + L" is a " + ClassOf(control) + L", not a " + className;
    return false;
  }
  return true;
}

bool BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SetForegroundWindow(window);
    if (GetForegroundWindow() == window) return true;
    Sleep(50);
  }
  return GetForegroundWindow() == window;
}

RemoteMemory::RemoteMemory(DWORD pid, size_t size)
    : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                               PROCESS_QUERY_INFORMATION | PROCESS_CREATE_THREAD,
                           FALSE, pid)),
      size_(size) {
  if (process_)
    address_ = VirtualAllocEx(process_.Get(), nullptr, size, MEM_COMMIT | MEM_RESERVE,
                              PAGE_EXECUTE_READWRITE);
}

RemoteMemory::~RemoteMemory() {
  if (address_) VirtualFreeEx(process_.Get(), address_, 0, MEM_RELEASE);
}

bool RemoteMemory::Write(size_t offset, const void* data, size_t size) {
  if (!address_ || offset + size > size_) return false;
  SIZE_T written = 0;
  return WriteProcessMemory(process_.Get(), static_cast<char*>(address_) + offset, data, size,
                            &written) &&
         written == size;
}

bool RemoteMemory::Read(size_t offset, void* data, size_t size) const {
  if (!address_ || offset + size > size_) return false;
  SIZE_T read = 0;
  return ReadProcessMemory(process_.Get(), static_cast<char*>(address_) + offset, data, size,
                           &read) &&
         read == size;
}

bool RemoteMemory::ReadString(const void* remoteAddress, size_t maxChars,
                              std::wstring& text) const {
  text.clear();
  const wchar_t* cursor = static_cast<const wchar_t*>(remoteAddress);
  wchar_t chunk[256];
  while (text.size() < maxChars) {
    SIZE_T read = 0;
    if (!ReadProcessMemory(process_.Get(), cursor, chunk, sizeof(chunk), &read) || read == 0) {
      // The string may end near the end of a page: fall back to one character at a time.
      if (!ReadProcessMemory(process_.Get(), cursor, chunk, sizeof(wchar_t), &read) ||
          read != sizeof(wchar_t))
        return false;
    }
    const size_t count = read / sizeof(wchar_t);
    for (size_t i = 0; i < count; ++i) {
      if (chunk[i] == L'\0' || text.size() >= maxChars) return true;
      text += chunk[i];
    }
    cursor += count;
  }
  return true;
}

namespace {

// Base address of user32.dll in the target process; the function offsets are ours.
void* User32BaseIn(HANDLE process) {
  HMODULE modules[512];
  DWORD needed = 0;
  if (!EnumProcessModulesEx(process, modules, sizeof(modules), &needed, LIST_MODULES_ALL))
    return nullptr;
  const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), ARRAYSIZE(modules));
  for (DWORD i = 0; i < count; ++i) {
    wchar_t name[MAX_PATH];
    if (GetModuleBaseNameW(process, modules[i], name, MAX_PATH) &&
        _wcsicmp(name, L"user32.dll") == 0)
      return modules[i];
  }
  return nullptr;
}

template <typename T>
void Put(std::vector<unsigned char>& code, T value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  code.insert(code.end(), bytes, bytes + sizeof(T));
}

// Machine code of a thread start routine that calls the function with six arguments and
// stores its result at resultSlot.
std::vector<unsigned char> CallStub(UINT_PTR function, const unsigned long long (&a)[6],
                                    [[maybe_unused]] int count, UINT_PTR resultSlot) {
  std::vector<unsigned char> code;
#ifdef _WIN64
  const unsigned char loads[4][2] = {{0x48, 0xB9}, {0x48, 0xBA}, {0x49, 0xB8}, {0x49, 0xB9}};
  code = {0x48, 0x83, 0xEC, 0x38};  // sub rsp, 56: shadow space, two stack arguments, aligned
  for (int i = 4; i < 6; ++i) {
    code.insert(code.end(), {0x48, 0xB8});  // mov rax, imm64
    Put<unsigned long long>(code, a[i]);
    code.insert(code.end(),
                {0x48, 0x89, 0x44, 0x24, static_cast<unsigned char>(0x20 + 8 * (i - 4))});
  }
  for (int i = 0; i < 4; ++i) {
    code.insert(code.end(), loads[i], loads[i] + 2);  // mov rcx/rdx/r8/r9, imm64
    Put<unsigned long long>(code, a[i]);
  }
  code.insert(code.end(), {0x48, 0xB8});  // mov rax, function
  Put<unsigned long long>(code, function);
  code.insert(code.end(), {0xFF, 0xD0, 0x48, 0xB9});  // call rax; mov rcx, slot
  Put<unsigned long long>(code, resultSlot);
  code.insert(code.end(), {0x48, 0x89, 0x01, 0x48, 0x83, 0xC4, 0x38, 0xC3});  // store; ret
#else
  // Only as many as the function takes: it removes its own arguments from the stack.
  for (int i = count - 1; i >= 0; --i) {
    code.push_back(0x68);  // push imm32
    Put<unsigned int>(code, static_cast<unsigned int>(a[i]));
  }
  code.push_back(0xB8);  // mov eax, function
  Put<unsigned int>(code, static_cast<unsigned int>(function));
  code.insert(code.end(), {0xFF, 0xD0, 0xA3});  // call eax; mov [slot], eax
  Put<unsigned int>(code, static_cast<unsigned int>(resultSlot));
  code.insert(code.end(), {0xC2, 0x04, 0x00});  // ret 4
#endif
  return code;
}

}  // namespace

std::optional<unsigned long long> CallInTarget(DWORD pid, const char* user32Function,
                                               std::vector<unsigned long long> arguments) {
  HMODULE ours = GetModuleHandleW(L"user32.dll");
  auto* function = reinterpret_cast<char*>(GetProcAddress(ours, user32Function));
  if (!function || arguments.size() > 6) return std::nullopt;
  KernelHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid));
  if (!process) return std::nullopt;
  auto* base = static_cast<char*>(User32BaseIn(process.Get()));
  if (!base) return std::nullopt;
  RemoteMemory memory(pid, 256);
  if (!memory.Valid()) return std::nullopt;
  unsigned long long a[6] = {};
  for (size_t i = 0; i < arguments.size(); ++i) a[i] = arguments[i];
  const UINT_PTR target =
      reinterpret_cast<UINT_PTR>(base + (function - reinterpret_cast<char*>(ours)));
  const size_t slotOffset = 192;
  const std::vector<unsigned char> code =
      CallStub(target, a, static_cast<int>(arguments.size()),
               reinterpret_cast<UINT_PTR>(memory.At<char>(slotOffset)));
  unsigned long long result = 0;
  if (!memory.Write(0, code.data(), code.size()) ||
      !memory.Write(slotOffset, &result, sizeof(result)))
    return std::nullopt;
  FlushInstructionCache(process.Get(), memory.Address(), code.size());
  KernelHandle thread(CreateRemoteThread(process.Get(), nullptr, 0,
                                         reinterpret_cast<LPTHREAD_START_ROUTINE>(memory.Address()),
                                         nullptr, 0, nullptr));
  if (!thread) return std::nullopt;
  if (WaitForSingleObject(thread.Get(), 10000) != WAIT_OBJECT_0) {
    memory.Abandon();
    return std::nullopt;
  }
  if (!memory.Read(slotOffset, &result, sizeof(UINT_PTR))) return std::nullopt;
#ifndef _WIN64
  result &= 0xFFFFFFFFull;
#endif
  return result;
}

}  // namespace velmo::drive
