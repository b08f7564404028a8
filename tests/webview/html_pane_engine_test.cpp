// The HTML pane with a real engine behind the stand-in loader: a hostile mail goes through
// the pane's real code path into headless Chromium, whose every navigation and request
// reaches the pane's handlers. Run by tests/scripts/html_pane_engine.sh, which starts the
// engine driver and a loopback recorder and then checks what reached the recorder; without
// those it skips.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace velmo
