// The HTML pane's real code path against the stand-in loader beside this test program: the
// runtime start, the web view's configuration, the page, and the decision of every handler
// when the stand-in raises the events a real engine would.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/message_boxes.h"
#include "support/temp_folder.h"
#include "ui/html_pane.h"
#include "ui/html_pane_policy.h"
#include "webview/standin_access.h"

namespace velmo {
namespace {

constexpr int kImage = 3, kStylesheet = 2, kScript = 6, kDocument = 1;

using test::Standin;

class HtmlPaneStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Standin().Reset();
    parent_ = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    data_ = folder_.path() + L"cache\\WebView2";
    pane_ = HtmlPaneCreate(parent_, data_,
                           [this](HWND, const std::wstring& url) { opened_.push_back(url); });
    ASSERT_TRUE(pane_);
    SetWindowPos(HtmlPaneWindow(pane_), nullptr, 0, 0, 300, 200, SWP_NOZORDER);
  }
  void TearDown() override {
    HtmlPaneDestroy(pane_);
    Standin().Reset();
    DestroyWindow(parent_);
  }
  // Shows and lets the page prove itself.
  void ShowVerified(const char* html, bool remoteImages, std::uint32_t view) {
    ASSERT_TRUE(HtmlPaneShow(pane_, html, remoteImages, true, true, view));
    Standin().RaiseNavigationCompleted(true, nullptr);
    ASSERT_TRUE(HtmlPaneVerified(pane_));
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  bool FailurePosted(WPARAM* view) {
    MSG msg;
    if (!PeekMessageW(&msg, parent_, WM_HTML_PREVIEW_FAILED, WM_HTML_PREVIEW_FAILED, PM_REMOVE))
      return false;
    *view = msg.wParam;
    return true;
  }

  test::TempFolder folder_;
  std::wstring data_;
  HWND parent_ = nullptr;
  HtmlPaneHandle pane_;
  std::vector<std::wstring> opened_;
};

TEST_F(HtmlPaneStandinTest, StartsOnceLockedDownAndLoadsThePage) {
  ASSERT_TRUE(HtmlPaneShow(pane_, "<p>one</p>", false, true, true, 5));
  standin::Control& c = Standin();
  EXPECT_EQ(c.EnvironmentsCreated(), 1);
  EXPECT_EQ(std::wstring(c.UserDataFolder()), data_);
  EXPECT_EQ(c.SettingsOn(), 0);
  EXPECT_EQ(c.Handlers(), 8);
  EXPECT_TRUE(c.FilterAllContexts());
  EXPECT_TRUE(c.FilterAllSourceKinds());
  ASSERT_NE(c.LastPage(), nullptr);
  EXPECT_EQ(std::wstring(c.LastPage()), *BuildHtmlPanePage("<p>one</p>", false, 5));
  EXPECT_FALSE(c.ControllerVisible());
  EXPECT_EQ(c.Bounds().right, 300 - 2 * GetSystemMetrics(SM_CXBORDER));
  // The page's own navigation passes; the engine reports it under the data: URL.
  EXPECT_FALSE(c.RaiseNavigationStarting(HtmlPaneExpectedUrl(c.LastPage()).c_str(), false));

  ASSERT_TRUE(HtmlPaneShow(pane_, "<p>two</p>", true, true, true, 6));
  EXPECT_EQ(c.EnvironmentsCreated(), 1);
  EXPECT_EQ(c.Navigations(), 2);
  EXPECT_EQ(std::wstring(c.LastPage()), *BuildHtmlPanePage("<p>two</p>", true, 6));
  EXPECT_FALSE(HtmlPaneShow(pane_, "\xC3", false, true, true, 7));
  EXPECT_EQ(c.Navigations(), 2);
}

TEST_F(HtmlPaneStandinTest, OnlyTheCurrentTokenMakesThePageVisible) {
  ASSERT_TRUE(HtmlPaneShow(pane_, "<p>x</p>", false, true, true, 8));
  Standin().RaiseNavigationCompleted(false, nullptr);
  EXPECT_FALSE(HtmlPaneVerified(pane_));
  Standin().RaiseNavigationCompleted(true, L"\"7\"");
  EXPECT_FALSE(HtmlPaneVerified(pane_));
  EXPECT_FALSE(Standin().ControllerVisible());
  // A mail that carries its own token element later in the page does not win.
  ASSERT_TRUE(
      HtmlPaneShow(pane_, "<meta name=\"velmo-view-token\" content=\"8\">", false, true, true, 9));
  Standin().RaiseNavigationCompleted(true, nullptr);
  EXPECT_TRUE(HtmlPaneVerified(pane_));
  EXPECT_TRUE(Standin().ControllerVisible());
  HtmlPaneHide(pane_);
  EXPECT_FALSE(HtmlPaneVerified(pane_));
  EXPECT_FALSE(Standin().ControllerVisible());
  EXPECT_EQ(Standin().Stops(), 1);
  Standin().RaiseNavigationCompleted(true, L"\"9\"");
  EXPECT_FALSE(HtmlPaneVerified(pane_));
}

TEST_F(HtmlPaneStandinTest, EveryRequestButDataAndAllowedImagesGets403) {
  struct Case {
    bool remote;
    const wchar_t* uri;
    int context;
    int status;
  } cases[] = {
      {false, L"data:image/png;base64,AA==", kImage, 0},
      {false, L"https://img.example/a.png", kImage, 403},
      {true, L"https://img.example/a.png", kImage, 0},
      {true, L"http://img.example/a.png", kImage, 0},
      {true, L"https://img.example/s.css", kStylesheet, 403},
      {true, L"https://img.example/s.js", kScript, 403},
      {true, L"https://frame.example/", kDocument, 403},
      {true, L"file:///c:/a.png", kImage, 403},
  };
  std::uint32_t view = 1;
  for (const Case& c : cases) {
    ShowVerified("<img src=\"https://img.example/a.png\">", c.remote, view++);
    EXPECT_EQ(Standin().RaiseResource(c.uri, c.context), c.status) << c.uri << " " << c.remote;
  }
  // Once withdrawn, even images are refused.
  HtmlPaneHide(pane_);
  EXPECT_EQ(Standin().RaiseResource(L"https://img.example/a.png", kImage), 403);
}

TEST_F(HtmlPaneStandinTest, NavigationsWindowsPermissionsAndDownloadsAreStopped) {
  ShowVerified("<a href=\"https://a.example/\">a</a>", false, 3);
  standin::Control& c = Standin();
  struct Case {
    const wchar_t* uri;
    bool user;
  } navigations[] = {
      {L"https://a.example/", true},  {L"https://a.example/", false},
      {L"about:blank", true},         {L"javascript:alert(1)", true},
      {L"file:///c:/windows/", true}, {L"data:text/html,<p>x</p>", false},
  };
  for (const Case& n : navigations) EXPECT_TRUE(c.RaiseNavigationStarting(n.uri, n.user)) << n.uri;
  EXPECT_FALSE(c.RaiseNavigationStarting(L"about:blank", false));
  EXPECT_TRUE(c.RaiseNewWindow(L"https://a.example/", false));
  EXPECT_TRUE(c.RaiseNewWindow(L"ftp://a.example/", true));
  EXPECT_EQ(c.RaisePermission(), 2);
  EXPECT_TRUE(c.RaiseDownload());
  // Only the user's https navigation asked to open a link; with no dialog answered yet the
  // pending request is taken when the pane's message arrives.
  {
    test::BoxAnswerer answer(IDCANCEL);
    Pump();
    ASSERT_EQ(answer.Asked(), 1);
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(HtmlPaneStandinTest, ExternalSchemesAreCancelledAndWebOnesAsk) {
  ShowVerified("<a href=\"https://a.example/\">a</a>", false, 13);
  EXPECT_TRUE(Standin().RaiseExternalScheme(L"ms-settings:privacy", true));
  EXPECT_TRUE(Standin().RaiseExternalScheme(L"mailto:a@example.jp", false));
  {
    test::BoxAnswerer answer(IDOK);
    Pump();
    EXPECT_EQ(answer.Asked(), 0);
  }
  EXPECT_TRUE(Standin().RaiseExternalScheme(L"mailto:a@example.jp", true));
  {
    test::BoxAnswerer answer(IDOK);
    Pump();
    EXPECT_EQ(answer.Asked(), 1);
  }
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], L"mailto:a@example.jp");
}

TEST_F(HtmlPaneStandinTest, AnOlderRuntimeGetsThePlainFilter) {
  Standin().SetLaterInterfaces(false);
  ShowVerified("<p>x</p>", false, 14);
  EXPECT_EQ(Standin().Handlers(), 7);
  EXPECT_TRUE(Standin().FilterAllContexts());
  EXPECT_FALSE(Standin().FilterAllSourceKinds());
  EXPECT_EQ(Standin().RaiseResource(L"https://img.example/a.png", kImage), 403);
}

TEST_F(HtmlPaneStandinTest, ALinkOpensOnlyAfterOpenAndForTheSameView) {
  ShowVerified("<a target=_blank href=\"https://a.example/\">a</a>", false, 4);
  EXPECT_TRUE(Standin().RaiseNewWindow(L"https://a.example/", true));
  {
    test::BoxAnswerer answer(IDCANCEL);
    Pump();
    EXPECT_EQ(answer.Asked(), 1);
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(Standin().RaiseNewWindow(L"https://a.example/", true));
  {
    test::BoxAnswerer answer(IDOK);
    Pump();
    EXPECT_EQ(answer.Asked(), 1);
  }
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], L"https://a.example/");
  // javascript: and file: links never reach the dialog.
  Standin().RaiseNavigationStarting(L"javascript:alert(1)", true);
  Standin().RaiseNewWindow(L"file:///c:/", true);
  {
    test::BoxAnswerer answer(IDOK);
    Pump();
    EXPECT_EQ(answer.Asked(), 0);
  }
  EXPECT_EQ(opened_.size(), 1u);
}

// The user moves to another message while the dialog is open: "開く" then opens nothing.
HtmlPaneHandle* g_pane = nullptr;
void CALLBACK SwitchThenOpen(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = test::FindMessageBox();
  if (!dialog) return;
  KillTimer(nullptr, timer);
  HtmlPaneShow(*g_pane, "<p>next</p>", false, true, true, 11);
  Standin().RaiseNavigationCompleted(true, nullptr);
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(HtmlPaneStandinTest, SwitchingMessagesDuringTheQuestionOpensNothing) {
  ShowVerified("<a href=\"https://a.example/\">a</a>", false, 10);
  EXPECT_TRUE(Standin().RaiseNavigationStarting(L"https://a.example/", true));
  g_pane = &pane_;
  SetTimer(nullptr, 0, 30, SwitchThenOpen);
  Pump();
  EXPECT_TRUE(HtmlPaneVerified(pane_));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(HtmlPaneStandinTest, LinksOffOpenNothing) {
  ASSERT_TRUE(HtmlPaneShow(pane_, "<a href=\"https://a.example/\">a</a>", false, false, true, 12));
  Standin().RaiseNavigationCompleted(true, nullptr);
  Standin().RaiseNavigationStarting(L"https://a.example/", true);
  test::BoxAnswerer answer(IDOK);
  Pump();
  EXPECT_EQ(answer.Asked(), 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(HtmlPaneStandinTest, StartFailuresArePostedWithTheViewId) {
  struct Case {
    HRESULT environment, controller;
  } cases[] = {{E_FAIL, S_OK}, {S_OK, E_FAIL}};
  for (const Case& c : cases) {
    HtmlPaneDestroy(pane_);
    Standin().Reset();
    Standin().SetResults(c.environment, c.controller);
    pane_ = HtmlPaneCreate(parent_, data_);
    ASSERT_TRUE(HtmlPaneShow(pane_, "<p>x</p>", false, true, true, 21));
    WPARAM view = 0;
    ASSERT_TRUE(FailurePosted(&view));
    EXPECT_EQ(view, 21u);
    EXPECT_FALSE(FailurePosted(&view));
    // The next show tries the runtime again.
    Standin().SetResults(S_OK, S_OK);
    ASSERT_TRUE(HtmlPaneShow(pane_, "<p>x</p>", false, true, true, 22));
    EXPECT_FALSE(FailurePosted(&view));
    EXPECT_NE(Standin().LastPage(), nullptr);
  }
}

TEST_F(HtmlPaneStandinTest, LateEventsAfterDestroyDoNothing) {
  Standin().SetDeferred(true);
  ASSERT_TRUE(HtmlPaneShow(pane_, "<p>x</p>", false, true, true, 30));
  HtmlPaneDestroy(pane_);
  Standin().CompletePending();
  EXPECT_EQ(Standin().LastPage(), nullptr);
  WPARAM view = 0;
  EXPECT_FALSE(FailurePosted(&view));

  Standin().Reset();
  pane_ = HtmlPaneCreate(parent_, data_);
  ShowVerified("<p>x</p>", true, 31);
  HWND window = HtmlPaneWindow(pane_);
  HtmlPaneDestroy(pane_);
  EXPECT_TRUE(Standin().Closed());
  EXPECT_FALSE(IsWindow(window));
  Standin().RaiseNavigationCompleted(true, nullptr);
  Standin().RaiseNavigationStarting(L"https://a.example/", true);
  Standin().RaiseNewWindow(L"https://a.example/", true);
  EXPECT_FALSE(Standin().RaiseMoveFocus(1));
  test::BoxAnswerer answer(IDOK);
  Pump();
  EXPECT_EQ(answer.Asked(), 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(HtmlPaneStandinTest, FocusLeavesForTheNextTabStop) {
  HWND button = CreateWindowW(L"BUTTON", L"b", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 250, 50, 20,
                              parent_, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowVerified("<p>x</p>", false, 40);
  ShowWindow(parent_, SW_SHOW);
  EXPECT_TRUE(Standin().RaiseMoveFocus(1));
  EXPECT_EQ(GetFocus(), button);
  ShowWindow(parent_, SW_HIDE);
}

}  // namespace
}  // namespace velmo
