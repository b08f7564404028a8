// The HTML pane's page and its rules for every web view event, and the host without a
// runtime beside the program (the case on machines without WebView2).
#include "ui/html_pane.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/temp_folder.h"
#include "ui/html_pane_policy.h"

namespace velmo {
namespace {

constexpr wchar_t kHead[] =
    L"<!doctype html><meta charset='utf-8'><meta http-equiv='Content-Security-Policy' "
    L"content=\"default-src 'none'; img-src data:";
constexpr wchar_t kPolicyRest[] =
    L"; style-src 'unsafe-inline'; font-src data:; script-src 'none'; form-action 'none'; "
    L"base-uri 'none'\"><meta name=\"velmo-view-token\" content=\"";

TEST(HtmlPanePage, IsThePolicyTokenAndMessageByteForByte) {
  EXPECT_EQ(*BuildHtmlPanePage("<p>\xE3\x81\x82</p>", false, 7),
            std::wstring(kHead) + kPolicyRest + L"7\"><p>あ</p>");
  EXPECT_EQ(*BuildHtmlPanePage("\xEF\xBB\xBF<img src=x>", true, 4294967295u),
            std::wstring(kHead) + L" https: http:" + kPolicyRest + L"4294967295\"><img src=x>");
  EXPECT_EQ(*BuildHtmlPanePage("", false, 0), std::wstring(kHead) + kPolicyRest + L"0\">");
}

TEST(HtmlPanePage, RefusesBrokenUtf8AndOversizedText) {
  EXPECT_FALSE(BuildHtmlPanePage("ok \xC3", false, 1));
  EXPECT_FALSE(BuildHtmlPanePage("\xED\xA0\x80", false, 1));  // an encoded surrogate
  EXPECT_FALSE(BuildHtmlPanePage("\xFF", false, 1));
  const std::string limit(kMaxHtmlPaneUnits, 'a');
  EXPECT_TRUE(BuildHtmlPanePage(limit, false, 1));
  EXPECT_FALSE(BuildHtmlPanePage(limit + "a", false, 1));
  // A byte-order mark does not count.
  EXPECT_TRUE(BuildHtmlPanePage("\xEF\xBB\xBF" + limit, false, 1));
}

TEST(HtmlPanePage, ExpectedUrlIsTheBase64OfTheUtf8Page) {
  EXPECT_EQ(HtmlPaneExpectedUrl(L"a"), L"data:text/html;charset=utf-8;base64,YQ==");
  EXPECT_EQ(HtmlPaneExpectedUrl(L"あい"), L"data:text/html;charset=utf-8;base64,44GC44GE");
  EXPECT_EQ(HtmlPaneExpectedUrl(L"ab"), L"data:text/html;charset=utf-8;base64,YWI=");
}

TEST(HtmlPaneRules, NavigationOnlyToThePageItselfAndNeverByTheUser) {
  const std::wstring expected = L"data:text/html;charset=utf-8;base64,YQ==";
  struct Case {
    const wchar_t* uri;
    bool user;
    bool allowed;
  } cases[] = {
      {L"about:blank", false, true},
      {expected.c_str(), false, true},
      {expected.c_str(), true, false},
      {L"about:blank", true, false},
      {nullptr, false, false},
      {L"https://example.com/", false, false},  // a meta refresh or script
      {L"https://example.com/", true, false},
      {L"data:text/html;charset=utf-8;base64,YR==", false, false},
      {L"file:///c:/windows/", true, false},
      {L"javascript:alert(1)", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowPaneNavigation(c.uri, c.user, expected), c.allowed)
        << (c.uri ? c.uri : L"(null)") << " user " << c.user;
  }
  EXPECT_FALSE(AllowPaneNavigation(L"", false, L""));
}

TEST(HtmlPaneRules, OnlyDataAndAllowedImagesPassTheResourceFilter) {
  struct Case {
    const wchar_t* uri;
    bool image, remote, content;
    bool passes;
  } cases[] = {
      {L"data:image/png;base64,AA==", false, false, false, true},
      {L"DATA:font/woff;base64,AA==", false, false, true, true},
      {L"https://tracker.example/p.gif", true, false, true, false},
      {L"https://tracker.example/p.gif", true, true, true, true},
      {L"http://tracker.example/p.gif", true, true, true, true},
      {L"https://tracker.example/p.gif", true, true, false, false},
      {L"https://example.com/s.css", false, true, true, false},
      {L"https://example.com/s.js", false, true, true, false},
      {L"file:///c:/x.png", true, true, true, false},
      {L"ftp://example.com/x.png", true, true, true, false},
      {L"", true, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LetPaneResourceThrough(c.uri, c.image, c.remote, c.content), c.passes) << c.uri;
  }
}

TEST(HtmlPaneRules, LinksAndTokens) {
  for (const wchar_t* uri : {L"https://a.example/", L"HTTP://a.example/", L"mailto:x@y.z"})
    EXPECT_TRUE(IsPaneLinkUri(uri)) << uri;
  for (const wchar_t* uri : {L"javascript:void(0)", L"file:///c:/", L"ftp://a/", L"http:/a", L""})
    EXPECT_FALSE(IsPaneLinkUri(uri)) << uri;
  EXPECT_TRUE(PaneTokenMatches(L"\"42\"", 42));
  EXPECT_FALSE(PaneTokenMatches(L"\"41\"", 42));
  EXPECT_FALSE(PaneTokenMatches(L"42", 42));
  EXPECT_FALSE(PaneTokenMatches(L"null", 42));
  EXPECT_FALSE(PaneTokenMatches(nullptr, 42));
}

// Without a loader library beside the program: the pane is made, a show fails at once so
// that the caller falls back, and a later show tries the runtime again.
TEST(HtmlPaneHost, WithoutLoaderTheShowFails) {
  test::TempFolder folder;
  HWND parent = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  const std::wstring data = folder.path() + L"cache\\WebView2";
  HtmlPaneHandle pane = HtmlPaneCreate(parent, data);
  ASSERT_TRUE(pane);
  HWND window = HtmlPaneWindow(pane);
  ASSERT_NE(window, nullptr);
  wchar_t text[64] = {}, cls[64] = {};
  GetWindowTextW(window, text, 64);
  GetClassNameW(window, cls, 64);
  EXPECT_STREQ(text, L"HTML preview");
  EXPECT_STREQ(cls, L"Velmo_HTML_Preview");
  EXPECT_EQ(GetDlgCtrlID(window), kHtmlPaneId);
  EXPECT_EQ(GetParent(window), parent);
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_TABSTOP);
  EXPECT_NE(GetFileAttributesW(data.c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_FALSE(HtmlPaneShow(pane, "<p>x</p>", false, true, true, 1));
  EXPECT_FALSE(HtmlPaneVerified(pane));
  EXPECT_FALSE(HtmlPaneShow(pane, "<p>x</p>", false, true, true, 2));
  EXPECT_FALSE(HtmlPaneShow(pane, "\xC3", false, true, true, 3));
  HtmlPaneHide(pane);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(HtmlPanePageText(pane), nullptr);
  MSG msg;
  EXPECT_FALSE(
      PeekMessageW(&msg, parent, WM_HTML_PREVIEW_FAILED, WM_HTML_PREVIEW_FAILED, PM_REMOVE));
  HtmlPaneDestroy(pane);
  EXPECT_FALSE(pane);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(HtmlPaneShow(pane, "<p>x</p>", false, true, true, 4));
  DestroyWindow(parent);
}

}  // namespace
}  // namespace velmo
