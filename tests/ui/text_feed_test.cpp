// A long text fed into the read-only text controls in slices: the first screen at once, then
// the whole text exactly once after the slices, the reader's place kept, links in the tail
// detected once shown, and a new text replacing one still being appended.
#include "ui/text_feed.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <richedit.h>

#include <string>

#include "ui/preview_pane.h"
#include "ui/viewer_search.h"

namespace velmo {
namespace {

// Runs the message loop until the feed is complete (bounded, so a stuck feed fails).
bool PumpUntilComplete(const TextFeed& feed) {
  for (int i = 0; i < 200000 && !feed.Complete(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!feed.Complete()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return feed.Complete();
}

std::wstring ControlText(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return NormaliseLineEnds(text);
}

// Small pieces, so that a short text takes several.
constexpr TextFeedLimits kLimits{2048, 4096, 32768};

// About five pieces of lines, one of them longer than a piece, a link and a word at the end.
std::wstring LongText() {
  std::wstring text = L"head http://example.jp/head/page link\r\n";
  for (int i = 0; text.size() < kLimits.firstPiece + 2 * kLimits.piece; ++i)
    text += L"行 " + std::to_wstring(i) + L" 日本語の本文 The quick brown fox\r\n";
  std::wstring longLine;
  while (longLine.size() < kLimits.piece + 100) longLine += L"word ";
  text += longLine + L"\r\n";
  for (int i = 0; i < 200; ++i) text += L"後半 " + std::to_wstring(i) + L"\r\n";
  text += L"see http://example.jp/tail/page for more\r\n終わりの言葉\r\n";
  return text;
}

bool IsLinkAt(HWND control, LONG position) {
  CHARRANGE one{position, position + 1};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_LINK;
  SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return (format.dwEffects & CFE_LINK) != 0;
}

class TextFeedTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    parent_ = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 450, 400, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(parent_);
    if (GetParam()) {
      control_ = CreateReadOnlyTextControl(parent_, 100, GetModuleHandleW(nullptr), &rich_);
      ASSERT_TRUE(rich_) << "no rich edit control here";
    } else {
      control_ =
          CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0,
                          0, 0, parent_, nullptr, GetModuleHandleW(nullptr), nullptr);
      SendMessageW(control_, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    }
    ASSERT_TRUE(control_);
    MoveWindow(control_, 0, 0, 440, 380, FALSE);
    ShowWindow(control_, SW_SHOW);
  }
  void TearDown() override { DestroyWindow(parent_); }

  HWND parent_ = nullptr, control_ = nullptr;
  bool rich_ = false;
};

TEST_P(TextFeedTest, FirstScreenAtOnceThenTheWholeTextWithThePlaceKept) {
  const std::wstring text = LongText();
  TextFeed feed(kLimits);
  ASSERT_TRUE(feed.Start(control_, text, true));
  EXPECT_FALSE(feed.Complete());
  const std::wstring first = ControlText(control_);
  EXPECT_GT(first.size(), kLimits.firstPiece / 2);
  EXPECT_LE(first.size(), kLimits.firstPiece);
  EXPECT_EQ(first, text.substr(0, first.size()));
  EXPECT_EQ(first.back(), L'\n');  // a piece ends after a line end

  // The reader selects and scrolls while the rest comes in.
  SendMessageW(control_, EM_SETSEL, 5, 9);
  SendMessageW(control_, WM_VSCROLL, SB_PAGEDOWN, 0);
  const int line = static_cast<int>(SendMessageW(control_, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(line, 0);
  ASSERT_TRUE(PumpUntilComplete(feed));
  EXPECT_EQ(ControlText(control_), text);
  DWORD start = 0, end = 0;
  SendMessageW(control_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(end, 9u);
  EXPECT_EQ(SendMessageW(control_, EM_GETFIRSTVISIBLELINE, 0, 0), line);

  if (rich_) {
    EXPECT_TRUE(IsLinkAt(control_, 10));
    const size_t url = text.find(L"http://example.jp/tail");
    const LONG at = static_cast<LONG>(ControlPosition(text, url));
    // Shown, the link is a link.
    SendMessageW(control_, EM_SETSEL, at, at);
    SendMessageW(control_, EM_SCROLLCARET, 0, 0);
    SendMessageW(control_, WM_PAINT, 0, 0);
    EXPECT_TRUE(IsLinkAt(control_, at + 3));
    EXPECT_TRUE(IsLinkAt(control_, at + 20));
    EXPECT_FALSE(IsLinkAt(control_, at - 2));
    EXPECT_FALSE(IsLinkAt(control_, at + 28));  // " for more"
  }
}

TEST_P(TextFeedTest, FeedToAppendsUpToAPositionAndANewTextReplacesTheOldOne) {
  const std::wstring text = LongText();
  TextFeed feed(kLimits);
  ASSERT_TRUE(feed.Start(control_, text, true));
  const size_t tail = text.find(L"終わりの言葉");
  feed.FeedTo(tail + 3);
  EXPECT_GE(feed.Shown(), tail + 3);
  EXPECT_EQ(ControlText(control_), text.substr(0, feed.Shown()));

  // Another message while this one is still coming in: only the new text remains.
  ASSERT_TRUE(feed.Start(control_, text, true));
  const std::wstring other = L"短い本文\r\n二行目\r\n";
  ASSERT_TRUE(feed.Start(control_, other, true));
  EXPECT_TRUE(feed.Complete());
  EXPECT_TRUE(PumpUntilComplete(feed));
  for (int i = 0; i < 5; ++i) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(ControlText(control_), other);

  // The same text shown again keeps the selection, the text up to it put in at once.
  ASSERT_TRUE(feed.Start(control_, text, true));
  feed.FeedTo(tail + 6);
  const LONG word = static_cast<LONG>(rich_ ? ControlPosition(text, tail) : tail);
  SendMessageW(control_, EM_SETSEL, word, word + 6);
  ASSERT_TRUE(feed.Start(control_, text, false));
  DWORD start = 0, end = 0;
  SendMessageW(control_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, static_cast<DWORD>(word));
  EXPECT_EQ(end, static_cast<DWORD>(word + 6));
  EXPECT_GE(feed.Shown(), tail + 6);

  // A control destroyed while appending leaves a feed that stops quietly.
  DestroyWindow(control_);
  control_ = nullptr;
  feed.Stop();
  EXPECT_TRUE(feed.Complete());
}

INSTANTIATE_TEST_SUITE_P(Controls, TextFeedTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "RichEdit" : "Edit"; });

}  // namespace
}  // namespace velmo
