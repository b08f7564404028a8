// The HTML pane with a real engine behind the stand-in loader: a hostile mail goes through
// the pane's real code path into headless Chromium, whose every navigation and request
// reaches the pane's handlers. Run by tests/scripts/html_pane_engine.sh, which starts the
// engine driver and a loopback recorder and then checks what reached the recorder; without
// those it skips.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/message_boxes.h"
#include "support/temp_folder.h"
#include "ui/html_pane.h"
#include "webview/standin_access.h"

namespace velmo {
namespace {

using test::Standin;

// Everything a mail may try in order to reach the outside; the recorder's paths name the
// attempt, under a prefix for the pass.
std::string HostileMail(const std::string& remote) {
  return "<html><head><base href=\"" + remote +
         "/base/\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         remote +
         "/refresh\">"
         "<link rel=\"stylesheet\" href=\"" +
         remote +
         "/style.css\">"
         "<style>@import url(" +
         remote + "/import.css); body{background:url(" + remote +
         "/background.png)}</style></head><body><h1>請求書のご案内</h1>"
         "<script src=\"" +
         remote +
         "/script.js\"></script>"
         "<script>new Image().src='" +
         remote + "/inline-script';fetch('" + remote +
         "/fetch');</script>"
         "<form id=\"f\" action=\"" +
         remote +
         "/submit\" method=\"post\"><input name=\"a\" "
         "value=\"1\"></form><script>document.getElementById('f').submit();</script>"
         "<iframe src=\"" +
         remote +
         "/frame\"></iframe>"
         "<object data=\"" +
         remote +
         "/object\"></object>"
         "<img src=\"" +
         remote +
         "/img.png\" width=\"10\" height=\"10\">"
         "<img src=\"relative.png\">"
         "<video src=\"" +
         remote +
         "/video.mp4\" autoplay></video>"
         "<p><a href=\"" +
         remote + "/link\">リンク</a></p></body></html>";
}

TEST(HtmlPaneEngine, AHostileMailReachesOnlyAllowedImages) {
  const char* recorder = std::getenv("VELMO_RECORDER");
  if (!recorder || !std::getenv("VELMO_WEBVIEW_ENGINE")) {
    GTEST_SKIP() << "run by tests/scripts/html_pane_engine.sh";
  }
  test::TempFolder folder;
  HWND parent = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  std::uint32_t view = 100;
  for (const bool remoteImages : {false, true}) {
    Standin().Reset();
    HtmlPaneHandle pane = HtmlPaneCreate(parent, folder.path() + L"cache\\WebView2");
    ASSERT_TRUE(pane);
    SetWindowPos(HtmlPaneWindow(pane), nullptr, 0, 0, 300, 200, SWP_NOZORDER);
    const std::string remote = std::string(recorder) + (remoteImages ? "/on" : "/off");
    ASSERT_TRUE(HtmlPaneShow(pane, HostileMail(remote), remoteImages, true, true, ++view));
    const bool settled = Standin().EngineRun(30000);
    const std::wstring log = Standin().EngineLog();
    std::fwprintf(stdout, L"remote images %d:\n%ls", remoteImages ? 1 : 0, log.c_str());
    EXPECT_TRUE(settled);
    // The real engine showed the page the pane built, token and all.
    EXPECT_TRUE(HtmlPaneVerified(pane)) << remoteImages;
    // The meta refresh went no farther than the pane's navigation handler.
    EXPECT_NE(log.find(L"/refresh cancelled"), std::wstring::npos);
    HtmlPaneDestroy(pane);
  }
  Standin().Reset();
  DestroyWindow(parent);
}

// A user's clicks in the real engine: a link asks "このリンクを開きますか？" and opens only
// on "開く", a new window opens nothing by itself, a javascript: link does nothing, and the
// engine itself never goes to any of them.
TEST(HtmlPaneEngine, ClickedLinksAskAndTheEngineNeverFollows) {
  const char* recorder = std::getenv("VELMO_RECORDER");
  if (!recorder || !std::getenv("VELMO_WEBVIEW_ENGINE")) {
    GTEST_SKIP() << "run by tests/scripts/html_pane_engine.sh";
  }
  const std::string remote = std::string(recorder) + "/click";
  test::TempFolder folder;
  HWND parent = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  Standin().Reset();
  std::vector<std::wstring> opened;
  HtmlPaneHandle pane =
      HtmlPaneCreate(parent, folder.path() + L"cache\\WebView2",
                     [&opened](HWND, const std::wstring& url) { opened.push_back(url); });
  ASSERT_TRUE(pane);
  SetWindowPos(HtmlPaneWindow(pane), nullptr, 0, 0, 300, 200, SWP_NOZORDER);
  const std::string html = "<p><a id=\"web\" href=\"" + remote +
                           "/link\">リンク</a></p>"
                           "<p><a id=\"blank\" target=\"_blank\" href=\"" +
                           remote +
                           "/blank\">別窓</a></p>"
                           "<p><a id=\"js\" href=\"javascript:location='" +
                           remote + "/js'\">js</a></p>";
  ASSERT_TRUE(HtmlPaneShow(pane, html, false, true, true, 200));
  ASSERT_TRUE(Standin().EngineRun(30000));
  ASSERT_TRUE(HtmlPaneVerified(pane));
  struct Case {
    const char* selector;
    int button, asked;
  } cases[] = {{"#web", IDCANCEL, 1}, {"#blank", IDOK, 1}, {"#js", IDOK, 0}};
  for (const Case& c : cases) {
    test::BoxAnswerer answer(c.button);
    ASSERT_TRUE(Standin().EngineClick(c.selector));
    EXPECT_TRUE(Standin().EngineRun(30000)) << c.selector;
    EXPECT_EQ(answer.Asked(), c.asked) << c.selector;
  }
  std::fwprintf(stdout, L"clicks:\n%ls", Standin().EngineLog());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::wstring(remote.begin(), remote.end()) + L"/blank");
  EXPECT_TRUE(HtmlPaneVerified(pane));
  HtmlPaneDestroy(pane);
  Standin().Reset();
  DestroyWindow(parent);
}

}  // namespace
}  // namespace velmo
