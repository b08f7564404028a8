// Commands about whole windows: waiting for one, listing them, taking a picture of them.
#include <algorithm>
#include <cwchar>

#include "drive.h"
#include "image_file.h"

namespace velmo::drive {
namespace {

// Statics, buttons and edits of a dialog or message box, in tab order.
std::string DialogParts(HWND dialog) {
  // Kept apart while the children are walked once, then joined into three arrays. The result
  // begins with a comma because RunWindows appends it to an object that is still open.
  std::string statics, buttons, edits;
  // Visits direct children only; controls inside a nested child window are not listed.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::wstring cls = ClassOf(child);
    const std::wstring text = TextOf(child);
    const int id = GetDlgCtrlID(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    auto add = [](std::string& list, const std::string& item) {
      list += list.empty() ? item : "," + item;
    };
    // A group box has the window class Button but only shows a caption, so it is counted as text.
    // This test must stay ahead of the general Button branch. Captions that are empty are left
    // out.
    if (_wcsicmp(cls.c_str(), L"Static") == 0 ||
        (_wcsicmp(cls.c_str(), L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX)) {
      if (!text.empty()) add(statics, Json(text));
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      // Push buttons answer zero, so they appear as not checked; so does a three-state box in its
      // undetermined state. The call waits for the dialog's thread to answer.
      const LRESULT check = SendMessageW(child, BM_GETCHECK, 0, 0);
      add(buttons, "{\"id\":" + std::to_string(id) + ",\"text\":" + Json(text) + ",\"enabled\":" +
                       Bool(IsWindowEnabled(child)) + ",\"checked\":" + Bool(check == BST_CHECKED) +
                       ",\"visible\":" + Bool(IsWindowVisible(child)) + "}");
    } else if (_wcsicmp(cls.c_str(), L"Edit") == 0 || cls.compare(0, 8, L"RICHEDIT") == 0) {
      add(edits, "{\"id\":" + std::to_string(id) + ",\"text\":" + Json(text) + "}");
    }
  }
  return ",\"statics\":[" + statics + "],\"buttons\":[" + buttons + "],\"edits\":[" + edits + "]";
}

int RunWindows(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {L"--visible"}, args, error) || !args.positional.empty())
    return Usage(error.empty() ? L"usage: windows [--visible]" : error);
  Target target;
  if (!FindTarget(target, error)) return Fail(error);
  // Read once before the loop, so that a change of focus during the listing can't mark two windows
  // as foreground.
  const HWND foreground = GetForegroundWindow();
  for (HWND window : TopLevelWindows(target.pid)) {
    const bool visible = IsWindowVisible(window) != FALSE;
    if (args.Has(L"--visible") && !visible) continue;
    const std::wstring cls = ClassOf(window);
    HWND owner = GetWindow(window, GW_OWNER);
    // Stays a bare JSON null for a window without an owner; a handle is put in quotes.
    std::string ownerText = "null";
    if (owner) {
      ownerText = "\"";
      ownerText += WindowId(owner);
      ownerText += '"';
    }
    RECT r{};
    GetWindowRect(window, &r);
    // The rectangle is written as left, top, width and height in screen coordinates, unlike the
    // control command, which uses client coordinates.
    std::string line = "{\"hwnd\":\"" + WindowId(window) + "\",\"class\":" + Json(cls) +
                       ",\"title\":" + Json(TextOf(window)) + ",\"visible\":" + Bool(visible) +
                       ",\"minimized\":" + Bool(IsIconic(window)) +
                       ",\"enabled\":" + Bool(IsWindowEnabled(window)) +
                       ",\"foreground\":" + Bool(window == foreground) + ",\"owner\":" + ownerText +
                       ",\"rect\":[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                       std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) +
                       "]";
    // #32770 is the system's class for dialogs, message boxes included. The parts have to be added
    // before the closing brace below.
    if (cls == L"#32770") line += DialogParts(window);
    WriteLine(line + "}");
  }
  return kOk;
}

// The whole text must be a number: "1.5" passes and "5s" doesn't. Empty text needs its own test,
// because wcstod then stops at the terminator just as it does after a complete number. The range
// also keeps out infinity and NaN, which wcstod accepts.
bool ParseSeconds(const std::wstring& text, double& seconds) {
  wchar_t* end = nullptr;
  seconds = std::wcstod(text.c_str(), &end);
  return !text.empty() && end && *end == L'\0' && seconds >= 0 && seconds <= 3600;
}

int RunWaitWindow(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--title", L"--timeout"}, {L"--hidden"}, args, error) ||
      args.positional.size() != 1)
    return Usage(error.empty() ? L"usage: wait-window CLASS [--title TEXT] [--timeout S] [--hidden]"
                               : error);
  // The failure message at the end repeats this default as text, so the two must change together.
  double seconds = 10;
  if (args.Has(L"--timeout") && !ParseSeconds(args.Get(L"--timeout"), seconds))
    return Usage(L"bad timeout " + args.Get(L"--timeout"));
  const std::wstring cls = args.positional[0];
  // Fractions count to the millisecond: 1.5 seconds puts the deadline 1500 ms ahead.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    HWND found = nullptr;
    // Goes through the top-level windows from the front of the z-order, so of several matches the
    // frontmost is reported.
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
      if (ClassOf(window) != cls) continue;
      // With --pid or --exe only that process counts; otherwise any, since the program
      // may not have been found yet when the wait begins.
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      if (!PidMatches(pid)) continue;
      if (!args.Has(L"--hidden") && !IsWindowVisible(window)) continue;
      if (args.Has(L"--title") && TextOf(window) != args.Get(L"--title")) continue;
      found = window;
      break;
    }
    if (found) {
      DWORD pid = 0;
      GetWindowThreadProcessId(found, &pid);
      // The title is read again here, so it can differ from the one matched above if the program
      // has just changed it.
      WriteLine("{\"hwnd\":\"" + WindowId(found) + "\",\"pid\":" + std::to_string(pid) +
                ",\"exe\":" + Json(ImagePathOf(pid)) + ",\"class\":" + Json(cls) +
                ",\"title\":" + Json(TextOf(found)) + "}");
      return kOk;
    }
    // Tested after the search, so a timeout of 0 still looks once.
    if (GetTickCount64() >= deadline) break;
    Sleep(100);
  }
  return Fail(L"no window of class " + cls +
              (args.Has(L"--title") ? L" titled " + args.Get(L"--title") : L"") + L" within " +
              args.Get(L"--timeout", L"10") + L" s");
}

int RunScreenshot(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window"}, {L"--desktop"}, args, error) || args.positional.size() != 1)
    return Usage(error.empty() ? L"usage: screenshot FILE [--window WINDOW | --desktop]" : error);
  RECT area{};
  // A plain flag that takes the primary screen, and it wins if --window is given too. The
  // --desktop that main handles comes before the command word and takes a name.
  if (args.Has(L"--desktop")) {
    area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  } else if (args.Has(L"--window")) {
    HWND window = nullptr;
    if (!ResolveWindow(args.Get(L"--window"), window, error)) return Fail(error);
    GetWindowRect(window, &area);
  } else {
    Target target;
    if (!FindTarget(target, error)) return Fail(error);
    bool any = false;
    // Without an option the picture covers the smallest rectangle around all visible, non-empty
    // windows of the program: {0, 0, 100, 100} and {50, 50, 200, 150} give {0, 0, 200, 150}.
    // Whatever lies between them is inside the area too.
    for (HWND window : TopLevelWindows(target.pid)) {
      RECT r;
      if (!IsWindowVisible(window) || !GetWindowRect(window, &r) || IsRectEmpty(&r)) continue;
      if (any) {
        UnionRect(&area, &area, &r);
      } else {
        area = r;
        any = true;
      }
    }
    if (!any) return Fail(L"the program shows no window");
  }
  // Only what lies on the screen can be read back.
  RECT screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  // Right and bottom are edges, not sizes, so the origin is added: a left of -1280 and a width of
  // 3200 give a right edge of 1920.
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // Clips the area in place and fails only when nothing is left. A window half off the screen
  // therefore gives a smaller picture.
  if (!IntersectRect(&area, &area, &screen)) return Fail(L"the windows lie off the screen");
  Image image;
  if (!CaptureScreen(area, image)) return Fail(L"the screen could not be read");
  if (!WriteImageFile(args.positional[0], image, error)) return Fail(error);
  // Reports the size of the captured image, which can be less than the window's after the
  // clipping, so a caller should use these numbers and not the window's rectangle.
  WriteLine("{\"file\":" + Json(args.positional[0]) + ",\"width\":" + std::to_string(image.width) +
            ",\"height\":" + std::to_string(image.height) + "}");
  return kOk;
}

}  // namespace

const std::vector<Command>& WindowCommands() {
  // The screenshot entry names the two file endings, while the handler's own usage text says only
  // FILE.
  static const std::vector<Command> commands = {
      {L"wait-window", L"wait-window CLASS [--title TEXT] [--timeout S] [--hidden]", RunWaitWindow},
      {L"windows", L"windows [--visible]", RunWindows},
      {L"screenshot", L"screenshot FILE.png|FILE.bmp [--window WINDOW | --desktop]", RunScreenshot},
  };
  return commands;
}

}  // namespace velmo::drive
