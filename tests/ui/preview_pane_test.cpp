// The preview pane in this process: it follows the focused item, shows the empty notice,
// shows attachment buttons and the HTML caption, asks once for a header-only IMAP body and
// marks new mail as seen.
#include "ui/preview_pane.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "config/options.h"
#include "config/secure.h"
#include "support/message_boxes.h"
#include "support/temp_folder.h"
#include "ui/preview_text.h"

namespace velmo {
namespace {

struct FakePreviewHost : PreviewHost {
  MailItem* FocusedItem() override { return focused; }
  bool MayRequestBody(int) override { return mayRequest; }
  bool RequestPreviewBody(int, MailItem&) override {
    ++requests;
    return true;
  }
  void OpenHtmlInBrowser(int, MailItem&) override { ++htmlOpened; }
  void SaveAttachments(int, MailItem&, bool all) override { savedAll = all; }
  void Relayout() override { ++relayouts; }
  void RefreshTree() override { ++treeRefreshes; }
  bool IsWindowInFront() override { return true; }
  bool FetchForHtmlView(int, MailItem&, std::uint32_t generation) override {
    fetchGeneration = generation;
    return true;
  }
  std::wstring HtmlViewDataFolder() override { return dataFolder; }
  std::uint32_t fetchGeneration = 0;
  std::wstring dataFolder;
  MailItem* focused = nullptr;
  bool mayRequest = true, savedAll = false;
  int requests = 0, htmlOpened = 0, relayouts = 0, treeRefreshes = 0;
};

class PreviewPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(InitBoxList(boxes_));
    account_ = AddAccount(boxes_, true);
    boxes_.Selected = account_;
    // Set before the pane is built, so that the preview is switched on from its first Refresh.
    options_.QPreview = 1;
    pane_ = std::make_unique<PreviewPane>(boxes_, options_, host_);
    ASSERT_TRUE(pane_->Create(parent_, GetModuleHandleW(nullptr)));
    PanePlacement place;
    place.shown = true;
    // Leaves the top 30 pixels free of text; the text area is 600 wide and 370 high.
    place.text = RECT{0, 30, 600, 400};
    pane_->Place(place);
  }
  void TearDown() override {
    // The pane goes before its parent window, because DestroyWindow would also destroy the child
    // controls while the pane still held their handles.
    pane_.reset();
    DestroyWindow(parent_);
  }
  std::wstring Text(HWND window) {
    // The reported length leaves out the terminator, hence the extra character. GetWindowTextW
    // returns the count it copied without the terminator, so an empty window starts with a buffer
    // of one and ends as an empty string.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  MailItem& Add(const char* contentType, const char* body) {
    auto item = std::make_unique<MailItem>();
    // Widens byte by byte, which is right for ASCII content types only.
    item->ContentType = std::wstring(contentType, contentType + strlen(contentType));
    item->Body = std::string(body);
    item->Download = 1;
    item->Subject = L"件名";
    // Taken before the move: ownership passes to the box, but the item keeps its address, so the
    // tests can go on changing it.
    MailItem& ref = *item;
    AppendItem(*boxes_.Box(account_), std::move(item));
    return ref;
  }

  HWND parent_ = nullptr;
  BoxList boxes_;
  Options options_;
  FakePreviewHost host_;
  std::unique_ptr<PreviewPane> pane_;
  int account_ = -1;
};

TEST_F(PreviewPaneTest, FollowsTheFocusedItem) {
  pane_->Refresh();
  EXPECT_EQ(Text(pane_->TextControl()), kPreviewEmptyText);
  MailItem& item = Add("text/plain; charset=us-ascii", "Hello there\r\n");
  // Selects the Subject line alone, so the expected text is that line, a blank line and the body.
  options_.QHeaderMask = kPreviewSubject;
  host_.focused = &item;
  pane_->Refresh();
  EXPECT_EQ(Text(pane_->TextControl()), L"Subject: 件名\r\n\r\nHello there\r\n");
  EXPECT_EQ(pane_->ShownItem(), &item);
  EXPECT_FALSE(IsWindowEnabled(pane_->HtmlButton()));
  EXPECT_EQ(Text(pane_->Caption()), L"本文プレビュー");
  host_.focused = nullptr;
  pane_->Refresh();
  EXPECT_EQ(Text(pane_->TextControl()), kPreviewEmptyText);
}

// A long body: the first screen at once, the rest in slices; another message while it is
// still coming in leaves only the new text.
TEST_F(PreviewPaneTest, LongTextComesInSlicesAndGivesWayToTheNextMessage) {
  std::string body;
  for (int i = 0; body.size() < 150000; ++i) body += "line " + std::to_string(i) + " of it\r\n";
  MailItem& longOne = Add("text/plain; charset=us-ascii", body.c_str());
  MailItem& shortOne = Add("text/plain; charset=us-ascii", "short\r\n");
  options_.QHeaderMask = 0;
  auto pump = [&] {
    for (int i = 0; i < 100000 && !pane_->TextComplete(); ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!pane_->TextComplete()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return pane_->TextComplete();
  };
  LOGFONTW logFont{};
  logFont.lfHeight = -20;
  wcscpy_s(logFont.lfFaceName, L"Courier New");
  HFONT font = CreateFontIndirectW(&logFont);
  pane_->SetBodyFont(font);
  auto faceOf = [](HWND control) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_FACE | CFM_SIZE;
    SendMessageW(control, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    return std::wstring(format.szFaceName) + L"/" + std::to_wstring(format.yHeight);
  };
  host_.focused = &longOne;
  pane_->Refresh();
  EXPECT_FALSE(pane_->TextComplete());
  EXPECT_LT(Text(pane_->TextControl()).size(), body.size() / 4);
  host_.focused = &shortOne;
  pane_->Refresh();
  EXPECT_TRUE(pump());
  EXPECT_EQ(Text(pane_->TextControl()), L"short\r\n");
  host_.focused = &longOne;
  pane_->Refresh();
  ASSERT_TRUE(pump());
  const std::wstring shown = Text(pane_->TextControl());
  EXPECT_EQ(shown.size(), body.size());
  EXPECT_EQ(shown.substr(shown.size() - 20), std::wstring(body.end() - 20, body.end()));

  // A control holding a long text is replaced, not emptied (which takes Wine's rich edit
  // control very long), and goes once the new one has painted.
  HWND first = pane_->TextControl();
  const std::wstring fontFace = faceOf(first);
  host_.focused = &shortOne;
  pane_->Refresh();
  EXPECT_EQ(Text(pane_->TextControl()), L"short\r\n");
  HWND second = pane_->TextControl();
  EXPECT_NE(second, first);
  EXPECT_EQ(GetDlgItem(parent_, kPreviewTextId), second);
  EXPECT_EQ(faceOf(second), fontFace);
  for (int i = 0; i < 50 && IsWindow(first); ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  EXPECT_FALSE(IsWindow(first));
  DeleteObject(font);
}

TEST_F(PreviewPaneTest, HtmlAndAttachmentsShowTheirButtons) {
  MailItem& item =
      Add("multipart/mixed; boundary=\"x\"",
          "--x\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<b>Hi</b>\r\n"
          "--x\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAAA\r\n--x--\r\n");
  // Add fills in the content type but not this flag, so a multipart item needs it set by hand.
  item.Multipart = 1;
  host_.focused = &item;
  pane_->Refresh();
  EXPECT_TRUE(pane_->AttachmentButtonsShown());
  // The buttons take up room, so their appearance asks the host for a layout exactly once.
  EXPECT_EQ(host_.relayouts, 1);
  EXPECT_TRUE(IsWindowEnabled(pane_->HtmlButton()));
  EXPECT_EQ(Text(pane_->Caption()), L"本文プレビュー  ・ HTMLでも読めます");
  pane_->OnHtmlButton();
  EXPECT_EQ(host_.htmlOpened, 1);
  pane_->OnSaveButton(true);
  EXPECT_TRUE(host_.savedAll);
}

TEST_F(PreviewPaneTest, HeaderOnlyImapBodyIsAskedForOnce) {
  boxes_.Box(account_)->ReceiveProtocol = 1;
  AssignSecret(boxes_.Box(account_)->Pass, L"pw");
  MailItem& item = Add("text/plain", "");
  // An absent body, not an empty one: Add has stored an empty string, which would count as a body
  // that is there.
  item.Body.reset();
  item.Download = 0;
  item.ImapHeadersOnly = 1;
  item.Uidl = L"IMAP1:aa:1:5";
  host_.focused = &item;
  // While the host forbids requests, the pane sends none but must remember that it still needs a
  // refresh.
  host_.mayRequest = false;
  pane_->Refresh();
  EXPECT_EQ(host_.requests, 0);
  EXPECT_TRUE(pane_->WantsAnotherRefresh());
  host_.mayRequest = true;
  // The second refresh finds the same item still without a body and must not ask again, so the
  // count stays at 1.
  pane_->Refresh();
  pane_->Refresh();
  EXPECT_EQ(host_.requests, 1);
  EXPECT_NE(Text(pane_->TextControl()).find(L"[一覧のみ取得]"), std::wstring::npos);
}

// A pruning or folder switch frees the shown item: the pane lets go of it while it still
// lives, and a later refresh shows the item focused then.
TEST_F(PreviewPaneTest, LetsGoOfAnItemBeforeItIsFreed) {
  BoxChanges changes;
  pane_->ListenTo(changes);
  MailItem& item = Add("text/plain; charset=us-ascii", "Hello there\r\n");
  MailItem& other = Add("text/plain; charset=us-ascii", "Other\r\n");
  host_.focused = &item;
  pane_->Refresh();
  ASSERT_EQ(pane_->ShownItem(), &item);
  BoxChange change;
  change.Kind = BoxChangeKind::kRemoving;
  change.Box = boxes_.Box(account_);
  change.Items = {&other};
  changes.Raise(change);
  EXPECT_EQ(pane_->ShownItem(), &item);
  change.Items = {&item};
  changes.Raise(change);
  EXPECT_EQ(pane_->ShownItem(), nullptr);
  EXPECT_EQ(Text(pane_->TextControl()), kPreviewEmptyText);
  pane_.reset();  // before the road it listens to
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

constexpr char kHtmlOnly[] = "<p>Hello <b>HTML</b></p>\r\n";

// No web view runtime beside the test program: the in-window view fails as the user sees it
// (one message, the text back), and with QHtmlMode 0 the browser page is used instead.
TEST_F(PreviewPaneTest, HtmlViewWithoutRuntimeFallsBackToTheText) {
  test::TempFolder folder;
  host_.dataFolder = folder.path() + L"cache\\WebView2";
  options_.QHtmlMode = 1;
  MailItem& item = Add("text/html; charset=us-ascii", kHtmlOnly);
  host_.focused = &item;
  pane_->Refresh();
  ASSERT_TRUE(IsWindowEnabled(pane_->HtmlButton()));
  {
    test::BoxAnswerer answer(IDOK);
    pane_->OnHtmlButton();
    ASSERT_EQ(answer.Asked(), 1);
    EXPECT_EQ(answer.texts[0],
              L"内部HTML表示を開けません。WebView2Loader.dllとWebView2 Runtimeを確認してください。"
              L"オプションでブラウザー表示も選べます。");
    EXPECT_EQ(answer.captions[0], L"Velmo Plus");
  }
  EXPECT_EQ(host_.htmlOpened, 0);
  EXPECT_FALSE(pane_->HtmlViewOpen());
  auto shown = [](HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_TRUE(shown(pane_->TextControl()));
  EXPECT_EQ(Text(pane_->HtmlButton()), L"HTMLで表示");
  EXPECT_EQ(Text(pane_->Caption()), L"本文プレビュー  ・ HTMLでも読めます");
  // The pane window was made, under the web view's folder, and stays hidden.
  ASSERT_NE(pane_->HtmlWindow(), nullptr);
  EXPECT_EQ(GetDlgCtrlID(pane_->HtmlWindow()), kHtmlPaneId);
  EXPECT_FALSE(shown(pane_->HtmlWindow()));
  EXPECT_NE(GetFileAttributesW(host_.dataFolder.c_str()), INVALID_FILE_ATTRIBUTES);
  // A late failure report for the closed view is not shown again.
  EXPECT_FALSE(pane_->OnHtmlPreviewFailed(1));

  options_.QHtmlMode = 0;
  pane_->OnHtmlButton();
  EXPECT_EQ(host_.htmlOpened, 1);
}

TEST_F(PreviewPaneTest, HtmlViewOfAHeaderOnlyItemFetchesItFirst) {
  options_.QHtmlMode = 1;
  MailItem& item = Add("text/html", "");
  item.Body.reset();
  item.Download = 0;
  item.ImapHeadersOnly = 1;
  host_.focused = &item;
  pane_->OnHtmlButton();
  EXPECT_TRUE(pane_->HtmlViewOpen());
  EXPECT_TRUE(pane_->IsHtmlGenerationCurrent(host_.fetchGeneration));
  EXPECT_EQ(Text(pane_->HtmlButton()), L"テキスト表示");
  // The focus moves on: the pending view closes and its fetch answer is no longer current.
  MailItem& other = Add("text/plain", "x\r\n");
  host_.focused = &other;
  pane_->Refresh();
  EXPECT_FALSE(pane_->HtmlViewOpen());
  EXPECT_FALSE(pane_->IsHtmlGenerationCurrent(host_.fetchGeneration));
  EXPECT_FALSE(pane_->OnHtmlPreviewFailed(host_.fetchGeneration));
}

}  // namespace
}  // namespace velmo
