#include "ui/link_confirm.h"

#include <algorithm>
#include <vector>

namespace velmo {
namespace {

constexpr wchar_t kCaption[] = L"リンク先URLの確認";
constexpr wchar_t kQuestion[] = L"このリンクを開きますか？";
constexpr wchar_t kOpen[] = L"開く";
constexpr wchar_t kCancel[] = L"キャンセル";
constexpr wchar_t kSmaller[] = L"文字を小さく";
constexpr wchar_t kLarger[] = L"文字を大きく";
constexpr wchar_t kFontFace[] = L"Meiryo UI";
constexpr int kMinPoints = 9, kMaxPoints = 32;

int g_points = 12, g_width = 720, g_height = 360;

int ClampPoints(int points) {
  if (points < 10) return kMinPoints;
  return std::min(points, kMaxPoints);
}

struct DialogState {
  const std::wstring* url;
  UINT dpi = 96;
  int points = 12;
  HFONT font = nullptr;
};

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = getDpi ? getDpi(window) : 0;
  return dpi ? dpi : 96;
}

int Scale(const DialogState& s, int units) { return MulDiv(units, static_cast<int>(s.dpi), 96); }
int RowHeight(int points) { return std::max(34, MulDiv(points + 12, 96, 72)); }
int ButtonWidth(int points) { return std::max(90, MulDiv(6 * points, 96, 72)); }
int MinWidth(int points) { return std::max(560, points * 34); }

void RebuildFont(HWND dialog, DialogState& s) {
  HFONT font = CreateFontW(-MulDiv(s.points, static_cast<int>(s.dpi), 72), 0, 0, 0, FW_NORMAL,
                           FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, kFontFace);
  for (int id : {kLinkConfirmTextId, kLinkConfirmUrlId, kLinkConfirmSmallerId, kLinkConfirmLargerId,
                 IDOK, IDCANCEL}) {
    SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (s.font) DeleteObject(s.font);
  s.font = font;
}

void Layout(HWND dialog, const DialogState& s) {
  RECT client{};
  GetClientRect(dialog, &client);
  const int w = client.right, h = client.bottom;
  const int m = Scale(s, 14), gap = Scale(s, 8);
  const int row = Scale(s, RowHeight(s.points)), bw = Scale(s, ButtonWidth(s.points));
  auto place = [&](int id, int x, int y, int cx, int cy) {
    MoveWindow(GetDlgItem(dialog, id), x, y, std::max(cx, 0), std::max(cy, 0), TRUE);
  };
  place(kLinkConfirmTextId, m, m, w - 2 * m, row);
  place(kLinkConfirmUrlId, m, m + row + gap, w - 2 * m, h - 2 * m - 2 * row - 2 * gap);
  const int y = h - m - row;
  place(kLinkConfirmSmallerId, m, y, bw, row);
  place(kLinkConfirmLargerId, m + bw + gap, y, bw, row);
  place(IDCANCEL, w - m - bw, y, bw, row);
  place(IDOK, w - m - 2 * bw - gap, y, bw, row);
}

SIZE WindowSizeFor(HWND dialog, int clientW, int clientH) {
  RECT r{0, 0, clientW, clientH};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void PlaceInitially(HWND dialog, HWND owner, const DialogState& s) {
  HMONITOR monitor = MonitorFromWindow(owner ? owner : dialog, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  const RECT work = info.rcWork;
  SIZE size = WindowSizeFor(dialog, Scale(s, g_width), Scale(s, g_height));
  size.cx = std::min<LONG>(size.cx, work.right - work.left);
  size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
  const int x = work.left + (work.right - work.left - size.cx) / 2;
  const int y = work.top + (work.bottom - work.top - size.cy) / 2;
  SetWindowPos(dialog, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND AddControl(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dialog,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)),
                         nullptr);
}

void ChangePoints(HWND dialog, DialogState& s, int delta) {
  const int points = std::clamp(s.points + delta, kMinPoints, kMaxPoints);
  if (points == s.points) return;
  s.points = points;
  RebuildFont(dialog, s);
  RECT client{};
  GetClientRect(dialog, &client);
  const int minWidth = Scale(s, MinWidth(points));
  if (client.right < minWidth) {
    RECT window{};
    GetWindowRect(dialog, &window);
    const SIZE size = WindowSizeFor(dialog, minWidth, client.bottom);
    SetWindowPos(dialog, nullptr, 0, 0, size.cx, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout(dialog, s);
}

void Remember(HWND dialog, const DialogState& s) {
  if (IsIconic(dialog) || IsZoomed(dialog)) return;
  RECT client{};
  GetClientRect(dialog, &client);
  g_points = s.points;
  g_width = std::clamp(MulDiv(client.right, 96, static_cast<int>(s.dpi)), 560, 2400);
  g_height = std::clamp(MulDiv(client.bottom, 96, static_cast<int>(s.dpi)), 260, 1600);
}

BOOL OnInit(HWND dialog, DialogState& s) {
  s.dpi = WindowDpi(dialog);
  AddControl(dialog, L"STATIC", kQuestion, SS_LEFT, kLinkConfirmTextId);
  HWND url =
      AddControl(dialog, L"EDIT", L"",
                 WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                 kLinkConfirmUrlId);
  SendMessageW(url, EM_SETLIMITTEXT, 2147483646, 0);
  SetWindowTextW(url, s.url->c_str());
  AddControl(dialog, L"BUTTON", kSmaller, WS_TABSTOP | BS_PUSHBUTTON, kLinkConfirmSmallerId);
  AddControl(dialog, L"BUTTON", kLarger, WS_TABSTOP | BS_PUSHBUTTON, kLinkConfirmLargerId);
  AddControl(dialog, L"BUTTON", kOpen, WS_TABSTOP | BS_PUSHBUTTON, IDOK);
  HWND cancel = AddControl(dialog, L"BUTTON", kCancel, WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL);
  SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
  RebuildFont(dialog, s);
  PlaceInitially(dialog, GetWindow(dialog, GW_OWNER), s);
  Layout(dialog, s);
  SetFocus(cancel);
  return FALSE;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      return OnInit(dialog, *reinterpret_cast<DialogState*>(lParam));
    case WM_SIZE:
      if (s) Layout(dialog, *s);
      return TRUE;
    case WM_GETMINMAXINFO:
      if (s) {
        const SIZE min = WindowSizeFor(dialog, Scale(*s, MinWidth(s->points)), Scale(*s, 260));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{min.cx, min.cy};
      }
      return TRUE;
    case WM_DPICHANGED:
      if (s) {
        s->dpi = HIWORD(wParam) ? HIWORD(wParam) : 96;
        const auto* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(dialog, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        RebuildFont(dialog, *s);
        Layout(dialog, *s);
      }
      return TRUE;
    case WM_COMMAND:
      if (!s) return FALSE;
      switch (LOWORD(wParam)) {
        case kLinkConfirmSmallerId:
          ChangePoints(dialog, *s, -1);
          return TRUE;
        case kLinkConfirmLargerId:
          ChangePoints(dialog, *s, 1);
          return TRUE;
        case IDOK:
        case IDCANCEL:
          Remember(dialog, *s);
          EndDialog(dialog, LOWORD(wParam));
          return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      if (s && s->font) {
        DeleteObject(s->font);
        s->font = nullptr;
      }
      return FALSE;
  }
  return FALSE;
}

// A dialog template with no controls: they are made in WM_INITDIALOG with the live DPI.
std::vector<WORD> BuildTemplate() {
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
  d->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | DS_MODALFRAME;
  d->cx = 300;
  d->cy = 150;
  t.push_back(0);  // no menu
  t.push_back(0);  // the dialog class
  for (const wchar_t* c = kCaption; *c; ++c) t.push_back(static_cast<WORD>(*c));
  t.push_back(0);
  return t;
}

}  // namespace

bool ConfirmLink(HWND owner, const std::wstring& url) {
  std::vector<WORD> dialogTemplate = BuildTemplate();
  DialogState state;
  state.url = &url;
  state.points = g_points;
  const INT_PTR result = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), owner,
      DialogProc, reinterpret_cast<LPARAM>(&state));
  return result == IDOK;
}

void LinkConfirmLoad(int points, int width, int height) {
  g_points = ClampPoints(points);
  g_width = std::clamp(width, 560, 2400);
  g_height = std::clamp(height, 260, 1600);
}

void LinkConfirmSave(int* points, int* width, int* height) {
  if (points) *points = g_points;
  if (width) *width = g_width;
  if (height) *height = g_height;
}

}  // namespace velmo
