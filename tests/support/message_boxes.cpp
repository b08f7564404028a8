#include "support/message_boxes.h"

namespace velmo::test {
namespace {

BoxAnswerer* g_answerer = nullptr;  // the innermost one answers

struct Search {
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<Search*>(param);
  wchar_t name[16] = {}, title[128] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  if (search.title) {
    GetWindowTextW(window, title, 128);
    if (lstrcmpW(title, search.title) != 0) return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

HWND FindThreadDialog(const wchar_t* title) {
  Search search{title, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindMessageBox() { return FindThreadDialog(); }

std::wstring MessageBoxText(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  return text;
}

BoxAnswerer::BoxAnswerer(int answer, UINT periodMs) : button(answer), outer_(g_answerer) {
  g_answerer = this;
  timer_ = SetTimer(nullptr, 0, periodMs, &BoxAnswerer::OnTimer);
}

BoxAnswerer::~BoxAnswerer() {
  KillTimer(nullptr, timer_);
  g_answerer = outer_;
}

void CALLBACK BoxAnswerer::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  BoxAnswerer* self = g_answerer;
  HWND box = self ? FindMessageBox() : nullptr;
  if (!box) return;
  wchar_t caption[128] = {};
  GetWindowTextW(box, caption, 128);
  self->captions.push_back(caption);
  self->texts.push_back(MessageBoxText(box));
  self->owners.push_back(GetWindow(box, GW_OWNER));
  RECT r{};
  GetWindowRect(box, &r);
  self->rects.push_back(r);
  PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(self->button), 0);
}

}  // namespace velmo::test
