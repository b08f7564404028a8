// The option sheet in-process: what OK, Cancel and the buttons that act at once leave in the
// options, and the refusals that keep the sheet open.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <functional>
#include <string>
#include <vector>

#include "config/options.h"
#include "res/options_ids.h"
#include "ui/dialogs/options_sheet.h"

namespace velmo {
namespace {

class FakeHost : public OptionSheetHost {
 public:
  std::vector<std::wstring> AccountNames() override { return {L"仕事", L"個人"}; }
  void ApplyListStyle() override { ++listStyles; }
  // As the program's host does: the list's settings change at once, not at OK.
  void ResetListView() override {
    ++listResets;
    CurrentOptions().LvStyle = 9;
    CurrentOptions().LvColSize[0] = 150;
  }
  void CsvExchange(HWND, bool) override {}
  void LegacyAddressBook(HWND) override {}
  void ChangeProtection(HWND) override {}
  PushCountsView PushCounts() override { return {}; }
  void ApplyFonts() override { ++fonts; }
  int listStyles = 0, fonts = 0, listResets = 0;
};

std::function<void(HWND sheet)>* g_drive = nullptr;
std::vector<std::wstring>* g_boxes = nullptr;

std::wstring Text(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// Message boxes of the pages are answered with OK; their texts are kept.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  // A message box is a dialog with its text in the static 0xFFFF; the sheet has none.
  HWND text = GetDlgItem(window, 0xFFFF);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window) || !text) return TRUE;
  if (g_boxes) g_boxes->push_back(Text(text));
  PostMessageW(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

BOOL CALLBACK FindSheet(HWND window, LPARAM found) {
  if (Text(window) != L"オプション" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), AnswerBox, 0);
  HWND sheet = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindSheet, reinterpret_cast<LPARAM>(&sheet));
  if (!sheet || !g_drive) return;
  auto drive = *g_drive;
  g_drive = nullptr;
  drive(sheet);
}

HWND PageItem(HWND sheet, int page, int id) {
  PropSheet_SetCurSel(sheet, nullptr, page);
  return GetDlgItem(PropSheet_IndexToHwnd(sheet, page), id);
}

void SetItem(HWND sheet, int page, int id, const wchar_t* text) {
  SetWindowTextW(PageItem(sheet, page, id), text);
}

void Click(HWND sheet, int page, int id) {
  SendMessageW(PageItem(sheet, page, id), BM_CLICK, 0, 0);
}

// The sheet may take a pressed button later; messages are handled until the condition holds
// (at most two seconds).
void PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

bool IsOpen(HWND sheet) { return IsWindow(sheet) && PropSheet_GetCurrentPageHwnd(sheet); }

class OptionSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentOptions();
    ResetOptions(CurrentOptions());
    g_boxes = &boxes;
  }
  void TearDown() override {
    CurrentOptions() = saved_;
    g_boxes = nullptr;
  }
  bool Run(std::function<void(HWND)> drive) {
    g_drive = &drive;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    const bool confirmed = EditOptions(nullptr, host);
    KillTimer(nullptr, timer);
    g_drive = nullptr;
    return confirmed;
  }
  Options& O() { return CurrentOptions(); }
  FakeHost host;
  std::vector<std::wstring> boxes;

 private:
  Options saved_;
};

TEST_F(OptionSheet, OkStoresEveryPageAndCancelNothing) {
  O().ListGetLine = 10;
  EXPECT_FALSE(Run([](HWND sheet) {
    SetItem(sheet, 0, IDC_OPT_LIST_GET_LINE, L"55");
    PropSheet_PressButton(sheet, PSBTN_CANCEL);
  }));
  EXPECT_EQ(O().ListGetLine, 10);
  EXPECT_TRUE(Run([](HWND sheet) {
    SetItem(sheet, 0, IDC_OPT_LIST_GET_LINE, L"55");
    SetItem(sheet, 9, IDC_IMAP_PARTIAL_KB, L"64");
    SendMessageW(PageItem(sheet, 7, IDC_PRV_SEND_ACCOUNT), CB_SETCURSEL, 2, 0);
    PropSheet_PressButton(sheet, PSBTN_OK);
  }));
  EXPECT_EQ(O().ListGetLine, 55);
  EXPECT_EQ(O().ImapPartialKB, 64);
  EXPECT_EQ(O().DefaultSendAccount, L"個人");
}

TEST_F(OptionSheet, RefusedPreviewSizeKeepsTheSheetAndThatPage) {
  O().LargePreviewKB = 256;
  O().QHtmlRemoteImages = 0;
  O().ListGetLine = 10;
  const std::vector<std::wstring> sizes = {L"0", L"4097", L""};
  std::vector<bool> stayed;
  Run([&](HWND sheet) {
    SetItem(sheet, 0, IDC_OPT_LIST_GET_LINE, L"42");
    Click(sheet, 7, IDC_PRV_REMOTE_IMAGES);
    for (const std::wstring& size : sizes) {
      SetItem(sheet, 7, IDC_PRV_LARGE_KB, size.c_str());
      PropSheet_SetCurSel(sheet, nullptr, 0);
      const size_t answered = boxes.size();
      PropSheet_PressButton(sheet, PSBTN_OK);
      PumpUntil([&] { return boxes.size() > answered; });
      // Open, and on the page that refused.
      stayed.push_back(IsOpen(sheet) &&
                       PropSheet_GetCurrentPageHwnd(sheet) == PropSheet_IndexToHwnd(sheet, 7));
    }
    PropSheet_PressButton(sheet, PSBTN_CANCEL);
  });
  EXPECT_EQ(stayed, std::vector<bool>(sizes.size(), true));
  EXPECT_EQ(O().LargePreviewKB, 256);
  EXPECT_EQ(O().QHtmlRemoteImages, 0);
  EXPECT_EQ(O().ListGetLine, 42) << "an earlier page has stored its values";
  ASSERT_EQ(boxes.size(), sizes.size());
  for (const std::wstring& text : boxes)
    EXPECT_EQ(text, L"大容量メールの本文プレビュー上限は1～4096 KBで入力してください。");
}

TEST_F(OptionSheet, AdvancedResetStoresOnlyAtOk) {
  O().TimeoutInterval = 9;
  O().DataFileDir = L"data";
  Run([](HWND sheet) {
    Click(sheet, 6, IDC_ADV_RESET);
    PropSheet_PressButton(sheet, PSBTN_CANCEL);
  });
  EXPECT_EQ(O().TimeoutInterval, 9);
  EXPECT_TRUE(Run([](HWND sheet) {
    Click(sheet, 6, IDC_ADV_RESET);
    PropSheet_PressButton(sheet, PSBTN_OK);
  }));
  EXPECT_EQ(O().TimeoutInterval, 3);
  EXPECT_EQ(O().DataFileDir, L"data");
}

TEST_F(OptionSheet, InvalidAdvancedEditKeepsTheSheet) {
  O().TimeoutInterval = 9;
  bool stayed = false;
  Run([&](HWND sheet) {
    SetItem(sheet, 6, IDC_ADV_EDIT, L"121");
    PropSheet_PressButton(sheet, PSBTN_OK);
    stayed = IsOpen(sheet);
    SetItem(sheet, 6, IDC_ADV_EDIT, L"120");
    PropSheet_PressButton(sheet, PSBTN_OK);
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(O().TimeoutInterval, 120);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), L"値の形式または範囲を確認してください。");
}

TEST_F(OptionSheet, ResetCustomisationClosesAndDiscardsOtherEdits) {
  O().ListGetLine = 10;
  O().TimeoutInterval = 9;
  O().LargePreviewKB = 1000;
  O().DialogFont = {L"Arial", 20, 700, 1, 0};
  O().OptionWidth = 800;
  O().AccountOptionWidth = 700;
  EXPECT_FALSE(Run([](HWND sheet) {
    SetItem(sheet, 0, IDC_OPT_LIST_GET_LINE, L"77");
    Click(sheet, 8, IDC_INT_RESET_CUSTOM);
  }));
  EXPECT_EQ(O().ListGetLine, 10);
  EXPECT_EQ(O().TimeoutInterval, 3);
  EXPECT_EQ(O().LargePreviewKB, 256);
  EXPECT_EQ(O().QHeaderMask, 15);
  EXPECT_EQ(O().DialogFont.name, L"Meiryo UI");
  EXPECT_EQ(O().DialogFont.size, 12);
  EXPECT_EQ(O().Font.name, L"ＭＳ ゴシック");
  EXPECT_EQ(O().OptionWidth, 0);
  EXPECT_EQ(O().AccountOptionWidth, 0);
  EXPECT_EQ(host.fonts, 1);
  EXPECT_GE(host.listStyles, 1);
}

TEST_F(OptionSheet, ListResetActsAtOnceAndSurvivesCancel) {
  O().LvStyle = 3;
  O().LvColSize[0] = 400;
  O().ListGetLine = 10;
  EXPECT_FALSE(Run([](HWND sheet) {
    SetItem(sheet, 0, IDC_OPT_LIST_GET_LINE, L"77");
    Click(sheet, 8, IDC_INT_RESET_LIST);
    PropSheet_PressButton(sheet, PSBTN_CANCEL);
  }));
  EXPECT_EQ(host.listResets, 1);
  EXPECT_EQ(O().LvStyle, 9);
  EXPECT_EQ(O().LvColSize[0], 150);
  EXPECT_EQ(O().ListGetLine, 10);  // the other page's edit went with the Cancel
}

}  // namespace
}  // namespace velmo
