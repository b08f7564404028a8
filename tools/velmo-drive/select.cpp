// select-row: selects one row of a list as a click does (the old selection cleared, the row
// selected and focused, so the program gets its LVN_ITEMCHANGED), optionally timing until a
// control shows a text, optionally only once a file (the program's log) holds a text.
// Benchmarks use it to time the program's reaction without the
// driver's own start in the figure.
// clang-format off
#include "drive.h"  // windows.h before commctrl.h
// clang-format on

#include <commctrl.h>

#include <cstdint>
#include <cstdio>

namespace velmo::drive {
namespace {

constexpr size_t kTextChars = 4096;
constexpr long long kMaxTimeoutSeconds = 3600;
constexpr size_t kMaxLogBytes = 64 * 1024 * 1024;

bool RowText(HWND list, RemoteMemory& memory, int row, int column, std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = memory.At<wchar_t>(sizeof(LVITEMW));
  item.cchTextMax = static_cast<int>(kTextChars);
  const wchar_t empty = L'\0';
  if (!memory.Write(0, &item, sizeof(item)) ||
      !memory.Write(sizeof(LVITEMW), &empty, sizeof(empty)))
    return false;
  Send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
       reinterpret_cast<LPARAM>(memory.Address()));
  if (!memory.Read(0, &item, sizeof(item))) return false;
  text.clear();
  if (!item.pszText || item.pszText == LPSTR_TEXTCALLBACKW) return true;
  return memory.ReadString(item.pszText, kTextChars, text);
}

// The first row with a column (or the given one) that contains `wanted`; -1 when none.
int FindRow(HWND list, RemoteMemory& memory, const std::wstring& wanted, int onlyColumn) {
  HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
  int columns = header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  if (columns <= 0) columns = 1;
  const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    for (int c = onlyColumn >= 0 ? onlyColumn : 0; c < (onlyColumn >= 0 ? onlyColumn + 1 : columns);
         ++c) {
      std::wstring text;
      if (RowText(list, memory, row, c, text) && text.find(wanted) != std::wstring::npos)
        return row;
    }
  }
  return -1;
}

bool SetRowState(HWND list, RemoteMemory& memory, int row, UINT state) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = state;
  return memory.Write(0, &item, sizeof(item)) &&
         Send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
              reinterpret_cast<LPARAM>(memory.Address())) != 0;
}

std::uint64_t EpochMs() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return ticks / 10000 - 11644473600000ULL;
}

// Whether the file holds the text (as bytes: the log is UTF-8, the text ASCII).
bool FileHolds(const std::wstring& path, const std::string& text) {
  KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (bytes.size() < kMaxLogBytes &&
         ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  return bytes.find(text) != std::string::npos;
}

double MsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

int RunSelectRow(const std::vector<std::wstring>& words) {
  static const wchar_t kUsageText[] =
      L"usage: select-row ROW | --match TEXT [--column C] [--wait-text CONTROL-ID TEXT] "
      L"[--when-file FILE TEXT] [--timeout S] [--window WINDOW] [--id N]";
  std::vector<std::wstring> rest;
  long long waitId = -1;
  std::wstring waitText, whenFile, whenText;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == L"--when-file") {
      if (i + 2 >= words.size() || words[i + 2].empty()) return Usage(kUsageText);
      whenFile = words[i + 1];
      whenText = words[i + 2];
      i += 2;
    } else if (words[i] == L"--wait-text") {
      if (i + 2 >= words.size() || !ParseNumber(words[i + 1], waitId) || words[i + 2].empty())
        return Usage(kUsageText);
      waitText = words[i + 2];
      i += 2;
    } else {
      rest.push_back(words[i]);
    }
  }
  Args args;
  std::wstring error;
  long long row = -1, column = -1, timeout = 30;
  if (!ParseArgs(rest, {L"--match", L"--column", L"--timeout", L"--window", L"--id"}, {}, args,
                 error) ||
      args.positional.size() != (args.Has(L"--match") ? 0u : 1u) ||
      (!args.positional.empty() && (!ParseNumber(args.positional[0], row) || row < 0)) ||
      (args.Has(L"--column") && (!ParseNumber(args.Get(L"--column"), column) || column < 0)) ||
      (args.Has(L"--timeout") && (!ParseNumber(args.Get(L"--timeout"), timeout) || timeout < 1 ||
                                  timeout > kMaxTimeoutSeconds)))
    return Usage(error.empty() ? kUsageText : error);
  HWND list = nullptr;
  if (!FindListControl(args, kMailListId, WC_LISTVIEWW, list, error)) return Fail(error);
  HWND shows = nullptr;
  if (waitId >= 0) {
    shows = FindControl(GetAncestor(list, GA_ROOT), static_cast<int>(waitId));
    if (!shows) return Fail(L"no control " + std::to_wstring(waitId));
  }
  RemoteMemory memory(PidOf(list), sizeof(LVITEMW) + (kTextChars + 1) * 2);
  if (!memory.Valid()) return Fail(L"no memory in the program's process");
  if (args.Has(L"--match")) {
    row = FindRow(list, memory, args.Get(L"--match"), static_cast<int>(column));
    if (row < 0) return Fail(L"no row holds " + args.Get(L"--match"));
  } else if (row >= Send(list, LVM_GETITEMCOUNT, 0, 0)) {
    return Fail(L"no row " + std::to_wstring(row));
  }
  Send(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  if (!whenFile.empty()) {
    // The caller may now start what writes the file.
    WriteLine("{\"waiting\":" + std::to_string(row) + "}");
    const std::string text = ToUtf8(whenText);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout) * 1000;
    while (!FileHolds(whenFile, text)) {
      if (GetTickCount64() > deadline) return Fail(L"the file did not hold the text in time");
      Sleep(1);
    }
  }
  const std::uint64_t at = EpochMs();
  LARGE_INTEGER start{};
  QueryPerformanceCounter(&start);
  if (!SetRowState(list, memory, -1, 0) ||
      !SetRowState(list, memory, static_cast<int>(row), LVIS_SELECTED | LVIS_FOCUSED))
    return Fail(L"the row could not be selected");
  std::string line = "{\"row\":" + std::to_string(row) + ",\"at\":" + std::to_string(at);
  if (shows) {
    while (TextOf(shows).find(waitText) == std::wstring::npos) {
      if (MsSince(start) > static_cast<double>(timeout) * 1000.0)
        return Fail(L"the control did not show the text within the time-out");
      Sleep(1);
    }
    char ms[32];
    snprintf(ms, sizeof(ms), "%.1f", MsSince(start));
    line += std::string(",\"ms\":") + ms;
  }
  WriteLine(line + "}");
  return kOk;
}

}  // namespace

const std::vector<Command>& SelectCommands() {
  static const std::vector<Command> commands = {
      {L"select-row",
       L"select-row ROW | --match TEXT [--column C] [--wait-text CONTROL-ID TEXT] "
       L"[--when-file FILE TEXT] [--timeout S] [--window WINDOW] [--id N]",
       RunSelectRow},
  };
  return commands;
}

}  // namespace velmo::drive
