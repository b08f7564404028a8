#pragma once
// A click on a detected link in the preview's or the viewer's rich text: it opens only when
// the button went down and up on the same link without a drag.
#include <richedit.h>
#include <windows.h>

#include <functional>
#include <string>

namespace velmo {

// The press remembered between button down and up, one per text control.
struct LinkPress {
  bool pressed = false;
  POINT point{};
  CHARRANGE range{};
};

// What a click does besides reading the control; the defaults are the real ones.
struct LinkClickActions {
  std::function<POINT()> cursor;
  std::function<bool(HWND owner, const std::wstring& url)> confirm;
  std::function<bool(HWND owner, const std::wstring& url)> open;
  std::function<void(HWND owner)> failed;
};
LinkClickActions RealLinkClickActions();

// Handles one EN_LINK; true when a browser was asked to open the link.
bool LinkClicked(HWND owner, const ENLINK& link, LinkPress& press, bool confirmLinks,
                 const LinkClickActions& actions);

}  // namespace velmo
