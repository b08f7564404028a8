#pragma once
// What the HTML pane lets through: the page it builds around a message and the decision of
// each web view event, kept apart from COM so that every rule can be checked by itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t kMaxHtmlPaneUnits = 1048575;

// The page around the message HTML; none when the bytes are not UTF-8 or too long.
std::optional<std::wstring> BuildHtmlPanePage(std::string_view utf8Html, bool remoteImages,
                                              std::uint32_t viewId);
// The data: URL under which the web view reports the page's own navigation.
std::wstring HtmlPaneExpectedUrl(const std::wstring& page);

// http, https or mailto, in any case: the addresses a click may hand to the browser.
bool IsPaneLinkUri(std::wstring_view uri);
// A navigation may go on: not started by the user, to about:blank or the page itself.
bool AllowPaneNavigation(const wchar_t* uri, bool userInitiated, std::wstring_view expectedUrl);
// A resource request is left alone (otherwise it gets the 403 answer).
bool LetPaneResourceThrough(std::wstring_view uri, bool isImage, bool remoteImages,
                            bool hasContent);
// The token script's JSON answer names this view.
bool PaneTokenMatches(const wchar_t* json, std::uint32_t viewId);

inline constexpr wchar_t kPaneTokenScript[] =
    L"document.querySelector('meta[name=\"velmo-view-token\"]').content";

}  // namespace velmo
