// A small window for testing velmo-drive: the main window's class, a menu, a mail list, a
// tree, a status bar and an edit box. What reaches it is shown in the status bar's second
// part, where the driver reads it back.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <string>

#include "base/window_messages.h"

namespace {

// The test of the real program's main window looks up its mail list and status bar by the same
// numbers, 401 and 402.
constexpr int kListId = 401;
constexpr int kStatusId = 402;
constexpr int kTreeId = 2200;
constexpr int kEditId = 2201;
// Null until CreateChildren fills them during WM_CREATE. The helpers below send to these handles
// without checking them, so they may run only after that.
HWND list, tree, status, edit;

// Writes to part 1, counted from zero, so the second part. The status bar keeps its own copy of
// the text, which is why temporary strings can be passed. Each call replaces the text before it,
// so only the latest report can be read back.
void Report(const std::wstring& text) {
  SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(text.c_str()));
}

// Offers a plain, a grayed and a checked item, so each state can be seen from outside. The text
// after a tab is only display; the keys that work are those in the table in wWinMain. Attached
// submenus belong to the bar, and the bar to the window it is given to, so nothing here is
// destroyed by hand.
HMENU BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 40020, L"バージョン情報(&A)...");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, 40002, L"終了(&Q)");
  HMENU mail = CreatePopupMenu();
  AppendMenuW(mail, MF_STRING, 40001, L"新着チェック(&N)\tCtrl+N");
  AppendMenuW(mail, MF_STRING | MF_GRAYED, 40008, L"マークを実行(&E)\tCtrl+E");
  AppendMenuW(mail, MF_STRING | MF_CHECKED, 40074, L"スレッド表示(&T)\tCtrl+T");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"ファイル(&F)");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(mail), L"メール(&M)");
  return bar;
}

void AddColumn(int index, const wchar_t* title) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 160;
  column.pszText = const_cast<wchar_t*>(title);
  SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

// Takes two messages, because inserting an item can set only its first column; the sender's text
// goes in afterwards as subitem 1. No image list is attached, so the image number is stored with
// the row but draws no picture.
void AddRow(int index, int image, UINT state, const wchar_t* subject, const wchar_t* from) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
  item.iItem = index;
  item.iImage = image;
  item.state = state;
  // Names the state bits that count. A bit set in state but absent from this mask would be
  // ignored.
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT;
  item.pszText = const_cast<wchar_t*>(subject);
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  item.mask = LVIF_TEXT;
  item.iSubItem = 1;
  item.pszText = const_cast<wchar_t*>(from);
  SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
}

// Returns the new node's handle, which the caller passes as parent to build the next level.
// TVI_LAST keeps siblings in the order of the calls.
HTREEITEM AddNode(HTREEITEM parent, const wchar_t* text, int image) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = const_cast<wchar_t*>(text);
  insert.item.iImage = image;
  insert.item.iSelectedImage = image;
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// The order matters: the status bar needs its parts before part 1 is written, the list needs its
// second column before rows fill it, and a tree node needs children before it can be expanded.
void CreateChildren(HWND window) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // For a child window the menu argument of CreateWindowExW carries the control id, hence the
  // cast.
  auto child = [&](const wchar_t* cls, DWORD style, int x, int y, int w, int h, int id) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  tree = child(WC_TREEVIEWW, WS_BORDER | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 0, 0,
               180, 300, kTreeId);
  list = child(WC_LISTVIEWW, WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 185, 0, 420, 200, kListId);
  edit = child(L"EDIT", WS_BORDER | ES_AUTOHSCROLL, 185, 210, 420, 24, kEditId);
  status = child(STATUSCLASSNAMEW, 0, 0, 0, 0, 0, kStatusId);
  // Right edges of the parts: the first ends at pixel 200, and -1 lets the second run to the
  // window's edge.
  int parts[] = {200, -1};
  SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"3 通 (未読 1)"));
  Report(L"ready");

  AddColumn(0, L"件名");
  AddColumn(1, L"差出人");
  AddRow(0, 1, 0, L"会議の議事録", L"山田 太郎");
  AddRow(1, 2, LVIS_SELECTED | LVIS_FOCUSED, L"Re: 見積もり \"至急\"", L"suzuki@example.jp");
  AddRow(2, 3, LVIS_CUT, L"", L"佐藤");

  HTREEITEM account = AddNode(TVI_ROOT, L"[保存箱]", 0);
  HTREEITEM imap = AddNode(TVI_ROOT, L"会社", 1);
  AddNode(imap, L"INBOX", 2);
  HTREEITEM sent = AddNode(imap, L"送信済み", 3);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(imap));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sent));
  (void)account;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateChildren(window);
      return 0;
    case WM_SIZE:
      SendMessageW(status, WM_SIZE, 0, 0);
      return 0;
    case WM_SETFOCUS:
      SetFocus(edit);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kEditId) return 0;
      if (LOWORD(wParam) == 40002) {
        DestroyWindow(window);
        return 0;
      }
      Report(L"command " + std::to_wstring(LOWORD(wParam)) + L" code " +
             std::to_wstring(HIWORD(wParam)) + L" lparam " + std::to_wstring(lParam));
      if (LOWORD(wParam) == 40020) {
        const int answer = MessageBoxW(window, L"テスト用の窓です。\n閉じますか？", L"Velmo Plus",
                                       MB_YESNO | MB_ICONQUESTION);
        Report(L"answer " + std::to_wstring(answer));
      }
      return 0;
    case velmo::WM_ACTIVATE_INSTANCE:
      Report(L"message " + std::to_wstring(message) + L" " + std::to_wstring(wParam) + L" " +
             std::to_wstring(lParam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Registers the list, tree and status bar classes; CreateChildren could not create those
  // controls without them.
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"VelmoCustomMainWndClass";
  if (!RegisterClassExW(&wc)) return 1;
  HWND window =
      CreateWindowExW(0, wc.lpszClassName, L"Velmo Plus - drive target", WS_OVERLAPPEDWINDOW, 20,
                      20, 640, 360, nullptr, BuildMenu(), instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'N', 40001}, {FVIRTKEY, VK_F5, 40074}};
  HACCEL accelerators = CreateAcceleratorTableW(keys, 2);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A translated key has already been sent as WM_COMMAND and must not also reach the control
    // with the focus.
    if (TranslateAcceleratorW(window, accelerators, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyAcceleratorTable(accelerators);
  return static_cast<int>(msg.wParam);
}
