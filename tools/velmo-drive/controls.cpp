// Commands that read the program's common controls. Their getters take pointers, so the
// structures and text buffers live in memory allocated inside the program's process.
// clang-format off
#include "drive.h"  // windows.h before commctrl.h
// clang-format on

#include <commctrl.h>

namespace velmo::drive {
namespace {

// Longest text asked for, in UTF-16 units. The blocks below allow one unit more for the
// terminator: (4096 + 1) * 2 = 8194 bytes.
constexpr size_t kTextChars = 4096;

// One text getter call: the structure at offset 0, the buffer behind it. The control may
// answer with a pointer of its own instead of filling the buffer.
template <typename Item>
bool RemoteText(HWND control, UINT message, WPARAM wParam, Item item, RemoteMemory& memory,
                std::wstring& text) {
  // An address in the program's process, meaningless here: it may only be handed to the control or
  // to ReadString.
  item.pszText = memory.At<wchar_t>(sizeof(Item));
  item.cchTextMax = static_cast<int>(kTextChars);
  const wchar_t empty = L'\0';
  // The block is reused from call to call, so the buffer is emptied first. A control that writes
  // nothing then yields an empty text and not the previous cell's.
  if (!memory.Write(0, &item, sizeof(item)) || !memory.Write(sizeof(Item), &empty, sizeof(empty)))
    return false;
  Send(control, message, wParam, reinterpret_cast<LPARAM>(memory.Address()));
  // Read back because the control may have replaced pszText. This item is the function's own copy;
  // a caller that wants the other fields must read offset 0 again, as WalkTree does.
  if (!memory.Read(0, &item, sizeof(item))) return false;
  // Neither value is a readable address. An item without stored text counts as an empty text, not
  // as a failure.
  if (!item.pszText || item.pszText == LPSTR_TEXTCALLBACKW) {
    text.clear();
    return true;
  }
  return memory.ReadString(item.pszText, kTextChars, text);
}

// Writes one JSON object a line while reading, so a failure at row 5 comes after rows 0 to 4 have
// been printed. The column count is taken from the list's header control.
int RunListRows(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {L"--header"}, args, error) ||
      !args.positional.empty())
    return Usage(error.empty() ? L"usage: list-rows [--header] [--window WINDOW] [--id N]" : error);
  HWND list = nullptr;
  if (!FindListControl(args, kMailListId, WC_LISTVIEWW, list, error)) return Fail(error);
  // The header and the rows share this block in turn. Adding both structure sizes leaves room for
  // the full text buffer behind whichever one is at offset 0.
  RemoteMemory memory(PidOf(list), sizeof(LVITEMW) + sizeof(HDITEMW) + (kTextChars + 1) * 2);
  if (!memory.Valid()) return Fail(L"no memory in the program's process");
  HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
  int columns = header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  // A list without a header, or with an empty one, still has its item text in subitem 0.
  if (columns <= 0) columns = 1;
  if (args.Has(L"--header") && header) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
      HDITEMW item{};
      item.mask = HDI_TEXT;
      std::wstring text;
      if (!RemoteText(header, HDM_GETITEMW, static_cast<WPARAM>(c), item, memory, text))
        return Fail(L"the list's header could not be read");
      if (c) line += ',';
      line += Json(text);
    }
    WriteLine("{\"header\":[" + line + "]}");
  }
  const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    LVITEMW item{};
    // Text is left out of the mask, so pszText may stay null here; the column loop fetches the
    // texts one by one.
    item.mask = LVIF_IMAGE | LVIF_STATE;
    item.iItem = i;
    // The control reports only the state bits named here, so each of them is requested.
    item.stateMask = static_cast<UINT>(-1);
    // A 0 from Send means that the control refused the row, which happens when it has gone since
    // the count was taken, or that the program hung.
    if (!memory.Write(0, &item, sizeof(item)) ||
        !Send(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(memory.Address())) ||
        !memory.Read(0, &item, sizeof(item)))
      return Fail(L"row " + std::to_wstring(i) + L" could not be read");
    std::string texts;
    for (int c = 0; c < columns; ++c) {
      LVITEMW textItem{};
      // LVM_GETITEMTEXTW takes the row from wParam and the column from iSubItem, and needs no
      // mask.
      textItem.iSubItem = c;
      std::wstring text;
      if (!RemoteText(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), textItem, memory, text))
        return Fail(L"row " + std::to_wstring(i) + L" could not be read");
      if (c) texts += ',';
      texts += Json(text);
    }
    // The overlay index sits in bits 8 to 11 of the state and the state image index in bits 12 to
    // 15. A state of 0x2103 prints selected and focused as true, cut as false, overlay 1 and
    // state_image 2.
    WriteLine(std::string("{\"index\":") + std::to_string(i) + ",\"columns\":[" + texts +
              "],\"image\":" + std::to_string(item.iImage) + ",\"selected\":" +
              Bool(item.state & LVIS_SELECTED) + ",\"focused\":" + Bool(item.state & LVIS_FOCUSED) +
              ",\"cut\":" + Bool(item.state & LVIS_CUT) +
              ",\"overlay\":" + std::to_string((item.state & LVIS_OVERLAYMASK) >> 8) +
              ",\"state_image\":" + std::to_string((item.state & LVIS_STATEIMAGEMASK) >> 12) + "}");
  }
  return kOk;
}

// Shared by every level of the recursion: one borrowed memory block, overwritten for each node,
// and one row count for the whole tree.
struct TreeWalk {
  HWND tree;
  RemoteMemory* memory;
  int rows = 0;
};

// Writes each node before its children and the children before the next sibling, recursing only to
// go deeper. A null first node is an empty level and succeeds; a failure below ends the whole
// walk.
bool WalkTree(TreeWalk& walk, HTREEITEM first, int depth) {
  for (HTREEITEM node = first; node;
       node = reinterpret_cast<HTREEITEM>(
           Send(walk.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(node)))) {
    TVITEMW item{};
    item.mask =
        TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN;
    item.hItem = node;
    item.stateMask = static_cast<UINT>(-1);
    std::wstring text;
    if (!RemoteText(walk.tree, TVM_GETITEMW, 0, item, *walk.memory, text)) return false;
    // RemoteText changed only its copy, so the image, state and child fields are fetched from
    // offset 0, where the control's answer still lies in front of the text.
    walk.memory->Read(0, &item, sizeof(item));
    WriteLine(std::string("{\"depth\":") + std::to_string(depth) + ",\"text\":" + Json(text) +
              ",\"image\":" + std::to_string(item.iImage) +
              ",\"selected_image\":" + std::to_string(item.iSelectedImage) +
              ",\"selected\":" + Bool(item.state & TVIS_SELECTED) + ",\"expanded\":" +
              Bool(item.state & TVIS_EXPANDED) + ",\"bold\":" + Bool(item.state & TVIS_BOLD) +
              ",\"children\":" + std::to_string(item.cChildren) + "}");
    // A bound on the whole walk, not on one level, so that a tree that keeps growing cannot hold
    // the driver forever. Row 1000001 is still printed before the walk fails.
    if (++walk.rows > 1000000) return false;
    // The child link does not depend on the node being expanded, so collapsed branches are listed
    // too.
    HTREEITEM child = reinterpret_cast<HTREEITEM>(
        Send(walk.tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node)));
    if (child && !WalkTree(walk, child, depth + 1)) return false;
  }
  return true;
}

int RunTree(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {}, args, error) || !args.positional.empty())
    return Usage(error.empty() ? L"usage: tree [--window WINDOW] [--id N]" : error);
  HWND tree = nullptr;
  if (!FindListControl(args, kTreeId, WC_TREEVIEWW, tree, error)) return Fail(error);
  RemoteMemory memory(PidOf(tree), sizeof(TVITEMW) + (kTextChars + 1) * 2);
  if (!memory.Valid()) return Fail(L"no memory in the program's process");
  TreeWalk walk{tree, &memory};
  // An empty tree has no root; WalkTree then prints nothing and the command succeeds.
  HTREEITEM root = reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  if (!WalkTree(walk, root, 0)) return Fail(L"the tree could not be read");
  return kOk;
}

int RunStatus(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {}, args, error) || !args.positional.empty())
    return Usage(error.empty() ? L"usage: status [--window WINDOW] [--id N]" : error);
  HWND bar = nullptr;
  if (!FindListControl(args, kStatusBarId, STATUSCLASSNAMEW, bar, error)) return Fail(error);
  // Room for 256 part edges and one text. Both are placed at offset 0, since the edges are never
  // read and the texts may overwrite them.
  RemoteMemory memory(PidOf(bar), 256 * sizeof(int) + (kTextChars + 1) * 2);
  if (!memory.Valid()) return Fail(L"no memory in the program's process");
  const int parts =
      static_cast<int>(Send(bar, SB_GETPARTS, 256, reinterpret_cast<LPARAM>(memory.Address())));
  for (int part = 0; part < parts; ++part) {
    // The low word is the length in characters, the high word the part's drawing style.
    const LRESULT info = Send(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0);
    std::wstring text;
    // SB_GETTEXTW is given no buffer size, so the length has to be checked before the text is
    // requested. Exactly 4096 characters still fit with their terminator.
    if (LOWORD(info) > kTextChars) return Fail(L"a status bar part holds too long a text");
    // An owner-drawn part holds a value of the program's own and not a string; it is listed with
    // an empty text.
    if (!(HIWORD(info) & SBT_OWNERDRAW)) {
      const wchar_t empty = L'\0';
      memory.Write(0, &empty, sizeof(empty));
      Send(bar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(memory.Address()));
      if (!memory.ReadString(memory.Address(), std::min<size_t>(LOWORD(info), kTextChars), text))
        return Fail(L"the status bar could not be read");
    }
    WriteLine(std::string("{\"part\":") + std::to_string(part) + ",\"text\":" + Json(text) + "}");
  }
  return kOk;
}

// The toolbar's buttons, separators left out. TB_GETBUTTON fills a structure, so it is
// allocated in the program's process.
int RunToolbar(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {L"--window", L"--id"}, {}, args, error) || !args.positional.empty())
    return Usage(error.empty() ? L"usage: toolbar [--window WINDOW] [--id N]" : error);
  HWND bar = nullptr;
  if (!FindListControl(args, kToolbarId, TOOLBARCLASSNAMEW, bar, error)) return Fail(error);
  RemoteMemory memory(PidOf(bar), sizeof(TBBUTTON));
  if (!memory.Valid()) return Fail(L"no memory in the program's process");
  const int count = static_cast<int>(Send(bar, TB_BUTTONCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    TBBUTTON button{};
    if (!Send(bar, TB_GETBUTTON, static_cast<WPARAM>(index),
              reinterpret_cast<LPARAM>(memory.Address())) ||
        !memory.Read(0, &button, sizeof(button)))
      return Fail(L"the toolbar could not be read");
    // Skipped without renumbering: a button, a separator and a button print index 0 and 2, which
    // are the positions the toolbar itself uses.
    if (button.fsStyle & BTNS_SEP) continue;
    WriteLine("{\"index\":" + std::to_string(index) + ",\"id\":" +
              std::to_string(button.idCommand) + ",\"image\":" + std::to_string(button.iBitmap) +
              ",\"enabled\":" + Bool((button.fsState & TBSTATE_ENABLED) != 0) +
              ",\"checked\":" + Bool((button.fsState & TBSTATE_CHECKED) != 0) + "}");
  }
  return kOk;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Its usage texts repeat those inside the Run functions and have to be changed together
// with them.
const std::vector<Command>& ControlCommands() {
  static const std::vector<Command> commands = {
      {L"list-rows", L"list-rows [--header] [--window WINDOW] [--id N]", RunListRows},
      {L"tree", L"tree [--window WINDOW] [--id N]", RunTree},
      {L"status", L"status [--window WINDOW] [--id N]", RunStatus},
      {L"toolbar", L"toolbar [--window WINDOW] [--id N]", RunToolbar},
  };
  return commands;
}

}  // namespace velmo::drive
