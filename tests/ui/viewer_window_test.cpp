// The viewer window in this process, beside a real mail list: display, movement across a box
// with header-only, marked and vanished items, marks, the search and saving the text.
#include "ui/viewer_window.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <richedit.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/options.h"
#include "mime/codepage.h"
#include "res/resource_ids.h"
#include "res/viewer_ids.h"
#include "store/store_settings.h"
#include "ui/viewer_search.h"
#include "ui/viewer_text.h"

namespace velmo {
namespace {

// Drives a real ViewerWindow and a real MailList through the viewer's commands, with fakes where
// the main window, the dialogs and the shell would be. A test adds items to a box, fills the list
// with ShowBox, opens one with OpenMessage and then calls ExecuteCommand, because the viewer finds
// its neighbours through the list rows. What the viewer asks of its surroundings ends up in asked_
// and in the vectors of the fake hosts. The boxes and options are shared by list, viewer and test,
// so a change to an item is seen by all three.
struct FakeListHost : MailListHost {
  void OpenInViewer(MailItem&) override {}
  void OpenInComposer(MailItem&) override {}
  void MarksChanged() override {}
  void ShowBox(int) override {}
  void SaveBoxChanged() override {}
  void ThreadViewChanged(bool) override {}
};

// Keeps the paths handed to the shell and starts no program; the file dialog acts as cancelled.
struct FakeStoreUi : StoreUi {
  int ShowMessage(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDYES; }
  bool ChooseFile(HWND, std::wstring&, const std::wstring&, const std::wstring&, bool) override {
    return false;
  }
  bool OpenWithShell(HWND, const std::wstring& path) override {
    opened.push_back(path);
    return true;
  }
  std::vector<std::wstring> opened;
};

// The attachment dialogs answer through the test's message-box answer.
struct FakePrompts : AttachmentPrompts {
  // Passes the question on to the fixture's function, so these dialogs end up in asked_ together
  // with the viewer's own.
  int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    return ask(owner, text, caption, type);
  }
  int ChooseAttachment(HWND, const std::vector<std::wstring>&, POINT) override { return -1; }
  bool ChooseFolder(HWND, const std::wstring&, bool, std::wstring&) override { return false; }
  // Joins name and type as "name|type" for one comparison, then cancels, so no attachment is
  // opened or written.
  OpenOrSave AskOpenOrSave(HWND, const std::wstring& name, const std::wstring& type) override {
    openOrSave.push_back(name + L"|" + type);
    return OpenOrSave::kCancel;
  }
  StoreUi& Store() override { return store; }
  AskFunction ask;
  std::vector<std::wstring> openOrSave;
  FakeStoreUi store;
};

// Stands in for the main window. The three pointers are set in SetUp and owned by the fixture; the
// vectors keep the calls in order.
struct FakeViewerHost : ViewerHost {
  MailList* List() override { return list; }
  HWND MainWindow() override { return main; }
  void ItemStateChanged() override { ++stateChanges; }
  // With executingBox at -1 no account has a session; a test puts a box index there to make one
  // look busy.
  bool SessionRunsFor(int box) override { return box == executingBox; }
  // Really switches the list, because the viewer looks for the item's row there after crossing
  // into another account.
  void ShowBox(int index) override {
    boxes->Selected = index;
    list->FillMailList(index);
    shownBoxes.push_back(index);
  }
  // Records the request without filling in a body, so a test sees the state between asking and
  // receiving.
  bool FetchBody(int box, MailItem& item, bool forBrowser) override {
    fetches.push_back({box, &item, forBrowser});
    return true;
  }
  bool Reply(int, MailItem&, bool all, const std::wstring&) override {
    replies.push_back(all);
    return true;
  }
  bool ComposeTo(int, const std::wstring& address) override {
    composed.push_back(address);
    return true;
  }
  bool ChooseBodyFont() override { return false; }
  HFONT ListFont() override { return nullptr; }
  HFONT BodyFont() override { return nullptr; }
  AttachmentPrompts& Prompts() override { return prompts; }

  struct Fetch {
    int box;
    MailItem* item;
    bool forBrowser;
  };
  BoxList* boxes = nullptr;
  MailList* list = nullptr;
  HWND main = nullptr;
  int stateChanges = 0, executingBox = -1;
  std::vector<int> shownBoxes;
  std::vector<Fetch> fetches;
  std::vector<bool> replies;
  std::vector<std::wstring> composed;
  FakePrompts prompts;
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list view and bar classes must be registered before the list and the viewer create such
    // controls.
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ViewerTestMain";
    // The class stays registered for the whole process, so from the second test on this call fails
    // and the window is made from the class already there.
    RegisterClassW(&wc);
    main_ = CreateWindowW(L"ViewerTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                          nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(InitBoxList(boxes_));
    account_ = AddAccount(boxes_, true);
    boxes_.Box(account_)->Name = L"acct";
    boxes_.Box(account_)->MailAddress = L"me@example.jp";
    second_ = AddAccount(boxes_, true);
    boxes_.Box(second_)->Name = L"second";
    list_ = std::make_unique<MailList>(boxes_, options_, listHost_);
    ASSERT_TRUE(list_->Create(main_, GetModuleHandleW(nullptr), 96));
    // The host needs its pointers before the viewer can call it.
    host_.boxes = &boxes_;
    host_.list = list_.get();
    host_.main = main_;
    viewer_ = std::make_unique<ViewerWindow>(boxes_, options_, host_);
    // One function answers both the viewer and the attachment prompts. It reads answer_ at the
    // time of the call, so a test can change the answer halfway, and it stores each question as
    // "caption|text".
    AskFunction ask = [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
      asked_.push_back(caption + L"|" + text);
      return answer_;
    };
    viewer_->SetAsk(ask);
    host_.prompts.ask = ask;
    // Replaces the look at the real Esc key, which a test cannot hold down.
    viewer_->SetEscapeCheck([this] { return escape_; });
  }
  void TearDown() override {
    // The viewer works on the list, and the list's window lies in the main window, so they go in
    // the reverse of the order they were made.
    viewer_.reset();
    list_.reset();
    DestroyWindow(main_);
  }
  // Appends an item to the box but not to the list on screen, so ShowBox has to follow before the
  // viewer can move to it.
  MailItem& Add(int box, const wchar_t* subject, int status, bool body,
                const char* text = nullptr) {
    auto item = std::make_unique<MailItem>();
    item->Subject = subject;
    item->From = L"差出人 <from@example.jp>";
    // Mark starts equal to Status, which means no mark has been chosen by the user.
    item->Status = item->Mark = status;
    // Counts from 1 and is read before the append: the first item of an empty box gets 0 + 1 = 1,
    // the number the title shows.
    item->No = boxes_.Box(box)->ItemCount() + 1;
    // Without a body the item keeps Body unset, as a message known by its header alone.
    if (body) {
      item->Body = std::string(text ? text : "body\r\n");
      item->ContentType = L"text/plain; charset=utf-8";
      item->Download = 1;
    }
    MailItem& ref = *item;
    EXPECT_TRUE(AppendItem(*boxes_.Box(box), std::move(item)));
    return ref;
  }
  void ShowBox(int box) {
    // The selected box and the filled list have to agree, so both are set here and nowhere else in
    // the fixture.
    boxes_.Selected = box;
    ASSERT_TRUE(list_->FillMailList(box));
  }
  std::wstring Subject() {
    // Gives an empty string both when no item is shown and when the shown one has no subject.
    return viewer_->ShownItem() && viewer_->ShownItem()->Subject ? *viewer_->ShownItem()->Subject
                                                                 : L"";
  }
  std::wstring WindowText(HWND window) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
  }
  // Takes the message off the queue as it looks, so a second call answers for later posts. The
  // filter names one message number, and others stay queued.
  bool NewMailSeenPosted() {
    MSG msg;
    return PeekMessageW(&msg, main_, kViewerNewMailSeenMessage, kViewerNewMailSeenMessage,
                        PM_REMOVE) != FALSE;
  }
  void Select(DWORD start, DWORD end) { SendMessageW(viewer_->Body(), EM_SETSEL, start, end); }
  // EM_GETSEL writes through both pointers. The positions are the control's own, where a line end
  // may count as one character.
  std::pair<DWORD, DWORD> Selection() {
    DWORD start = 0, end = 0;
    SendMessageW(viewer_->Body(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }

  HWND main_ = nullptr;
  BoxList boxes_;
  Options options_;
  BoxChanges changes_;  // outlives the list and the viewer (TearDown)
  FakeListHost listHost_;
  FakeViewerHost host_;
  std::unique_ptr<MailList> list_;
  std::unique_ptr<ViewerWindow> viewer_;
  int account_ = -1, second_ = -1;
  std::vector<std::wstring> asked_;
  int answer_ = IDNO;
  bool escape_ = false;
};

TEST_F(ViewerTest, ShowsHeaderTitleAndTextAndMarksRead) {
  MailItem& item = Add(account_, L"件名です", kItemUnread, true, "本文の一行目\r\n二行目\r\n");
  // To names only the account itself, so the header leaves it out and shows Cc, reduced to the
  // plain addresses.
  item.To = L"me@example.jp";
  item.Cc = L"a@example.jp, B <b@example.jp>";
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  ASSERT_TRUE(viewer_->Window());
  EXPECT_EQ(WindowText(viewer_->Window()), L"メール表示 - acct - [1 件目]");
  EXPECT_EQ(WindowText(viewer_->Header()),
            L"差出人: 差出人 <from@example.jp>\r\n件名: 件名です (Cc: a@example.jp, b@example.jp)");
  EXPECT_NE(viewer_->ShownText().find(L"本文の一行目"), std::wstring::npos);
  // Opening clears the unread state in Status and in Mark, and records the item as seen for the
  // preview too.
  EXPECT_EQ(item.Status, kItemRead);
  EXPECT_EQ(item.Mark, kItemRead);
  EXPECT_EQ(item.PreviewSeen, 1);
  // One viewer: another message reuses the window.
  HWND first = viewer_->Window();
  // The list is filled again after this append, since its rows do not yet include the new item.
  MailItem& other = Add(account_, L"二通目", kItemRead, true);
  ShowBox(account_);
  viewer_->OpenMessage(other, true, false);
  EXPECT_EQ(viewer_->Window(), first);
  EXPECT_EQ(Subject(), L"二通目");
  // WM_CLOSE_FOR_EXIT closes it.
  SendMessageW(first, kViewerCloseForExitMessage, 0, 0);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(viewer_->Window(), nullptr);
}

// The attachment entries of the menu open the part they name through dialog 184.
TEST_F(ViewerTest, AttachmentCommandAsksOpenOrSave) {
  MailItem& item = Add(account_, L"見積書", kItemRead, true,
                       "--b4\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nhello\r\n"
                       "--b4\r\nContent-Type: application/pdf\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"quote.pdf\"\r\n\r\n"
                       "JVBERi0xLjQ=\r\n--b4--\r\n");
  item.ContentType = L"multipart/mixed; boundary=\"b4\"";
  item.Multipart = 1;
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  ASSERT_TRUE(viewer_->Window());
  // Entries count the parts from 0, where part 0 is the text, so plus 1 names the PDF.
  viewer_->ExecuteCommand(kViewerFirstAttachCommand + 1);
  ASSERT_EQ(host_.prompts.openOrSave.size(), 1u);
  // The size is that of the decoded data: twelve base64 characters are three groups of three
  // bytes, less one for the "=", which makes 8.
  EXPECT_EQ(host_.prompts.openOrSave[0], L"quote.pdf|application/pdf, 8 byte");
}

TEST_F(ViewerTest, HeaderOnlyImapItemIsFetchedFirst) {
  boxes_.Box(account_)->ReceiveProtocol = 1;
  MailItem& item = Add(account_, L"ヘッダのみ", kItemNone, false);
  item.ImapHeadersOnly = 1;
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  ASSERT_EQ(host_.fetches.size(), 1u);
  EXPECT_EQ(host_.fetches[0].item, &item);
  EXPECT_FALSE(host_.fetches[0].forBrowser);
  // The window is not opened on an empty message; opening ends with the request to the host.
  EXPECT_EQ(viewer_->Window(), nullptr);
}

TEST_F(ViewerTest, MovesOverRowsWithBodiesOnly) {
  MailItem& a = Add(account_, L"A", kItemRead, true);
  // This row lies between A and C and has no body, so both directions have to step over it.
  Add(account_, L"header only", kItemNone, false);
  Add(account_, L"C", kItemRead, true);
  MailItem& d = Add(account_, L"D", kItemRead, true);
  d.Mark = kItemDeleteMark;
  ShowBox(account_);
  viewer_->OpenMessage(a, true, false);
  // The steps run in sequence, each from where the last one ended. Going past either end keeps the
  // current message and asks nothing.
  struct Step {
    int command;
    const wchar_t* subject;
  } steps[] = {
      {IDM_VIEW_NEXT, L"C"}, {IDM_VIEW_NEXT, L"D"}, {IDM_VIEW_NEXT, L"D"},  // the end stays
      {IDM_VIEW_PREV, L"C"}, {IDM_VIEW_PREV, L"A"}, {IDM_VIEW_PREV, L"A"},
  };
  for (const Step& step : steps) {
    viewer_->ExecuteCommand(step.command);
    EXPECT_EQ(Subject(), step.subject);
    // The list follows the viewer: the shown item's row has the focus and is the only one
    // selected.
    EXPECT_EQ(list_->FocusedRow(), list_->FindRowOfItem(viewer_->ShownItem()));
    EXPECT_EQ(list_->SelectedRows().size(), 1u);
  }
  // A delete-marked item keeps its mark when shown.
  viewer_->ExecuteCommand(IDM_VIEW_NEXT);
  viewer_->ExecuteCommand(IDM_VIEW_NEXT);
  EXPECT_EQ(d.Mark, kItemDeleteMark);
  EXPECT_TRUE(asked_.empty());
}

// A header-only IMAP item carries an empty body: moving onto it asks for the body and the
// viewer goes on showing what it showed until the fetch's follow-up displays it.
TEST_F(ViewerTest, MovingOntoAHeaderOnlyImapItemFetchesItFirst) {
  boxes_.Box(account_)->ReceiveProtocol = 1;
  MailItem& a = Add(account_, L"A", kItemRead, true);
  MailItem& h = Add(account_, L"ヘッダのみ", kItemUnread, true, "");
  h.ImapHeadersOnly = 1;
  h.Download = 0;
  MailItem& c = Add(account_, L"C", kItemRead, true);
  ShowBox(account_);
  struct Step {
    const char* name;
    MailItem* from;
    int command;
  } steps[] = {
      {"next", &a, IDM_VIEW_NEXT},
      {"previous", &c, IDM_VIEW_PREV},
      {"next unread", &a, IDM_VIEW_NEXT_UNREAD},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    host_.fetches.clear();
    viewer_->OpenMessage(*step.from, true, false);
    viewer_->ExecuteCommand(step.command);
    ASSERT_EQ(host_.fetches.size(), 1u);
    EXPECT_EQ(host_.fetches[0].item, &h);
    EXPECT_EQ(host_.fetches[0].box, account_);
    EXPECT_EQ(viewer_->ShownItem(), step.from);
    EXPECT_EQ(h.Status, kItemUnread);
    EXPECT_EQ(list_->FocusedRow(), list_->FindRowOfItem(&h));
  }
}

TEST_F(ViewerTest, NextUnreadWrapsThenCrossesAccountsAndTellsTheMainWindow) {
  // Rows in order: unread with body, read, unread without body. The viewer starts on the middle
  // one.
  MailItem& first = Add(account_, L"未読1", kItemUnread, true);
  MailItem& shown = Add(account_, L"既読", kItemRead, true);
  Add(account_, L"ヘッダのみ未読", kItemUnread, false);
  Add(second_, L"別アカウント未読", kItemUnread, true);
  ShowBox(account_);
  viewer_->OpenMessage(shown, true, false);
  // After the shown row there is only a header-only item: the search wraps to the top.
  viewer_->ExecuteCommand(IDM_VIEW_NEXT_UNREAD);
  EXPECT_EQ(viewer_->ShownItem(), &first);
  // This also empties the queue, so the check after the next command speaks for that command
  // alone.
  EXPECT_TRUE(NewMailSeenPosted());
  // Nothing unread is left here; without MoveAllMailBox the viewer stays.
  viewer_->ExecuteCommand(IDM_VIEW_NEXT_UNREAD);
  EXPECT_EQ(viewer_->ShownItem(), &first);
  EXPECT_FALSE(NewMailSeenPosted());
  // Set while the viewer is open; the viewer reads the option at the command, not when it is
  // built.
  options_.MoveAllMailBox = 1;
  viewer_->ExecuteCommand(IDM_VIEW_NEXT_UNREAD);
  // The account is changed through the host, once, and only then is the unread item of the second
  // box shown.
  EXPECT_EQ(host_.shownBoxes, std::vector<int>{second_});
  EXPECT_EQ(Subject(), L"別アカウント未読");
  EXPECT_EQ(viewer_->ViewerBox(), second_);
  EXPECT_TRUE(NewMailSeenPosted());
}

TEST_F(ViewerTest, EveryCommandRefusesAnItemGoneFromItsBox) {
  MailItem& a = Add(account_, L"A", kItemRead, true);
  Add(account_, L"B", kItemRead, true);
  ShowBox(account_);
  viewer_->OpenMessage(a, true, false);
  // The box lets the item go (as a removal or a new synchronisation does).
  MailBox& box = *boxes_.Box(account_);
  // This destroys the item, so neither the test nor the viewer may touch it from here on; the
  // viewer has to look for it in the box first.
  box.Items.erase(box.Items.begin());
  ShowBox(account_);
  for (int command :
       {IDM_VIEW_NEXT, IDM_VIEW_PREV, IDM_VIEW_NEXT_UNREAD, IDM_MARK_DELETE, IDM_REPLY,
        IDM_VIEW_SAVE_AS, IDM_FIND, kViewerHtmlCommand, kViewerSourceCommand}) {
    // Cleared for each command, so every one of them must give exactly one message of its own.
    asked_.clear();
    viewer_->ExecuteCommand(command);
    EXPECT_EQ(asked_, std::vector<std::wstring>{L"エラー|一覧からメールが見つかりません"})
        << command;
  }
  // The reply command has to stop before it reaches the host.
  EXPECT_TRUE(host_.replies.empty());
}

TEST_F(ViewerTest, SendBoxRefusesMovingAndMarksFollowTheRules) {
  MailItem& out = Add(kSendBoxIndex, L"送信", kItemNone, true);
  Add(kSendBoxIndex, L"送信2", kItemNone, true);
  ShowBox(kSendBoxIndex);
  viewer_->OpenMessage(out, true, false);
  // Neither moving command has an effect in the send box, although a second item with a body
  // follows.
  viewer_->ExecuteCommand(IDM_VIEW_NEXT);
  viewer_->ExecuteCommand(IDM_VIEW_NEXT_UNREAD);
  EXPECT_EQ(viewer_->ShownItem(), &out);
  viewer_->ExecuteCommand(IDM_MARK_DELETE);  // account boxes only
  EXPECT_EQ(out.Mark, kItemNone);

  MailItem& in = Add(account_, L"受信", kItemRead, true);
  ShowBox(account_);
  viewer_->OpenMessage(in, true, false);
  viewer_->ExecuteCommand(IDM_MARK_DELETE);
  EXPECT_EQ(in.Mark, kItemDeleteMark);
  // The menu is read after the command, so the check mark must follow the item's mark at once.
  EXPECT_EQ(GetMenuState(GetMenu(viewer_->Window()), IDM_MARK_DELETE, MF_BYCOMMAND) & MF_CHECKED,
            static_cast<UINT>(MF_CHECKED));
  // One mark replaces the other, since Mark holds a single value. Giving the same command again
  // takes the mark away, and Mark returns to the item's Status.
  viewer_->ExecuteCommand(IDM_MARK_RECEIVE);
  EXPECT_EQ(in.Mark, kItemReceiveMark);
  viewer_->ExecuteCommand(IDM_MARK_RECEIVE);
  EXPECT_EQ(in.Mark, kItemRead);
  // A running session for this account freezes its marks, so the delete command leaves the item as
  // read.
  host_.executingBox = account_;
  viewer_->ExecuteCommand(IDM_MARK_DELETE);
  EXPECT_EQ(in.Mark, kItemRead);
}

TEST_F(ViewerTest, SearchWithinTheMessage) {
  MailItem& item =
      Add(account_, L"検索", kItemRead, true, "Alpha beta\r\n日本語のテキスト\r\nALPHA end\r\n");
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  const std::wstring text = viewer_->ShownText();
  struct Case {
    const wchar_t* pattern;
    bool matchCase;
    const wchar_t* expectedAt;  // the text from the match on; null: not found
  } cases[] = {
      {L"Alpha", true, L"Alpha beta"}, {L"alpha", false, L"Alpha beta"},
      {L"alpha", true, nullptr},       {L"テキスト", false, L"テキスト\r\nALPHA"},
      {L"end", false, L"end\r\n"},
  };
  for (const Case& c : cases) {
    // The search begins at the selection, so each case starts from the top and not from the last
    // match.
    Select(0, 0);
    asked_.clear();
    // Stands for the search dialog: it fills in the request and returns true, as OK would. It
    // refers to the current case and is replaced on the next round.
    viewer_->SetSearchPrompt([&](HWND, ViewerSearchRequest& request) {
      request.text = c.pattern;
      request.matchCase = c.matchCase;
      request.allMessages = false;
      return true;
    });
    viewer_->ExecuteCommand(IDM_FIND);
    if (!c.expectedAt) {
      EXPECT_EQ(asked_, std::vector<std::wstring>{std::wstring(L"検索|\"") + c.pattern +
                                                  L"\" が見つかりません"});
      continue;
    }
    const size_t at = text.find(c.expectedAt);
    ASSERT_NE(at, std::wstring::npos);
    const auto [start, end] = Selection();
    // The control may count a line end as one character; compare through its own text.
    wchar_t buffer[64] = {};
    // Reads back what is selected in the control. The buffer holds 64 characters, and no pattern
    // here comes near that.
    TEXTRANGEW range{{static_cast<LONG>(start), static_cast<LONG>(end)}, buffer};
    SendMessageW(viewer_->Body(), EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
    // Compared without case, as a search for "alpha" may well have selected "Alpha".
    EXPECT_TRUE(lstrcmpiW(buffer, c.pattern) == 0) << c.pattern;
  }
  // F3 goes on from the selection: the second "alpha" (case-free), then back to the first.
  viewer_->SetSearchPrompt([](HWND, ViewerSearchRequest& request) {
    request.text = L"alpha";
    request.matchCase = false;
    return true;
  });
  Select(0, 0);
  viewer_->ExecuteCommand(IDM_FIND);
  const DWORD first = Selection().first;
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  const DWORD second = Selection().first;
  EXPECT_GT(second, first);
  // After the second match there is no third, so the search wraps within the message, back to the
  // first position.
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  EXPECT_EQ(Selection().first, first);
  // The case choice from the dialog is kept in the options after the search.
  EXPECT_EQ(options_.MstchCase, 0);
}

TEST_F(ViewerTest, SearchAcrossMessagesAsksAtTheEndAndStopsOnEscape) {
  MailItem& a = Add(account_, L"A", kItemRead, true, "nothing\r\n");
  Add(account_, L"B", kItemRead, true, "here is the 目標 word\r\n");
  Add(account_, L"C", kItemRead, true, "nothing\r\n");
  ShowBox(account_);
  viewer_->OpenMessage(a, true, false);
  viewer_->SetSearchPrompt([](HWND, ViewerSearchRequest& request) {
    request.text = L"目標";
    request.allMessages = true;
    return true;
  });
  viewer_->ExecuteCommand(IDM_FIND);
  EXPECT_EQ(Subject(), L"B");
  EXPECT_TRUE(asked_.empty());
  // From B on: C, then the end; "No" stops where the last hit was shown.
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  EXPECT_EQ(Subject(), L"B");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], L"\"目標\" の検索|最後まで検索しました\n初めから検索しなおしますか？");
  // "Yes" starts again from the first message and comes round to B's only hit.
  answer_ = IDYES;
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  EXPECT_EQ(Subject(), L"B");
  EXPECT_EQ(asked_.size(), 2u);
  // Esc held while searching on: the search stops on the message shown and the next close
  // request is ignored once.
  viewer_->ExecuteCommand(IDM_VIEW_PREV);
  escape_ = true;
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  EXPECT_EQ(Subject(), L"A");
  HWND window = viewer_->Window();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  // The held Esc also reaches the viewer as its close command (the accelerator).
  viewer_->ExecuteCommand(IDM_VIEW_PREV);
  viewer_->ExecuteCommand(IDM_FIND_NEXT);
  viewer_->ExecuteCommand(IDM_VIEW_CLOSE);
  EXPECT_TRUE(IsWindow(window));
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ViewerTest, SearchAcrossMessagesLeavesThePassedOnesUnread) {
  MailItem& a = Add(account_, L"A", kItemRead, true, "nothing\r\n");
  MailItem& b = Add(account_, L"B", kItemUnread, true, "nothing here\r\n");
  MailItem& c = Add(account_, L"C", kItemUnread, true, "the 目標 is here\r\n");
  ShowBox(account_);
  viewer_->OpenMessage(a, true, false);
  viewer_->SetSearchPrompt([](HWND, ViewerSearchRequest& request) {
    request.text = L"目標";
    request.allMessages = true;
    return true;
  });
  viewer_->ExecuteCommand(IDM_FIND);
  EXPECT_EQ(Subject(), L"C");
  EXPECT_EQ(b.Mark, kItemUnread);  // searched, never shown
  EXPECT_EQ(c.Mark, kItemRead);    // shown with the hit selected
  EXPECT_GT(Selection().second, Selection().first);
}

TEST_F(ViewerTest, SubjectSearchStopsOnAMatchingSubject) {
  MailItem& a = Add(account_, L"A", kItemRead, true, "x\r\n");
  // The word is in the subject alone, so the stop proves that subjects are searched and not only
  // bodies.
  Add(account_, L"件名に目標", kItemRead, true, "x\r\n");
  ShowBox(account_);
  viewer_->OpenMessage(a, true, false);
  viewer_->SetSearchPrompt([](HWND, ViewerSearchRequest& request) {
    request.text = L"目標";
    request.allMessages = true;
    request.subjects = true;
    return true;
  });
  viewer_->ExecuteCommand(IDM_FIND);
  EXPECT_EQ(Subject(), L"件名に目標");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(ViewerTest, SavesTheTextAsUtf8WithTheHeader) {
  // The colon and the slash in this subject cannot stand in a file name, but the saved Subject
  // line must keep them.
  MailItem& item = Add(account_, L"保存: テスト/件名", kItemRead, true, "本文\r\n");
  item.To = L"to@example.jp";
  item.Date = L"Mon, 14 Dec 2026 10:00:00 +0900";
  item.MessageId = L"<id@example.jp>";
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring proposed;
  const std::wstring path = std::wstring(temp) + L"viewer_save_test.txt";
  // The string comes in as the proposed name and goes out as the chosen path, so the proposal is
  // copied before it is overwritten.
  viewer_->SetSavePathPrompt([&](HWND, std::wstring& chosen) {
    proposed = chosen;
    chosen = path;
    return true;
  });
  viewer_->ExecuteCommand(IDM_VIEW_SAVE_AS);
  EXPECT_EQ(proposed, ViewerTextFileName(item));
  // Binary mode keeps each \r\n as written; text mode would turn it into \n and the comparison
  // would fail.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Closed before the delete, as Windows would refuse to delete a file this stream still holds
  // open.
  in.close();
  DeleteFileW(path.c_str());
  // Cc is unset and still gets a line. A blank line parts the six header lines from the body.
  EXPECT_EQ(FromUtf8(bytes.str()),
            L"From: 差出人 <from@example.jp>\r\nTo: to@example.jp\r\nCc: \r\nSubject: 保存: "
            L"テスト/件名\r\nDate: Mon, 14 Dec 2026 10:00:00 +0900\r\nMessage-ID: "
            L"<id@example.jp>\r\n\r\n本文\r\n");
  EXPECT_TRUE(asked_.empty());
  // A folder that cannot be written: the failure is shown.
  viewer_->SetSavePathPrompt([](HWND, std::wstring& chosen) {
    chosen = L"Z:\\no\\such\\folder\\x.txt";
    return true;
  });
  viewer_->ExecuteCommand(IDM_VIEW_SAVE_AS);
  EXPECT_EQ(asked_, std::vector<std::wstring>{L"エラー|保存に失敗しました"});
}

TEST_F(ViewerTest, EditMenuListsSourceDeleteAndAttachments) {
  MailItem& item = Add(account_, L"添付", kItemRead, true,
                       "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                       "--b\r\nContent-Type: application/octet-stream; name=\"a&b.bin\"\r\n"
                       "Content-Disposition: attachment; filename=\"a&b.bin\"\r\n\r\nxx\r\n"
                       "--b\r\nContent-Type: image/png; name=\"c.png\"\r\n\r\nyy\r\n--b--\r\n");
  item.Multipart = 1;
  item.ContentType = L"multipart/mixed; boundary=\"b\"";
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  HMENU edit = GetSubMenu(GetMenu(viewer_->Window()), 1);
  ASSERT_TRUE(edit);
  std::vector<std::wstring> texts;
  // Nine fixed entries come first, at 0 to 8, so those that depend on the message start at 9.
  for (int i = 9; i < GetMenuItemCount(edit); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(edit, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    texts.push_back(text);
  }
  // The empty texts are separators. The & in the file name is doubled, since a menu would take a
  // single one as the mark of a shortcut letter.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"", L"HTML形式で開く(&H)", L"ソース表示(&S)",
                                              L"添付削除(&T)", L"", L"a&&b.bin", L"c.png"}));
  // The message has no HTML part, so the entry stays in the menu but is greyed.
  EXPECT_TRUE(GetMenuState(edit, kViewerHtmlCommand, MF_BYCOMMAND) & MF_GRAYED);
  // Source view has only the way back.
  viewer_->ExecuteCommand(kViewerSourceCommand);
  EXPECT_NE(viewer_->ShownText().find(L"--b"), std::wstring::npos);
  // Nine fixed entries, a separator and the command back to the normal view make 11. The handle
  // still serves, as the entries are changed in the same menu.
  EXPECT_EQ(GetMenuItemCount(edit), 11);
  EXPECT_EQ(GetMenuState(edit, kViewerNormalCommand, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // Deleting the attachments after "Yes" leaves the text part only.
  answer_ = IDYES;
  // Run from the source view, so the command must work there too and ask its question once.
  viewer_->ExecuteCommand(kViewerDeleteAttachCommand);
  EXPECT_EQ(asked_, std::vector<std::wstring>{L"削除|添付ファイルを削除してもよろしいですか？"});
  EXPECT_EQ(item.Body->find("a&b.bin"), std::string::npos);
}

TEST_F(ViewerTest, HtmlPartGoesToTheBrowserOnlyAsTheSandboxedPage) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // These settings are shared by the whole process, so they are copied here and put back at the
  // end of the test.
  StoreSettings& store = CurrentStoreSettings();
  const StoreSettings saved = store;
  // The attachment folder is taken relative to the data folder, so the page is written below the
  // temporary folder.
  store.DataFolder = temp;
  store.AttachPath = L"viewer_test_attach";
  MailItem& html = Add(account_, L"HTML", kItemUnread, true,
                       "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ntext\r\n"
                       "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                       "<p>\xE6\x97\xA5\xE6\x9C\xAC</p><script>x()</script>\r\n--b--\r\n");
  html.Multipart = 1;
  html.ContentType = L"multipart/alternative; boundary=\"b\"";
  MailItem& plain = Add(account_, L"plain", kItemUnread, true);
  ShowBox(account_);
  viewer_->OpenMessage(html, true, false);
  viewer_->ExecuteCommand(kViewerHtmlCommand);
  // If no page was opened, the failure shows the first message the viewer gave instead.
  ASSERT_EQ(host_.prompts.store.opened.size(), 1u) << (asked_.empty() ? L"" : asked_[0]);
  const std::wstring path = host_.prompts.store.opened[0];
  EXPECT_NE(path.find(L"viewer_test_attach\\_attach_mail_view.html"), std::wstring::npos);
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  // The file goes first, because RemoveDirectoryW removes only an empty folder.
  DeleteFileW(path.c_str());
  RemoveDirectoryW((std::wstring(temp) + L"viewer_test_attach").c_str());
  // Searching backwards from position 0 can match only there, so this says that the page begins
  // with the UTF-8 byte order mark and the doctype.
  EXPECT_EQ(bytes.str().rfind("\xEF\xBB\xBF<!doctype html>", 0), 0u);
  EXPECT_EQ(bytes.str().find("x()"), std::string::npos);  // the mail only as base64
  // The page's own policy forbids scripts, in addition to the mail's script not standing there as
  // readable text.
  EXPECT_NE(bytes.str().find("script-src 'none'"), std::string::npos);
  // A message without HTML says so.
  viewer_->OpenMessage(plain, true, false);
  viewer_->ExecuteCommand(kViewerHtmlCommand);
  EXPECT_EQ(asked_,
            std::vector<std::wstring>{L"Velmo Plus|このメールにはHTML形式の本文がありません。"});
  // Still the one page from before: the plain message opened nothing.
  EXPECT_EQ(host_.prompts.store.opened.size(), 1u);
  store = saved;
}

TEST_F(ViewerTest, UpdatedItemIsShownAgain) {
  MailItem& item = Add(account_, L"A", kItemRead, true, "old text\r\n");
  ShowBox(account_);
  viewer_->OpenMessage(item, true, false);
  // The viewer does not notice a body changed behind it; the message below, with the item's
  // address as LPARAM, makes it read the item again.
  item.Body = std::string("new text\r\n");
  SendMessageW(viewer_->Window(), kViewerItemUpdatedMessage, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_NE(viewer_->ShownText().find(L"new text"), std::wstring::npos);
  // Another item's update changes nothing.
  MailItem other;
  SendMessageW(viewer_->Window(), kViewerItemUpdatedMessage, 0, reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(viewer_->ShownItem(), &item);
}

// The viewer follows the box-change road: it closes before its item is freed (a deletion, a
// folder or protocol switch, an account delete) and stays for changes elsewhere.
TEST_F(ViewerTest, ClosesBeforeItsItemIsFreed) {
  MailItem& viewed = Add(account_, L"viewed", kItemRead, true);
  MailItem& other = Add(account_, L"other", kItemRead, true);
  Add(second_, L"elsewhere", kItemRead, true);
  ShowBox(account_);
  BoxChanges& changes = changes_;
  viewer_->ListenTo(changes);
  list_->ListenTo(changes);
  auto removing = [&](int box, std::vector<const MailItem*> items, bool all, bool boxGoes) {
    BoxChange change;
    change.Kind = BoxChangeKind::kRemoving;
    change.Box = boxes_.Box(box);
    change.Items = std::move(items);
    change.All = all;
    change.BoxGoes = boxGoes;
    return change;
  };
  BoxChange rebuilt;
  rebuilt.Kind = BoxChangeKind::kRebuilt;
  rebuilt.Box = boxes_.Box(account_);
  struct Row {
    const char* what;
    BoxChange change;
    bool closes;
  };
  const Row rows[] = {
      {"its item deleted", removing(account_, {&viewed}, false, false), true},
      {"another item deleted", removing(account_, {&other}, false, false), false},
      {"folder or protocol switch", removing(account_, {}, true, false), true},
      {"another account's folder switch", removing(second_, {}, true, false), false},
      {"account deleted", removing(account_, {}, false, true), true},
      {"list rebuilt", rebuilt, false},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(viewer_->Show(viewed)) << row.what;
    changes.Raise(row.change);
    EXPECT_EQ(viewer_->Window() == nullptr, row.closes) << row.what;
    EXPECT_EQ(viewer_->ShownItem() == nullptr, row.closes) << row.what;
  }
  // Closed, it hears nothing more; opened again it does.
  viewer_->ExecuteCommand(IDM_VIEW_CLOSE);
  changes.Raise(removing(account_, {&viewed}, false, false));
  ASSERT_TRUE(viewer_->Show(viewed));
  changes.Raise(removing(account_, {&viewed}, false, false));
  EXPECT_EQ(viewer_->Window(), nullptr);
}

// A long text: the first screen is in the control at once and the rest comes in slices while
// the messages are pumped. Search reaches the part still to come, another message stops the
// appending and leaves only its own text, and a link in the tail is a link.
TEST_F(ViewerTest, LongTextComesInSlicesAndSearchReachesItsTail) {
  std::string body;
  for (int i = 0; body.size() < 200000; ++i)
    body += "line " + std::to_string(i) + " of the long message\r\n";
  body += "see http://example.jp/last/page here\r\n\xE7\xB5\x82\xE3\x82\x8F\xE3\x82\x8A\r\n";
  MailItem& longOne = Add(account_, L"long", kItemRead, true, body.c_str());
  MailItem& shortOne = Add(account_, L"short", kItemUnread, true, "short text\r\n");
  MailItem& unread = Add(account_, L"unread", kItemUnread, true);
  ShowBox(account_);
  HWND control = nullptr;
  auto controlText = [&] {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return NormaliseLineEnds(text);
  };
  auto pump = [&] {
    for (int i = 0; i < 100000 && !viewer_->TextComplete(); ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!viewer_->TextComplete()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return viewer_->TextComplete();
  };

  viewer_->OpenMessage(longOne, true, false);
  control = viewer_->Body();
  const std::wstring full = viewer_->ShownText();
  EXPECT_FALSE(viewer_->TextComplete());
  EXPECT_LT(controlText().size(), full.size() / 4);
  // The space key at the end of what is there does not leave for the next unread message.
  SendMessageW(control, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(control, WM_CHAR, L' ', 0);
  EXPECT_EQ(viewer_->ShownItem(), &longOne);
  viewer_->SetSearchPrompt([](HWND, ViewerSearchRequest& request) {
    request.text = L"終わり";
    request.allMessages = false;
    return true;
  });
  viewer_->ExecuteCommand(IDM_FIND);
  const auto [start, end] = Selection();
  wchar_t found[16] = {};
  TEXTRANGEW range{{static_cast<LONG>(start), static_cast<LONG>(end)}, found};
  SendMessageW(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
  EXPECT_STREQ(found, L"終わり");
  EXPECT_TRUE(asked_.empty());

  // Another message while the first is still coming in.
  viewer_->OpenMessage(longOne, true, false);
  control = viewer_->Body();
  ASSERT_FALSE(viewer_->TextComplete());
  HWND longControl = control;
  viewer_->OpenMessage(shortOne, true, false);
  control = viewer_->Body();
  EXPECT_NE(control, longControl);  // replaced, not emptied
  pump();
  for (int i = 0; i < 3; ++i) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(controlText(), L"short text\r\n");
  EXPECT_FALSE(IsWindow(longControl));

  // The whole text after the slices, its last link detected.
  viewer_->OpenMessage(longOne, true, false);
  control = viewer_->Body();
  ASSERT_TRUE(pump());
  EXPECT_EQ(controlText(), full);
  const LONG link = static_cast<LONG>(ControlPosition(full, full.find(L"http://example.jp/last")));
  SendMessageW(control, EM_SETSEL, link, link);
  SendMessageW(control, EM_SCROLLCARET, 0, 0);
  UpdateWindow(control);
  CHARRANGE inLink{link + 5, link + 6};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&inLink));
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_LINK;
  SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  EXPECT_TRUE(format.dwEffects & CFE_LINK);
  // Now the end is the end: space goes on to the next unread message.
  SendMessageW(control, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(control, WM_CHAR, L' ', 0);
  EXPECT_EQ(viewer_->ShownItem(), &unread);

  // Closed while appending: the slices stop with the window.
  viewer_->OpenMessage(longOne, true, false);
  ASSERT_FALSE(viewer_->TextComplete());
  SendMessageW(viewer_->Window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(viewer_->Window(), nullptr);
  EXPECT_TRUE(pump());
}

}  // namespace
}  // namespace velmo
