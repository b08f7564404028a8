#include "ui/html_pane_policy.h"

#include <windows.h>

namespace velmo {
namespace {

bool StartsNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring Base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(static_cast<wchar_t>(kDigits[(v >> s) & 63]));
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(static_cast<wchar_t>(kDigits[(v >> 18) & 63]));
    out.push_back(static_cast<wchar_t>(kDigits[(v >> 12) & 63]));
    out.push_back(i + 1 < bytes.size() ? static_cast<wchar_t>(kDigits[(v >> 6) & 63]) : L'=');
    out.push_back(L'=');
  }
  return out;
}

}  // namespace

std::optional<std::wstring> BuildHtmlPanePage(std::string_view utf8Html, bool remoteImages,
                                              std::uint32_t viewId) {
  if (utf8Html.size() > 0x7FFFFFFF) return std::nullopt;
  std::wstring html;
  if (!utf8Html.empty()) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Html.data(),
                                      static_cast<int>(utf8Html.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    if (static_cast<size_t>(n) > kMaxHtmlPaneUnits + 1) return std::nullopt;
    html.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Html.data(),
                        static_cast<int>(utf8Html.size()), html.data(), n);
  }
  if (!html.empty() && html[0] == 0xFEFF) html.erase(0, 1);
  if (html.size() > kMaxHtmlPaneUnits) return std::nullopt;
  std::wstring page =
      L"<!doctype html><meta charset='utf-8'><meta http-equiv='Content-Security-Policy' "
      L"content=\"default-src 'none'; img-src data:";
  if (remoteImages) page += L" https: http:";
  page +=
      L"; style-src 'unsafe-inline'; font-src data:; script-src 'none'; form-action 'none'; "
      L"base-uri 'none'\">";
  page += L"<meta name=\"velmo-view-token\" content=\"" + std::to_wstring(viewId) + L"\">";
  page += html;
  return page;
}

std::wstring HtmlPaneExpectedUrl(const std::wstring& page) {
  return L"data:text/html;charset=utf-8;base64," + Base64(Utf8(page));
}

bool IsPaneLinkUri(std::wstring_view uri) {
  return StartsNoCase(uri, L"https://") || StartsNoCase(uri, L"http://") ||
         StartsNoCase(uri, L"mailto:");
}

bool AllowPaneNavigation(const wchar_t* uri, bool userInitiated, std::wstring_view expectedUrl) {
  if (!uri || userInitiated) return false;
  const std::wstring_view u(uri);
  return u == L"about:blank" || (!expectedUrl.empty() && u == expectedUrl);
}

bool LetPaneResourceThrough(std::wstring_view uri, bool isImage, bool remoteImages,
                            bool hasContent) {
  if (StartsNoCase(uri, L"data:")) return true;
  return remoteImages && hasContent && isImage && IsPaneLinkUri(uri);
}

bool PaneTokenMatches(const wchar_t* json, std::uint32_t viewId) {
  return json && std::wstring_view(json) == L"\"" + std::to_wstring(viewId) + L"\"";
}

}  // namespace velmo
