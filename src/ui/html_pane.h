#pragma once
// The locked-down web view that shows a message's HTML inside the preview pane. It loads the
// WebView2 runtime through its loader library beside the executable, lets no request,
// navigation, window, download or permission through, and shows a page only once the
// document on screen carries the token of the page it built for the current view.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/window_messages.h"

namespace velmo {

inline constexpr int kHtmlPaneId = 2206;

struct PaneState;
// Callers hold the state; the web view's handlers only ever hold weak references to it.
using HtmlPaneHandle = std::shared_ptr<PaneState>;

// Hands a confirmed link to the browser; the default opens it with the shell.
using HtmlLinkOpener = std::function<void(HWND owner, const std::wstring& url)>;

HtmlPaneHandle HtmlPaneCreate(HWND parent, const std::wstring& userDataFolder,
                              HtmlLinkOpener opener = {});
bool HtmlPaneShow(const HtmlPaneHandle& pane, std::string_view utf8Html, bool remoteImages,
                  bool linksEnabled, bool confirmLinks, std::uint32_t viewId);
void HtmlPaneHide(const HtmlPaneHandle& pane);
void HtmlPaneDestroy(HtmlPaneHandle& pane);
HWND HtmlPaneWindow(const HtmlPaneHandle& pane);

// For the tests: what the pane last built and whether the document proved itself.
const std::wstring* HtmlPanePageText(const HtmlPaneHandle& pane);
bool HtmlPaneVerified(const HtmlPaneHandle& pane);

}  // namespace velmo
