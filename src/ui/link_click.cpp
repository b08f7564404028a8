#include "ui/link_click.h"

#include <cstdlib>

#include "ui/link_confirm.h"
#include "ui/open_in_browser.h"
#include "ui/preview_text.h"

namespace velmo {
namespace {

constexpr LONG kMaxLinkLength = 8192;

}  // namespace

LinkClickActions RealLinkClickActions() {
  LinkClickActions a;
  a.cursor = [] {
    POINT p{};
    GetCursorPos(&p);
    return p;
  };
  a.confirm = [](HWND owner, const std::wstring& url) { return ConfirmLink(owner, url); };
  // The user's link program (URLApp) when one is named, else the shell.
  a.open = [](HWND owner, const std::wstring& url) { return OpenInBrowser(owner, url) == 0; };
  a.failed = [](HWND owner) {
    MessageBoxW(owner, L"ブラウザーでURLを開けませんでした。", L"Velmo Plus", MB_OK | MB_ICONERROR);
  };
  return a;
}

bool LinkClicked(HWND owner, const ENLINK& link, LinkPress& press, bool confirmLinks,
                 const LinkClickActions& actions) {
  if (link.msg == WM_LBUTTONDOWN) {
    press.pressed = true;
    press.point = actions.cursor();
    press.range = link.chrg;
    return false;
  }
  if (link.msg != WM_LBUTTONUP || !press.pressed) return false;
  press.pressed = false;
  const POINT now = actions.cursor();
  const LONG length = link.chrg.cpMax - link.chrg.cpMin;
  if (std::abs(now.x - press.point.x) > GetSystemMetrics(SM_CXDRAG) ||
      std::abs(now.y - press.point.y) > GetSystemMetrics(SM_CYDRAG) ||
      link.chrg.cpMin != press.range.cpMin || link.chrg.cpMax != press.range.cpMax || length < 1 ||
      length > kMaxLinkLength) {
    return false;
  }
  std::wstring url(static_cast<size_t>(length) + 1, L'\0');
  TEXTRANGEW range{};
  range.chrg = link.chrg;
  range.lpstrText = url.data();
  if (SendMessageW(link.nmhdr.hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)) !=
      length) {
    return false;
  }
  url.resize(static_cast<size_t>(length));
  if (!IsOpenableUrl(url)) return false;
  if (confirmLinks && !actions.confirm(owner, url)) return false;
  if (actions.open(owner, url)) return true;
  actions.failed(owner);
  return false;
}

}  // namespace velmo
