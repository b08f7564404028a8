// Commands that use the mouse as a user would: a click on a list's column header, a click
// on a tree node, and dragging one tree node onto another. The positions come from the
// controls themselves (their getters take pointers, so they run on memory inside the
// program's process); the buttons are real input (SendInput) to the front window.
// clang-format off
#include "drive.h"  // windows.h before commctrl.h
// clang-format on

#include <commctrl.h>

namespace velmo::drive {
namespace {

// Room for a tree node's text, in characters; TreeNodeRect adds one more when it allocates the
// buffer.
constexpr size_t kTextChars = 1024;

// Moves the pointer to a screen point; absolute coordinates span the virtual screen.
bool MoveTo(POINT screen) {
  // The origin can be negative, when a monitor stands left of or above the primary one.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN),
            height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // The scaling below divides by width - 1 and height - 1, so a size of one or less must stop
  // here.
  if (width <= 1 || height <= 1) return false;
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Scales pixels to the 0 to 65535 range of absolute input, relative to the virtual screen's
  // edge. With left 0 and width 1920, x = 960 becomes 32785 and the last pixel, 1919, becomes
  // 65535. MulDiv keeps the product in 64 bits and rounds.
  in.mi.dx = MulDiv(screen.x - left, 65535, width - 1);
  in.mi.dy = MulDiv(screen.y - top, 65535, height - 1);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  const bool sent = SendInput(1, &in, sizeof(INPUT)) == 1;
  Sleep(30);
  return sent;
}

// Carries no position: the press or release happens wherever the pointer is, so MoveTo has to come
// first.
bool Button(DWORD flag) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flag;
  const bool sent = SendInput(1, &in, sizeof(INPUT)) == 1;
  Sleep(50);
  return sent;
}

// Waits until the program has handled what the input caused.
void Settle(HWND window) {
  DWORD_PTR ignored = 0;
  // A sent message is answered only when the window's thread gets round to it, so the reply shows
  // that the thread is responding again. The wait ends after five seconds or when the thread
  // hangs, and the outcome isn't reported.
  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  Sleep(100);
}

// The root window is raised before the pointer moves, since real input goes to whatever window
// lies under the pointer.
bool Click(HWND control, POINT screen, bool right) {
  if (!BringToFront(GetAncestor(control, GA_ROOT))) return false;
  if (!MoveTo(screen)) return false;
  // The release is sent only if the press went through.
  const bool done = Button(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN) &&
                    Button(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  Settle(control);
  return done;
}

// Takes a rectangle in the control's own client coordinates. {10, 20, 110, 40} gives (60, 30),
// which is then shifted by the client area's place on the screen.
POINT CentreOnScreen(HWND control, const RECT& rect) {
  POINT p{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  ClientToScreen(control, &p);
  return p;
}

int RunClickHeader(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  long long column = 0;
  if (!ParseArgs(words, {L"--window", L"--id"}, {L"--right"}, args, error) ||
      args.positional.size() != 1 || !ParseNumber(args.positional[0], column) || column < 0)
    return Usage(error.empty() ? L"usage: click-header COLUMN [--right] [--window WINDOW] [--id N]"
                               : error);
  HWND list = nullptr;
  if (!FindListControl(args, kMailListId, WC_LISTVIEWW, list, error)) return Fail(error);
  HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
  if (!header) return Fail(L"the list has no header");
  // Columns count from zero. A failed count of -1 is also caught here, as every accepted column is
  // greater than it.
  if (column >= Send(header, HDM_GETITEMCOUNT, 0, 0)) return Fail(L"no such column");
  // The header writes the rectangle through a pointer that is valid only in its own process, so
  // the buffer is allocated there and copied back afterwards.
  RemoteMemory memory(PidOf(header), sizeof(RECT));
  RECT rect{};
  if (!memory.Valid() ||
      !Send(header, HDM_GETITEMRECT, static_cast<WPARAM>(column),
            reinterpret_cast<LPARAM>(memory.Address())) ||
      !memory.Read(0, &rect, sizeof(rect)))
    return Fail(L"the column's place could not be read");
  // A column of zero width has no middle to click.
  if (rect.right <= rect.left) return Fail(L"the column is not visible");
  // The rectangle is relative to the header, not the list, so the header is the window to convert
  // from.
  if (!Click(header, CentreOnScreen(header, rect), args.Has(L"--right")))
    return Fail(L"the click could not be sent");
  return kOk;
}

// The first node, depth first, whose text begins with `wanted`.
HTREEITEM FindNode(HWND tree, RemoteMemory& memory, HTREEITEM first, const std::wstring& wanted) {
  // Walks the siblings from `first`, testing each node before going down into its children. A null
  // `first` ends the walk at once with no match.
  for (HTREEITEM node = first; node;
       node = reinterpret_cast<HTREEITEM>(
           Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(node)))) {
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_TEXT;
    item.hItem = node;
    // The text goes right behind the TVITEMW in the same remote block. The pointer must be the
    // target's address, since the tree control follows it there.
    item.pszText = memory.At<wchar_t>(sizeof(TVITEMW));
    item.cchTextMax = static_cast<int>(kTextChars);
    std::wstring text;
    // The structure is written afresh for each node. The match is a case-sensitive prefix: "Inb"
    // finds "Inbox", and an empty text matches the first node that can be read. A node whose text
    // can't be read is passed over, but its children are still searched.
    if (memory.Write(0, &item, sizeof(item)) &&
        Send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(memory.Address())) &&
        memory.ReadString(item.pszText, kTextChars, text) && text.rfind(wanted, 0) == 0)
      return node;
    HTREEITEM child = reinterpret_cast<HTREEITEM>(
        Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node)));
    if (HTREEITEM found = child ? FindNode(tree, memory, child, wanted) : nullptr) return found;
  }
  return nullptr;
}

// The node's text rectangle in the tree's client coordinates; it must be visible.
bool NodeRect(HWND tree, RemoteMemory& memory, HTREEITEM node, RECT& rect) {
  // TVM_GETITEMRECT takes the node in the rectangle's first bytes.
  if (!memory.Write(0, &node, sizeof(node)) ||
      !Send(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(memory.Address())) ||
      !memory.Read(0, &rect, sizeof(rect)))
    return false;
  RECT client{};
  GetClientRect(tree, &client);
  // The full height must lie inside the client area: with a client bottom of 300, a node from 290
  // to 310 is refused. The horizontal position isn't checked.
  return rect.bottom > rect.top && rect.top >= 0 && rect.bottom <= client.bottom;
}

// One remote block serves the whole lookup: first the item structure with its text, then the node
// handle that the tree overwrites with the rectangle.
bool TreeNodeRect(HWND tree, const std::wstring& text, RECT& rect, std::wstring& error) {
  RemoteMemory memory(PidOf(tree), sizeof(TVITEMW) + (kTextChars + 1) * 2);
  if (!memory.Valid()) {
    error = L"no memory in the program's process";
    return false;
  }
  HTREEITEM root = reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  HTREEITEM node = FindNode(tree, memory, root, text);
  if (!node) {
    error = L"no tree node begins with " + text;
    return false;
  }
  // Opens collapsed parents and scrolls if needed. It must come before NodeRect, because a node
  // under a collapsed parent has no rectangle to give.
  Send(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
  if (!NodeRect(tree, memory, node, rect)) {
    error = L"the node " + text + L" is not visible";
    return false;
  }
  return true;
}

int RunClickTree(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {L"--right"}, args, error) ||
      args.positional.size() != 1)
    return Usage(error.empty() ? L"usage: click-tree TEXT [--right] [--window WINDOW] [--id N]"
                               : error);
  HWND tree = nullptr;
  RECT rect{};
  if (!FindListControl(args, kTreeId, WC_TREEVIEWW, tree, error) ||
      !TreeNodeRect(tree, args.positional[0], rect, error))
    return Fail(error);
  if (!Click(tree, CentreOnScreen(tree, rect), args.Has(L"--right")))
    return Fail(L"the click could not be sent");
  return kOk;
}

int RunDragTree(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {L"--before", L"--after"}, args, error) ||
      args.positional.size() != 2 || (args.Has(L"--before") && args.Has(L"--after")))
    return Usage(error.empty()
                     ? L"usage: drag-tree FROM-TEXT TO-TEXT [--before | --after] [--window WINDOW]"
                     : error);
  HWND tree = nullptr;
  RECT from{}, to{};
  if (!FindListControl(args, kTreeId, WC_TREEVIEWW, tree, error) ||
      !TreeNodeRect(tree, args.positional[0], from, error) ||
      !TreeNodeRect(tree, args.positional[1], to, error))
    return Fail(error);
  POINT start = CentreOnScreen(tree, from);
  // The upper or lower quarter of the target node: drop before or after it.
  POINT end = CentreOnScreen(tree, to);
  // For a node from y = 40 to 60 the centre is 50 and the quarter 5, so --before drops at 45 and
  // --after at 55. Without either option the drop is at the centre.
  const int quarter = (to.bottom - to.top) / 4;
  if (args.Has(L"--before")) end.y -= quarter;
  if (args.Has(L"--after")) end.y += quarter;
  if (!BringToFront(GetAncestor(tree, GA_ROOT)) || !MoveTo(start) || !Button(MOUSEEVENTF_LEFTDOWN))
    return Fail(L"the drag could not begin");
  // Out of the drag distance first, then in steps, as a hand moves.
  const int steps = 8;
  bool moved = MoveTo({start.x + 12, start.y + 12});
  // Multiplying before dividing makes the last step land exactly on `end`. From x = 100 to 180 the
  // stops are 110, 120 and so on up to 180. A move that fails ends the loop.
  for (int i = 1; moved && i <= steps; ++i)
    moved =
        MoveTo({start.x + (end.x - start.x) * i / steps, start.y + (end.y - start.y) * i / steps});
  // Sent even when a move failed, or the button would stay down for whatever runs next.
  const bool released = Button(MOUSEEVENTF_LEFTUP);
  Settle(tree);
  if (!moved || !released) return Fail(L"the drag could not be completed");
  return kOk;
}

// A press on the middle of a control, a move by (dx, dy) in steps and the release: a
// splitter dragged by hand.
int RunDragControl(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  long long id = 0, dx = 0, dy = 0;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 4 ||
      !ParseNumber(args.positional[1], id) || !ParseNumber(args.positional[2], dx) ||
      !ParseNumber(args.positional[3], dy))
    return Usage(error.empty() ? L"usage: drag-control WINDOW CONTROL-ID DX DY" : error);
  HWND window = nullptr;
  if (!ResolveWindow(args.positional[0], window, error)) return Fail(error);
  HWND control = FindControl(window, static_cast<int>(id));
  if (!control || !IsWindowVisible(control))
    return Fail(L"no visible control " + args.positional[1]);
  RECT rect{};
  // A client rectangle starts at (0, 0), so its centre is the middle of the control's client area.
  GetClientRect(control, &rect);
  const POINT start = CentreOnScreen(control, rect);
  if (!BringToFront(window) || !MoveTo(start) || !Button(MOUSEEVENTF_LEFTDOWN))
    return Fail(L"the drag could not begin");
  const int steps = 6;
  bool moved = true;
  // Each stop is computed from the start, so rounding doesn't add up: a dx of 50 gives offsets 8,
  // 16, 25, 33, 41 and 50.
  for (int i = 1; moved && i <= steps; ++i)
    moved = MoveTo(
        {start.x + static_cast<int>(dx) * i / steps, start.y + static_cast<int>(dy) * i / steps});
  // As in drag-tree, the button is let go whether or not the moves succeeded.
  const bool released = Button(MOUSEEVENTF_LEFTUP);
  Settle(control);
  if (!moved || !released) return Fail(L"the drag could not be completed");
  return kOk;
}

// Where a control is: its handle (for "message --window"), class, visibility and place in
// its top-level window's client area.
int RunControl(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  long long id = 0;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2 ||
      !ParseNumber(args.positional[1], id))
    return Usage(error.empty() ? L"usage: control WINDOW CONTROL-ID" : error);
  HWND window = nullptr;
  if (!ResolveWindow(args.positional[0], window, error)) return Fail(error);
  HWND control = FindControl(window, static_cast<int>(id));
  if (!control) return Fail(L"no control " + args.positional[1]);
  RECT rect{};
  GetWindowRect(control, &rect);
  // Treats the rectangle as two points and converts both from screen to client coordinates. If the
  // client area begins at (100, 80), a control at {110, 120, 210, 145} becomes {10, 40, 110, 65}
  // and is printed as 10, 40, 100, 25.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  WriteLine("{\"hwnd\":\"" + WindowId(control) + "\"" + ",\"class\":" + Json(ClassOf(control)) +
            ",\"visible\":" + (IsWindowVisible(control) ? "true" : "false") + ",\"rect\":[" +
            std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
            std::to_string(rect.right - rect.left) + "," + std::to_string(rect.bottom - rect.top) +
            "]}");
  return kOk;
}

}  // namespace

const std::vector<Command>& MouseCommands() {
  // A usage text here is what main prints in its command list; the handlers carry their own copies
  // for bad arguments, so a changed option has to be edited in both places.
  static const std::vector<Command> commands = {
      {L"click-header", L"click-header COLUMN [--right] [--window WINDOW] [--id N]",
       RunClickHeader},
      {L"click-tree", L"click-tree TEXT [--right] [--window WINDOW] [--id N]", RunClickTree},
      {L"drag-tree", L"drag-tree FROM-TEXT TO-TEXT [--before | --after] [--window WINDOW]",
       RunDragTree},
      {L"drag-control", L"drag-control WINDOW CONTROL-ID DX DY", RunDragControl},
      {L"control", L"control WINDOW CONTROL-ID", RunControl},
  };
  return commands;
}

}  // namespace velmo::drive
