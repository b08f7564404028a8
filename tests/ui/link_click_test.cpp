// A rich-text link opens only after a press and release on the same link without a drag,
// when it is an address the shell may open, and after the confirmation when that is on.
#include "ui/link_click.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "support/message_boxes.h"
#include "support/temp_folder.h"
#include "ui/link_confirm.h"
#include "ui/preview_pane.h"

namespace velmo {
namespace {

class LinkClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    bool rich = false;
    control_ = CreateReadOnlyTextControl(parent_, 2201, GetModuleHandleW(nullptr), &rich);
    ASSERT_TRUE(rich);
    // Wide enough that a long link does not wrap at every character.
    MoveWindow(control_, 0, 0, 2000, 200, FALSE);
    actions_.cursor = [this] { return cursor_; };
    actions_.confirm = [this](HWND, const std::wstring& url) {
      asked_.push_back(url);
      return confirmAnswer_;
    };
    actions_.open = [this](HWND, const std::wstring& url) {
      opened_.push_back(url);
      return openWorks_;
    };
    actions_.failed = [this](HWND) { ++failures_; };
  }
  void TearDown() override { DestroyWindow(parent_); }

  ENLINK Link(UINT message, LONG min, LONG max) {
    ENLINK link{};
    link.nmhdr.hwndFrom = control_;
    link.nmhdr.code = EN_LINK;
    link.msg = message;
    link.chrg = CHARRANGE{min, max};
    return link;
  }
  // Text, then a press at `down` over [min, max) and a release at `up` over [min2, max2).
  bool Click(const std::wstring& text, LONG min, LONG max, POINT down, POINT up, LONG min2,
             LONG max2, bool confirm) {
    SetWindowTextW(control_, text.c_str());
    LinkPress press;
    cursor_ = down;
    LinkClicked(parent_, Link(WM_LBUTTONDOWN, min, max), press, confirm, actions_);
    cursor_ = up;
    return LinkClicked(parent_, Link(WM_LBUTTONUP, min2, max2), press, confirm, actions_);
  }

  HWND parent_ = nullptr, control_ = nullptr;
  LinkClickActions actions_;
  POINT cursor_{};
  bool confirmAnswer_ = true, openWorks_ = true;
  std::vector<std::wstring> asked_, opened_;
  int failures_ = 0;
};

TEST_F(LinkClickTest, PressReleaseAndDragRules) {
  const std::wstring url = L"https://example.com/a";
  const std::wstring text = L"see " + url + L" now";
  const LONG b = 4, e = 4 + static_cast<LONG>(url.size());
  const int dx = GetSystemMetrics(SM_CXDRAG), dy = GetSystemMetrics(SM_CYDRAG);
  struct Case {
    const char* name;
    POINT up;
    LONG min2, max2;
    bool opens;
  } cases[] = {
      {"same place", {10, 10}, b, e, true},
      {"within the drag distance", {10 + dx, 10 - dy}, b, e, true},
      {"dragged sideways", {10 + dx + 1, 10}, b, e, false},
      {"dragged down", {10, 10 + dy + 1}, b, e, false},
      {"released on another range", {10, 10}, b, e - 1, false},
  };
  for (const Case& c : cases) {
    opened_.clear();
    EXPECT_EQ(Click(text, b, e, POINT{10, 10}, c.up, c.min2, c.max2, false), c.opens) << c.name;
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u) << c.name;
    if (c.opens && !opened_.empty()) {
      EXPECT_EQ(opened_[0], url) << c.name;
    }
  }
}

TEST_F(LinkClickTest, ReleaseWithoutPressOrOutOfRangeOpensNothing) {
  SetWindowTextW(control_, L"https://example.com/");
  LinkPress press;
  EXPECT_FALSE(LinkClicked(parent_, Link(WM_LBUTTONUP, 0, 20), press, false, actions_));
  // A press cleared by the first release does not serve a second one.
  EXPECT_TRUE(Click(L"https://example.com/", 0, 20, {}, {}, 0, 20, false));
  EXPECT_FALSE(Click(L"https://example.com/", 0, 0, {}, {}, 0, 0, false));
  std::wstring longUrl = L"https://example.com/" + std::wstring(8192, L'a');
  EXPECT_FALSE(Click(longUrl, 0, 8193, {}, {}, 0, 8193, false));
  std::wstring atLimit = longUrl.substr(0, 8192);
  EXPECT_TRUE(Click(atLimit, 0, 8192, {}, {}, 0, 8192, false));
  // The range must arrive whole.
  EXPECT_FALSE(Click(L"https://x.example/", 0, 40, {}, {}, 0, 40, false));
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(LinkClickTest, OnlyOpenableAddressesAfterConfirmation) {
  struct Case {
    const wchar_t* text;
    bool opens;
  } cases[] = {
      {L"http://example.com/x", true},     {L"https://exa\\mple.com/", false},
      {L"https://example.com/\"x", false}, {L"javascript:alert(1)", false},
      {L"file:///c:/windows/", false},
  };
  for (const Case& c : cases) {
    const LONG n = static_cast<LONG>(wcslen(c.text));
    EXPECT_EQ(Click(c.text, 0, n, {}, {}, 0, n, false), c.opens) << c.text;
  }
  opened_.clear();
  confirmAnswer_ = false;
  EXPECT_FALSE(Click(L"https://example.com/", 0, 20, {}, {}, 0, 20, true));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], L"https://example.com/");
  EXPECT_TRUE(opened_.empty());
  confirmAnswer_ = true;
  EXPECT_TRUE(Click(L"https://example.com/", 0, 20, {}, {}, 0, 20, true));
  EXPECT_EQ(opened_.size(), 1u);
  openWorks_ = false;
  EXPECT_FALSE(Click(L"https://example.com/", 0, 20, {}, {}, 0, 20, false));
  EXPECT_EQ(failures_, 1);
}

TEST(LinkConfirm, SettingsAreClamped) {
  struct Case {
    int points, width, height;
    int points2, width2, height2;
  } cases[] = {
      {12, 720, 360, 12, 720, 360},   {9, 560, 260, 9, 560, 260},     {10, 559, 259, 10, 560, 260},
      {8, 2401, 1601, 9, 2400, 1600}, {33, 100, 5000, 32, 560, 1600}, {-5, 0, 0, 9, 560, 260},
  };
  for (const Case& c : cases) {
    LinkConfirmLoad(c.points, c.width, c.height);
    int p = 0, w = 0, h = 0;
    LinkConfirmSave(&p, &w, &h);
    EXPECT_EQ(p, c.points2) << c.points;
    EXPECT_EQ(w, c.width2) << c.width;
    EXPECT_EQ(h, c.height2) << c.height;
  }
}

struct SeenDialog {
  std::wstring caption, question, url, ok, cancel, smaller, larger;
  LRESULT defId = 0;
  int focusId = 0;
  RECT client{};
};

// Reads the open confirmation dialog, makes the font larger once, then presses `button`.
void CALLBACK InspectAndPress(HWND, UINT, UINT_PTR timer, DWORD);
SeenDialog* g_seen = nullptr;
int g_button = IDCANCEL;

std::wstring ItemText(HWND dialog, int id) {
  wchar_t text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

void CALLBACK InspectAndPress(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = test::FindMessageBox();
  if (!dialog) return;
  KillTimer(nullptr, timer);
  SeenDialog& s = *g_seen;
  wchar_t caption[64] = {};
  GetWindowTextW(dialog, caption, 64);
  s.caption = caption;
  s.question = ItemText(dialog, kLinkConfirmTextId);
  s.url = ItemText(dialog, kLinkConfirmUrlId);
  s.smaller = ItemText(dialog, kLinkConfirmSmallerId);
  s.larger = ItemText(dialog, kLinkConfirmLargerId);
  s.ok = ItemText(dialog, IDOK);
  s.cancel = ItemText(dialog, IDCANCEL);
  s.defId = LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0));
  s.focusId = GetDlgCtrlID(GetFocus());
  SendMessageW(dialog, WM_COMMAND, kLinkConfirmLargerId, 0);
  GetClientRect(dialog, &s.client);
  PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(g_button), 0);
}

TEST(LinkConfirm, DialogAsksAndRemembersItsSize) {
  LinkConfirmLoad(12, 800, 400);
  for (int button : {IDCANCEL, IDOK}) {
    SeenDialog seen;
    g_seen = &seen;
    g_button = button;
    SetTimer(nullptr, 0, 30, InspectAndPress);
    EXPECT_EQ(ConfirmLink(nullptr, L"https://example.com/x"), button == IDOK);
    EXPECT_EQ(seen.caption, L"リンク先URLの確認");
    EXPECT_EQ(seen.question, L"このリンクを開きますか？");
    EXPECT_EQ(seen.url, L"https://example.com/x");
    EXPECT_EQ(seen.ok, L"開く");
    EXPECT_EQ(seen.cancel, L"キャンセル");
    EXPECT_EQ(seen.smaller, L"文字を小さく");
    EXPECT_EQ(seen.larger, L"文字を大きく");
    EXPECT_EQ(seen.defId, IDCANCEL);
    EXPECT_EQ(seen.focusId, IDCANCEL);
  }
  int p = 0, w = 0, h = 0;
  LinkConfirmSave(&p, &w, &h);
  EXPECT_EQ(p, 14);  // two dialogs, one step larger each
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  if (dpi == 96) {
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 400);
  }
}

// The real open action of a clicked link goes to the user's URLApp program with the address
// as its parameter: a batch file here writes down what it was given.
TEST(LinkOpenTest, ClickedLinkGoesToTheUrlApp) {
  test::TempFolder folder;
  const std::wstring script = folder.path() + L"urlapp.cmd";
  const std::wstring out = folder.path() + L"got.txt";
  {
    const std::string text = "@echo %*> \"%~dp0got.txt\"\r\n";
    HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  const std::wstring saved = CurrentOptions().URLApp;
  CurrentOptions().URLApp = script;
  EXPECT_TRUE(RealLinkClickActions().open(nullptr, L"https://example.com/a?b=1"));
  CurrentOptions().URLApp = saved;
  std::string got;
  for (int i = 0; i < 200 && got.find('\n') == std::string::npos; ++i) {
    Sleep(50);
    HANDLE file = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    char buffer[256] = {};
    DWORD read = 0;
    ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
    CloseHandle(file);
    got.assign(buffer, read);
  }
  EXPECT_EQ(got, "https://example.com/a?b=1\r\n");
}

}  // namespace
}  // namespace velmo
