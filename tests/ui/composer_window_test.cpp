// The composer window in-process: editing a send-box item, replying through the
// send-information dialog, storing at exit, closing with and without changes, the send-now
// refusal, and the command-line attachment check.
#include "ui/composer_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/options.h"
#include "mime/text_settings.h"
#include "res/composer_ids.h"
#include "res/resource_ids.h"
#include "ui/compose_rules.h"

namespace velmo {
namespace {

// Answers every dialog and message box of the thread with one button, remembering the
// texts of the message boxes it answered.
struct AutoAnswer {
  int button = IDOK;
  std::vector<std::wstring> seen;
};
AutoAnswer g_answer;

BOOL CALLBACK AnswerWindow(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  if (GetDlgItemTextW(window, 0xFFFF, text, 512) > 0) g_answer.seen.push_back(text);
  PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(g_answer.button), 0);
  return TRUE;
}

void CALLBACK AnswerTimer(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), AnswerWindow, 0);
}

class TestHost : public ComposerHost {
 public:
  BoxList boxes;
  bool busy = false;
  int stored = 0, added = 0, saved = 0;
  std::vector<std::wstring> errors;

  BoxList& Boxes() override { return boxes; }
  HWND MainWindowHandle() override { return nullptr; }
  bool TransferActive() override { return busy; }
  void ItemStored(MailItem&, bool wasAdded) override {
    ++stored;
    added += wasAdded ? 1 : 0;
  }
  void SaveSendBox() override { ++saved; }
  void ItemChanged(MailItem&) override {}
  void ShowError(HWND, const std::wstring& text) override { errors.push_back(text); }
  void BringToFront(HWND) override {}
  HFONT ListFont() override { return nullptr; }
  HFONT BodyFont() override { return nullptr; }
  void PrepareMenus(HWND) override {}
  bool MenuMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
};

class ComposerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);  // the toolbar, as the program's start-up does
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kComposerWindowClass;
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_EDIT_MENU);
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    ASSERT_TRUE(InitBoxList(host.boxes));
    const int index = AddAccount(host.boxes, false);
    MailBox& account = *host.boxes.Box(index);
    account.Name = L"仕事";
    account.MailAddress = L"me@example.jp";
    account.UserName = L"山田";
    savedText = CurrentTextSettings();
    CurrentTextSettings().BodyCharset = L"UTF-8";
    CurrentTextSettings().BodyEncoding = 2;
    savedOptions = CurrentOptions();
    CurrentOptions().ReSubject = L"Re: ";
    CurrentOptions().ReHeader = L"%f wrote:\r\n";
    CurrentOptions().QuotationChar = L"> ";
    CurrentOptions().AutoQuotation = 1;
    CurrentOptions().AutoSave = 1;
    g_answer = AutoAnswer();
    timer = SetTimer(nullptr, 0, 30, AnswerTimer);
  }
  void TearDown() override {
    KillTimer(nullptr, timer);
    CurrentTextSettings() = savedText;
    CurrentOptions() = savedOptions;
  }
  // An item waiting in the send box.
  MailItem& QueuedItem(const wchar_t* subject) {
    auto item = std::make_unique<MailItem>();
    item->BoxName = L"仕事";
    item->To = L"sato@example.jp";
    item->Subject = subject;
    item->BodyCharset = L"UTF-8";
    item->Body = std::string("..dot\r\n\xe6\x9c\xac\xe6\x96\x87\r\n");
    MailItem& ref = *item;
    EXPECT_TRUE(AppendItem(host.boxes.SendBox(), std::move(item)));
    return ref;
  }
  static void SetBody(HWND composer, const wchar_t* text) {
    HWND body = ComposerBody(composer);
    SetWindowTextW(body, text);
    SendMessageW(body, EM_SETMODIFY, TRUE, 0);
  }

  TestHost host;
  TextSettings savedText;
  Options savedOptions;
  UINT_PTR timer = 0;
};

TEST_F(ComposerWindow, EditsASendBoxItemInOneWindowAndStoresIt) {
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(ComposerItem(window), &item);
  wchar_t title[300] = {};
  GetWindowTextW(window, title, 300);
  EXPECT_STREQ(title, L"メール編集 - [件名]");
  wchar_t text[64] = {};
  GetWindowTextW(ComposerBody(window), text, 64);
  EXPECT_STREQ(text, L".dot\r\n本文\r\n");  // un-stuffed, decoded from UTF-8
  // Opening the same item again shows that window, no second one.
  EXPECT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  EXPECT_EQ(item.EditWindow, window);

  SetBody(window, L"新しい本文\r\n.点");
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(item.EditWindow, nullptr);
  EXPECT_EQ(item.Body,
            std::string(
                "\xe6\x96\xb0\xe3\x81\x97\xe3\x81\x84\xe6\x9c\xac\xe6\x96\x87\r\n..\xe7\x82\xb9"));
  EXPECT_EQ(item.Size, std::to_wstring(item.Body->size()));
  EXPECT_EQ(host.boxes.SendBox().ItemCount(), 1);  // stored in place, not added again
  EXPECT_EQ(host.stored, 1);
  EXPECT_EQ(host.added, 0);
  EXPECT_EQ(host.saved, 1);  // AutoSave
  EXPECT_TRUE(g_answer.seen.empty());
}

TEST_F(ComposerWindow, ReplyQuotesThroughTheDialogAndGoesToTheSendBox) {
  MailItem original;
  original.From = L"佐藤 <sato@example.jp>";
  original.Subject = L"RE: 予定";
  original.MessageId = L"<m1@example.jp>";
  original.ContentType = L"text/plain; charset=UTF-8";
  original.Body = std::string("\xe4\xba\x88\xe5\xae\x9a\r\n");  // "予定"
  host.boxes.Selected = kFirstAccountIndex;
  ASSERT_EQ(OpenComposer(host, nullptr, kFirstAccountIndex, &original, kComposeReply, false),
            kComposerShown);
  HWND window = FindWindowW(kComposerWindowClass, nullptr);
  ASSERT_TRUE(window);
  MailItem* reply = ComposerItem(window);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->To, L"佐藤 <sato@example.jp>");
  EXPECT_EQ(reply->Subject, L"Re: 予定");
  EXPECT_EQ(reply->From, L"山田 <me@example.jp>");  // set by the dialog's OK
  EXPECT_EQ(reply->InReplyTo, L"<m1@example.jp>");
  EXPECT_EQ(reply->Mark, 0);
  wchar_t text[128] = {};
  GetWindowTextW(ComposerBody(window), text, 128);
  EXPECT_STREQ(text, L"佐藤 <sato@example.jp> wrote:\r\n\r\n> 予定\r\n");
  EXPECT_EQ(host.boxes.SendBox().ItemCount(), 0);  // not yet stored

  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(host.boxes.SendBox().ItemCount(), 1);
  EXPECT_EQ(host.boxes.SendBox().ItemAt(0)->Subject, L"Re: 予定");
  EXPECT_EQ(host.added, 1);

  // Cancelling the dialog opens nothing.
  g_answer.button = IDCANCEL;
  EXPECT_EQ(OpenComposer(host, nullptr, kFirstAccountIndex, &original, kComposeReply, false),
            kComposerNotOpened);
  EXPECT_FALSE(FindWindowW(kComposerWindowClass, nullptr));
}

TEST_F(ComposerWindow, ExitStoresWithoutQuestionsAndCloseAsksOnlyAfterChanges) {
  MailItem& item = QueuedItem(L"");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  SetBody(window, L"終了時の本文");
  SendMessageW(window, kComposerCloseForExitMessage, 1, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(
      item.Body,
      std::string("\xe7\xb5\x82\xe4\xba\x86\xe6\x99\x82\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87"));
  EXPECT_EQ(host.stored, 0);  // at exit the list is not touched
  EXPECT_TRUE(g_answer.seen.empty());

  // Unmodified: closes without a question.
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  window = item.EditWindow;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(g_answer.seen.empty());

  // Modified: asks, and No keeps it open.
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  window = item.EditWindow;
  SetBody(window, L"変更");
  g_answer.button = IDNO;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  ASSERT_EQ(g_answer.seen.size(), 1u);
  EXPECT_EQ(g_answer.seen[0], L"編集をキャンセルしてもよろしいですか？");
  g_answer.button = IDYES;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(item.EditWindow, nullptr);
  EXPECT_EQ(host.boxes.SendBox().ItemCount(), 1);  // the send box keeps its item
}

TEST_F(ComposerWindow, SendNowIsRefusedWhileATransferRuns) {
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  SetBody(window, L"送る");
  host.busy = true;
  g_answer.button = IDYES;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_SEND_NOW, 0);
  EXPECT_TRUE(IsWindow(window));
  ASSERT_EQ(g_answer.seen.size(), 1u);
  EXPECT_EQ(g_answer.seen[0], L"送信してもよろしいですか？");
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], L"他の送受信を行っている時は送信できません");
  EXPECT_EQ(host.stored, 0);
  host.busy = false;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_SEND_NOW, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(host.stored, 1);
}

TEST_F(ComposerWindow, ExternalEditorTextIsStoredAndAFailedStartShowsTheWindow) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  Options& options = CurrentOptions();
  options.DataFolder = folder;
  options.DefEditApp = 1;
  options.EditApp = std::wstring(system) + L"\\cmd.exe";
  options.EditAppCmdLine = L"/c echo edited>%1";
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false),
            kComposerHidden);
  HWND window = item.EditWindow;
  EXPECT_FALSE(IsWindowVisible(window));
  const std::wstring file =
      std::wstring(folder) + std::to_wstring(reinterpret_cast<std::uintptr_t>(&item)) + L".txt";
  for (int i = 0; i < 300 && IsWindow(window); ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
  ASSERT_FALSE(IsWindow(window));
  EXPECT_EQ(item.Body, std::string("edited\r\n"));
  EXPECT_EQ(item.Size, L"8");
  EXPECT_EQ(item.EditProcess, nullptr);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);  // removed

  options.EditApp = std::wstring(folder) + L"no_such_editor.exe";
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false),
            kComposerHidden);
  window = item.EditWindow;
  for (int i = 0; i < 100 && !IsWindowVisible(window); ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  EXPECT_TRUE(IsWindowVisible(window));  // shown for normal editing
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST(ComposerCommandLine, AttachmentListCheck) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"composer_attach_test.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::wstring eleven;
  for (int i = 0; i < 11; ++i) eleven += (i ? L"|" : L"") + file;
  std::wstring ten;
  for (int i = 0; i < 10; ++i) ten += (i ? L"|" : L"") + file;
  struct Case {
    std::wstring list;
    bool usable;
  } cases[] = {
      {file, true},
      {ten, true},
      {eleven, false},
      {L"relative\\a.txt", false},
      {std::wstring(folder) + L"*.txt", false},
      {std::wstring(folder) + L"missing_composer_file.txt", false},
      {file + L"|relative.txt", false},
      {L"C:\\" + std::wstring(260, L'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineAttachmentsUsable(c.list), c.usable) << c.list;
  DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace velmo
