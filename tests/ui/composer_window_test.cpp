// The composer window in-process: editing a send-box item, replying through the
// send-information dialog, storing at exit, closing with and without changes, the send-now
// refusal, and the command-line attachment check.
#include "ui/composer_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <richedit.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/dpi_scale.h"
#include "config/options.h"
#include "mime/text_settings.h"
#include "pop3smtp/outgoing_queue.h"
#include "res/composer_ids.h"
#include "res/resource_ids.h"
#include "ui/compose_rules.h"
#include "ui/dialogs/encoding_dialog.h"

namespace velmo {
namespace {

// Answers every dialog and message box of the thread with one button, remembering the
// texts of the message boxes it answered.
struct AutoAnswer {
  // Command id posted to a dialog. A test changes it between steps, and SetUp puts back IDOK by
  // assigning a fresh AutoAnswer.
  int button = IDOK;
  // Grows until the next reset, so a size check counts the message boxes answered since then, not
  // just those of the last step.
  std::vector<std::wstring> seen;
  // Fills a dialog's fields before the button is pressed.
  std::function<void(HWND)> fill;
};
// Global because the timer and window enumeration callbacks below are plain functions that have no
// access to the fixture.
AutoAnswer g_answer;

// Called for one top-level window of the thread after another. Returning TRUE keeps the
// enumeration going, also after a dialog was answered.
BOOL CALLBACK AnswerWindow(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  // #32770 is the system class of dialogs and message boxes. The composer has its own class and is
  // passed over, as is a dialog not yet visible.
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  // 0xFFFF is the id of the text control in a message box. A dialog without that control gives
  // length 0 and leaves no entry in seen.
  if (GetDlgItemTextW(window, 0xFFFF, text, 512) > 0) g_answer.seen.push_back(text);
  // Runs before the button is posted, so the fields hold their values when the dialog handles it.
  // Message boxes come here too, so a fill must cope with windows that lack its controls.
  if (g_answer.fill) g_answer.fill(window);
  // Posted, not sent: the dialog handles it in its own message loop after this callback has
  // returned. Posted messages are fetched ahead of WM_TIMER, so the button is handled before the
  // next tick looks at the same window.
  PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(g_answer.button), 0);
  return TRUE;
}

// Runs on the test's own thread whenever a message loop dispatches WM_TIMER. A modal dialog brings
// such a loop, which is how a call that blocks inside OpenComposer or SendMessageW still gets its
// answer.
void CALLBACK AnswerTimer(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), AnswerWindow, 0);
}

class TestHost : public ComposerHost {
 public:
  BoxList boxes;
  bool busy = false;
  int stored = 0, added = 0, saved = 0, fontChoices = 0;
  HFONT listFont = nullptr;
  // Errors end here without a message box, so they never show up in g_answer.seen.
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
  HFONT ListFont() override { return listFont; }
  HFONT BodyFont() override { return nullptr; }
  void PrepareMenus(HWND) override {}
  void ChooseBodyFont(HWND) override { ++fontChoices; }
  bool MenuMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
};

// Gives each test a fresh host with one account, known settings and a running timer that answers
// dialogs. Text settings and options are shared by the whole process, so they are copied first and
// put back afterwards.
class ComposerWindow : public ::testing::Test {
 protected:
  // Runs once for the suite, since registering a window class name a second time fails.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);  // the toolbar, as the program's start-up does
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kComposerWindowClass;
    // Windows created from the class get this menu. The wrap test reads its check mark through
    // GetMenu.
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
    // Copied before the first change below; TearDown writes the copy back so that later tests do
    // not inherit these values.
    savedText = CurrentTextSettings();
    CurrentTextSettings().BodyCharset = L"UTF-8";
    CurrentTextSettings().BodyEncoding = 2;
    savedOptions = CurrentOptions();
    CurrentOptions().ReSubject = L"Re: ";
    CurrentOptions().ReHeader = L"%f wrote:\r\n";
    CurrentOptions().QuotationChar = L"> ";
    CurrentOptions().AutoQuotation = 1;
    CurrentOptions().AutoSave = 1;
    // Clears the button, the texts and the fill of the previous test before the timer starts to
    // use them.
    g_answer = AutoAnswer();
    // Without a window the id passed in is ignored and a new one is returned, which TearDown needs
    // to stop the timer.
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
    // In stored form: the first line's leading dot is doubled and the text is in UTF-8 bytes. The
    // composer has to show it as ".dot" and the decoded second line.
    item->Body = std::string("..dot\r\n\xe6\x9c\xac\xe6\x96\x87\r\n");
    // Taken before the move. Moving the unique_ptr leaves the item at its address, so the
    // reference stays good while the send box owns it.
    MailItem& ref = *item;
    EXPECT_TRUE(AppendItem(host.boxes.SendBox(), std::move(item)));
    return ref;
  }
  static void SetBody(HWND composer, const wchar_t* text) {
    HWND body = ComposerBody(composer);
    SetWindowTextW(body, text);
    // SetWindowTextW clears the modified flag of an edit control. Setting it again makes the text
    // count as typed, which the question on closing depends on.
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
  // Opening links the item to its window. The tests use this link to reach the composer, and it is
  // null again once the window has closed.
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
  // The size counts stored bytes: five characters of three bytes, CR LF, two dots and one more
  // character give 15 + 2 + 2 + 3 = 22.
  EXPECT_EQ(item.Size, std::to_wstring(item.Body->size()));
  EXPECT_EQ(host.boxes.SendBox().ItemCount(), 1);  // stored in place, not added again
  EXPECT_EQ(host.stored, 1);
  EXPECT_EQ(host.added, 0);
  EXPECT_EQ(host.saved, 1);  // AutoSave
  EXPECT_TRUE(g_answer.seen.empty());
}

// The settings file scales the remembered rectangle when it is read; the window takes it as
// it is and remembers it in the same display pixels.
TEST_F(ComposerWindow, RememberedRectangleIsNotScaledTwice) {
  SetDpiScalePercent(200);
  CurrentOptions().editleft = 40;
  CurrentOptions().edittop = 30;
  CurrentOptions().editright = 700;
  CurrentOptions().editbottom = 500;
  MailItem& item = QueuedItem(L"大きさ");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  RECT rect = {};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 30);
  EXPECT_EQ(rect.right - rect.left, 700);
  EXPECT_EQ(rect.bottom - rect.top, 500);
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_EQ(CurrentOptions().editright, 700);
  EXPECT_EQ(CurrentOptions().editbottom, 500);
  SetDpiScalePercent(0);
}

TEST_F(ComposerWindow, ReplyQuotesThroughTheDialogAndGoesToTheSendBox) {
  MailItem original;
  original.From = L"佐藤 <sato@example.jp>";
  original.Subject = L"RE: 予定";
  original.MessageId = L"<m1@example.jp>";
  original.ContentType = L"text/plain; charset=UTF-8";
  original.Body = std::string("\xe4\xba\x88\xe5\xae\x9a\r\n");  // "予定"
  // The reply is made from the account's box, so its sender can be taken from the name and address
  // that SetUp gave that account.
  host.boxes.Selected = kFirstAccountIndex;
  ASSERT_EQ(OpenComposer(host, nullptr, kFirstAccountIndex, &original, kComposeReply, false),
            kComposerShown);
  // The reply is a new item the test has no reference to, so its window is looked up by class.
  // This works because no other composer is open at this point.
  HWND window = FindWindowW(kComposerWindowClass, nullptr);
  ASSERT_TRUE(window);
  MailItem* reply = ComposerItem(window);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->To, L"佐藤 <sato@example.jp>");
  // "RE: " matches the prefix whatever its case, is taken off and written again as "Re: ", so the
  // prefixes do not pile up.
  EXPECT_EQ(reply->Subject, L"Re: 予定");
  EXPECT_EQ(reply->From, L"山田 <me@example.jp>");  // set by the dialog's OK
  EXPECT_EQ(reply->InReplyTo, L"<m1@example.jp>");
  EXPECT_EQ(reply->Mark, 0);
  wchar_t text[128] = {};
  GetWindowTextW(ComposerBody(window), text, 128);
  // %f in the header template became the sender. An empty line follows, then the original line
  // behind the quotation mark "> ".
  EXPECT_STREQ(text, L"佐藤 <sato@example.jp> wrote:\r\n\r\n> 予定\r\n");
  EXPECT_EQ(host.boxes.SendBox().ItemCount(), 0);  // not yet stored

  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(host.boxes.SendBox().ItemCount(), 1);
  // Read from the box rather than through the reply pointer: storing closed the window and handed
  // the item to the send box.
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
  // SendMessageW returns after the message was handled, so the window can be checked right away.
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
  // No message box came up earlier in this test, so the single entry is the question just answered
  // with No.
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
  // The order matters here: the question is asked and answered with Yes first, then the running
  // transfer leads to the error. The window stays open with its text and nothing is stored.
  ASSERT_EQ(g_answer.seen.size(), 1u);
  EXPECT_EQ(g_answer.seen[0], L"送信してもよろしいですか？");
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], L"他の送受信を行っている時は送信できません");
  EXPECT_EQ(host.stored, 0);
  host.busy = false;
  // The same Yes answers the question again. With no transfer running the item is stored and the
  // window closes.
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
  // %1 stands for the text file's path. There is no blank before ">", as echo would write it into
  // the file.
  options.EditAppCmdLine = L"/c echo edited>%1";
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false),
            kComposerHidden);
  HWND window = item.EditWindow;
  EXPECT_FALSE(IsWindowVisible(window));
  // The file is named after the item's address in decimal. GetTempPathW ends its result with a
  // backslash, so the name is appended directly.
  const std::wstring file =
      std::wstring(folder) + std::to_wstring(reinterpret_cast<std::uintptr_t>(&item)) + L".txt";
  // The window belongs to this thread and can close only while messages are dispatched, so
  // sleeping alone would not do. The count limits the sleeping to 300 * 20 ms = 6 seconds if the
  // editor never ends.
  for (int i = 0; i < 300 && IsWindow(window); ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(20);
  }
  ASSERT_FALSE(IsWindow(window));
  EXPECT_EQ(item.Body, std::string("edited\r\n"));
  // echo ends its line with CR LF, so "edited" is stored as 6 + 2 = 8 bytes.
  EXPECT_EQ(item.Size, L"8");
  EXPECT_EQ(item.EditProcess, nullptr);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);  // removed

  options.EditApp = std::wstring(folder) + L"no_such_editor.exe";
  // The result is still "hidden" although the program does not exist: the failed start shows the
  // window later, while the loop below dispatches messages.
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

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// RICHEDIT50W is the class of the newer rich edit control. The comparison ignores case, as window
// class names do.
bool IsRich(HWND window) { return lstrcmpiW(ClassOf(window).c_str(), L"RICHEDIT50W") == 0; }

// Returns the selected part of an edit control's text. The selection comes as character offsets,
// so the text must first be brought to the way the control counts line breaks.
std::wstring SelectedText(HWND edit) {
  DWORD from = 0, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  const int length = GetWindowTextLengthW(edit);
  // One place more than the length, for the terminating null that GetWindowTextW writes; the
  // resize below drops it again.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(edit, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  // The plain control counts CR LF as two characters, rich edit as one.
  if (IsRich(edit)) {
    // In "a\r\nb" rich edit counts b at 2 while the fetched text has it at 3. Dropping each LF
    // that follows a CR makes both agree.
    std::wstring flat;
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == L'\n' && i > 0 && text[i - 1] == L'\r')) flat += text[i];
    text = flat;
  }
  return text.substr(from, to - from);
}

TEST_F(ComposerWindow, WrapToggleGivesARichBodyThatKeepsTheTextAndFindsTheCharacter) {
  CurrentTextSettings().BodyCharset = L"ISO-2022-JP";  // the check for such characters is on
  CurrentOptions().EditWordBreakFlag = 0;
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  EXPECT_FALSE(IsRich(ComposerBody(window)));  // plain until the toggle
  // Three lines, the last one far wider than the window.
  const std::wstring kText = L"一行目\r\n二行目\r\n三①四" + std::wstring(300, L'あ');
  SetBody(window, kText.c_str());

  SendMessageW(window, WM_COMMAND, IDM_EDIT_WRAP, 0);
  // Fetched again because the toggle puts a rich edit control in place of the plain one, and the
  // old handle no longer names the body.
  HWND body = ComposerBody(window);
  ASSERT_TRUE(IsRich(body));
  // The new control takes over the id, so code that looks the body up by id still finds it.
  EXPECT_EQ(GetDlgItem(window, IDC_COMPOSER_BODY), body);
  EXPECT_EQ(CurrentOptions().EditWordBreakFlag, 1);
  EXPECT_GT(SendMessageW(body, EM_GETLINECOUNT, 0, 0), 3);  // wrapped
  EXPECT_TRUE(GetMenuState(GetMenu(window), IDM_EDIT_WRAP, MF_BYCOMMAND) & MF_CHECKED);
  // The flag set by SetBody has to survive the change of control, or closing would drop the edit
  // without a question.
  EXPECT_TRUE(SendMessageW(body, EM_GETMODIFY, 0, 0));
  // Larger than the text, so extra characters would show up as a difference and not be cut off.
  std::vector<wchar_t> text(kText.size() + 8);
  GetWindowTextW(body, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(std::wstring(text.data()), kText);
  EXPECT_TRUE(SendMessageW(body, EM_GETEVENTMASK, 0, 0) & ENM_LINK);

  // No to the question selects exactly the character, two line breaks further on.
  g_answer.button = IDNO;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  ASSERT_TRUE(IsWindow(window));
  ASSERT_EQ(g_answer.seen.size(), 1u);
  // The item's own charset is UTF-8, which can carry this character. The question comes from the
  // ISO-2022-JP default set above.
  EXPECT_EQ(g_answer.seen[0], L"機種依存文字が存在しますがよろしいですか？");
  // The character is at 3 + 2 + 3 + 2 + 1 = 11 in the CR LF text but at 9 in rich edit. Selecting
  // by the first number would mark a character two places too far.
  EXPECT_EQ(SelectedText(body), L"①");

  // Back to no wrapping: still rich, with the horizontal scroll bar.
  SendMessageW(window, WM_COMMAND, IDM_EDIT_WRAP, 0);
  body = ComposerBody(window);
  EXPECT_TRUE(IsRich(body));
  EXPECT_EQ(CurrentOptions().EditWordBreakFlag, 0);
  EXPECT_EQ(SendMessageW(body, EM_GETLINECOUNT, 0, 0), 3);  // not wrapped
  EXPECT_FALSE(GetMenuState(GetMenu(window), IDM_EDIT_WRAP, MF_BYCOMMAND) & MF_CHECKED);

  g_answer.button = IDYES;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
  // Stored as the engine stores the text itself: CR LF line ends, nothing lost.
  MailItem same;
  // The same charset as the edited item, so both bodies go through the same encoding and can be
  // compared byte by byte.
  same.BodyCharset = item.BodyCharset;
  std::wstring error;
  ASSERT_TRUE(StoreComposedText(same, kText, error));
  EXPECT_EQ(item.Body, same.Body);
}

TEST_F(ComposerWindow, MenuCarriesEveryCommandWithItsText) {
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HMENU menu = GetMenu(item.EditWindow);
  const struct {
    int id;
    const wchar_t* text;
  } rows[] = {
      {IDM_EDIT_SEND_NOW, L"直ちに送信(&S)\tShift+Ctrl+G"},
      {IDM_EDIT_STORE, L"送信箱に保存(&O)\tCtrl+G"},
      {IDM_EDIT_SEND_INFO, L"送信情報(&I)...\tCtrl+I"},
      {IDM_EDIT_ENCODING, L"エンコード(&E)..."},
      {IDM_EDIT_ATTACH, L"添付ファイル(&A)..."},
      {IDM_VIEW_CLOSE, L"閉じる(&C)"},
      {IDM_EDIT_UNDO, L"元に戻す(&U)\tCtrl+Z"},
      {IDM_EDIT_CUT, L"切り取り(&T)\tCtrl+X"},
      {IDM_VIEW_COPY, L"コピー(&C)\tCtrl+C"},
      {IDM_EDIT_PASTE, L"貼り付け(&P)\tCtrl+V"},
      {IDM_SELECT_ALL, L"すべて選択(&A)\tCtrl+A"},
      {IDM_EDIT_PASTE_FILE, L"ファイルから貼り付け(&F)..."},
      {IDM_EDIT_WRAP, L"右端で折り返す(&W)"},
      {IDM_EDIT_FONT, L"フォント(&O)..."},
  };
  for (const auto& row : rows) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(row.id), text, 128, MF_BYCOMMAND);
    EXPECT_STREQ(text, row.text) << row.id;
  }
  SendMessageW(item.EditWindow, WM_CLOSE, 0, 0);
}

TEST_F(ComposerWindow, ToolbarShowsTheThreeButtonsWithTheirImages) {
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND toolbar = GetDlgItem(item.EditWindow, IDC_COMPOSER_TOOLBAR);
  ASSERT_TRUE(toolbar);
  auto* images = reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
  ASSERT_TRUE(images);
  EXPECT_EQ(ImageList_GetImageCount(images), 3);
  // In toolbar order. Image -1 marks the separator, which counts as a button but has no image:
  // four entries, three images.
  const struct {
    int command, image;
  } expected[] = {{IDM_EDIT_SEND_NOW, 0}, {IDM_EDIT_STORE, 1}, {0, -1}, {IDM_EDIT_SEND_INFO, 2}};
  // Stops the test on a different count, since the loop below matches the buttons to the expected
  // entries by position.
  ASSERT_EQ(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0), 4);
  for (int i = 0; i < 4; ++i) {
    TBBUTTON button = {};
    SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
    if (expected[i].image < 0) {
      EXPECT_TRUE(button.fsStyle & BTNS_SEP);
      continue;
    }
    EXPECT_EQ(button.idCommand, expected[i].command);
    EXPECT_EQ(button.iBitmap, expected[i].image);
  }
  // Closed by hand so that no composer is left for later tests, which look their window up by
  // class.
  SendMessageW(item.EditWindow, WM_CLOSE, 0, 0);
}

TEST_F(ComposerWindow, EncodingAndFontCommandsChangeTheItemAndTheBody) {
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  // The dialog shows the item's body charset and the default header charset.
  std::wstring shownHead, shownBody;
  g_answer.fill = [&](HWND dialog) {
    // The fill is called for whatever dialog is visible; one without this control is left alone.
    if (!GetDlgItem(dialog, IDC_ENCODING_BODY_CHARSET)) return;
    wchar_t text[64] = {};
    GetDlgItemTextW(dialog, IDC_ENCODING_HEAD_CHARSET, text, 64);
    shownHead = text;
    GetDlgItemTextW(dialog, IDC_ENCODING_BODY_CHARSET, text, 64);
    shownBody = text;
    SetDlgItemTextW(dialog, IDC_ENCODING_BODY_CHARSET, L"ISO-2022-JP");
    // CB_SETCURSEL sends the dialog no change notification, so the new choice has to be read from
    // the control on OK.
    SendDlgItemMessageW(dialog, IDC_ENCODING_BODY_ENCODING, CB_SETCURSEL, 0, 0);  // 7bit
    SendDlgItemMessageW(dialog, IDC_ENCODING_HEAD_ENCODING, CB_SETCURSEL, 1, 0);  // QP
  };
  SendMessageW(window, WM_COMMAND, IDM_EDIT_ENCODING, 0);
  EXPECT_EQ(shownHead, L"UTF-8");
  EXPECT_EQ(shownBody, L"UTF-8");
  EXPECT_EQ(item.BodyCharset, L"ISO-2022-JP");
  EXPECT_EQ(item.BodyEncoding, 0);
  EXPECT_EQ(item.HeadCharset, L"UTF-8");
  // The list position is not the stored code: the second header entry, at index 1, is stored as 3.
  EXPECT_EQ(item.HeadEncoding, 3);

  // Cancel changes nothing.
  g_answer.button = IDCANCEL;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_ENCODING, 0);
  EXPECT_EQ(item.BodyCharset, L"ISO-2022-JP");
  EXPECT_EQ(item.HeadEncoding, 3);
  // Drops the fill, which refers to this test's local strings, and makes OK the answer again.
  g_answer = AutoAnswer();

  SendMessageW(window, WM_COMMAND, IDM_EDIT_FONT, 0);
  EXPECT_EQ(host.fontChoices, 1);
  // The shell hands the chosen body font to every composer's body.
  HFONT font =
      CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Gothic");
  // Sent to the composer window itself, which has to pass the font on to its body control.
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(TRUE, 0));
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(ComposerBody(window), WM_GETFONT, 0, 0)), font);

  // The body is now stored in the chosen charset.
  SetBody(window, L"日本語");
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
  // Three bytes switch to the two-byte set, three characters take six and three switch back to
  // ASCII: 12 bytes.
  EXPECT_EQ(item.Body, std::string("\x1b$BF|K\\8l\x1b(B"));
  // A control does not own a font it was given, so the test deletes it, after the window that used
  // it has gone.
  DeleteObject(font);
}

TEST_F(ComposerWindow, EncodingDialogWithoutAnItemSetsTheDefaults) {
  g_answer.fill = [](HWND dialog) {
    SetDlgItemTextW(dialog, IDC_ENCODING_HEAD_CHARSET, L"");
    SetDlgItemTextW(dialog, IDC_ENCODING_BODY_CHARSET, L"ISO-2022-JP");
    SendDlgItemMessageW(dialog, IDC_ENCODING_BODY_ENCODING, CB_SETCURSEL, 1, 0);  // 8bit
  };
  ASSERT_TRUE(EncodingDialog(nullptr, nullptr));
  // The dialog left the header charset empty, but the option holds a real name afterwards.
  EXPECT_EQ(CurrentOptions().HeadCharset, L"UTF-8");  // empty stands for UTF-8
  EXPECT_EQ(CurrentOptions().BodyCharset, L"ISO-2022-JP");
  EXPECT_EQ(CurrentOptions().BodyEncoding, 1);
  EXPECT_EQ(CurrentTextSettings().BodyCharset, L"ISO-2022-JP");  // in effect at once
  EXPECT_EQ(CurrentTextSettings().BodyEncoding, 1);
}

TEST_F(ComposerWindow, ReplyToPickedAddressesAndToAll) {
  MailItem original;
  original.From = L"佐藤 <sato@example.jp>";
  original.To = L"me@example.jp, 鈴木 <suzuki@example.jp>";
  original.Cc = L"tanaka@example.jp";
  original.Subject = L"予定";
  host.boxes.Selected = kFirstAccountIndex;
  // The last argument names the picked address. It becomes the only recipient in place of the
  // sender, and no Cc is made.
  ASSERT_EQ(OpenComposer(host, nullptr, kFirstAccountIndex, &original, kComposeReply, false,
                         L"tanaka@example.jp"),
            kComposerShown);
  HWND window = FindWindowW(kComposerWindowClass, nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(ComposerItem(window)->To, L"tanaka@example.jp");
  EXPECT_FALSE(ComposerItem(window)->Cc);
  // Closed before the next reply, since a lookup by class could otherwise return this window
  // again.
  SendMessageW(window, WM_CLOSE, 0, 0);

  ASSERT_EQ(OpenComposer(host, nullptr, kFirstAccountIndex, &original, kComposeReply, true),
            kComposerShown);
  window = FindWindowW(kComposerWindowClass, nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(ComposerItem(window)->To, L"佐藤 <sato@example.jp>");
  // The account's own address and the sender, who is already in To, are left out. The others
  // follow in order, To before Cc, each on a folded line.
  EXPECT_EQ(ComposerItem(window)->Cc, L"鈴木 <suzuki@example.jp>,\r\n tanaka@example.jp");
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ComposerWindow, AttachmentsDialogTakesDroppedFilesButNoFolderAndMovesRepeats) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"添付テスト";
  // The folder has to exist, so that it is refused for being a folder and not for being missing.
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring a = folder + L"\\資料A.txt", b = folder + L"\\資料B.txt",
                     c = folder + L"\\資料C.txt";
  for (const std::wstring& path : {a, b, c}) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Opened without sharing, so the handle must be closed before anything else can open the file.
    CloseHandle(h);
  }
  MailItem item;
  item.Attach = a + L"|" + b;
  // Dropped: the folder (refused), a path already listed (moves to the end), a new one.
  ASSERT_TRUE(AttachmentsDialog(nullptr, item, folder + L"|" + a + L"|" + c));
  // From A|B the dropped folder adds nothing, A moves behind B and C is appended, which gives
  // B|A|C.
  EXPECT_EQ(item.Attach, b + L"|" + a + L"|" + c);

  // Cancel keeps the list; OK with every row removed leaves no list at all.
  g_answer.button = IDCANCEL;
  ASSERT_FALSE(AttachmentsDialog(nullptr, item, c));
  EXPECT_EQ(item.Attach, b + L"|" + a + L"|" + c);
  g_answer = AutoAnswer();
  g_answer.fill = [](HWND dialog) {
    if (HWND list = GetDlgItem(dialog, IDC_ATTACH_LIST)) SendMessageW(list, LB_RESETCONTENT, 0, 0);
  };
  ASSERT_TRUE(AttachmentsDialog(nullptr, item));
  // An empty list box resets the optional value; it does not leave an empty string behind.
  EXPECT_FALSE(item.Attach);
  // The files go first, as RemoveDirectoryW removes only an empty folder.
  for (const std::wstring& path : {a, b, c}) DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(ComposerWindow, SendInfoDialogTakesTheListFontAndGrowsWithIt) {
  struct Seen {
    HFONT font = nullptr;
    int dialogWidth = 0, editWidth = 0, editLeft = 0;
  };
  auto measure = [](Seen& seen) {
    return [&seen](HWND dialog) {
      HWND edit = GetDlgItem(dialog, IDC_SENDINFO_TO);
      if (!edit) return;
      seen.font = reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0));
      RECT frame = {}, rect = {};
      GetWindowRect(dialog, &frame);
      GetWindowRect(edit, &rect);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
      seen.dialogWidth = frame.right - frame.left;
      seen.editWidth = rect.right - rect.left;
      seen.editLeft = rect.left;
    };
  };
  MailItem item;
  Seen plain, large;
  g_answer.button = IDCANCEL;
  g_answer.fill = measure(plain);
  ASSERT_FALSE(SendInfoDialog(host, nullptr, item));

  host.listFont =
      CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS UI Gothic");
  CurrentOptions().LvFont.size = 18;  // a = 18 × 10 ÷ 9 = 20: twice the size
  g_answer.fill = measure(large);
  ASSERT_FALSE(SendInfoDialog(host, nullptr, item));
  EXPECT_EQ(large.font, host.listFont);
  EXPECT_NE(plain.font, host.listFont);
  EXPECT_NEAR(large.dialogWidth, 2 * plain.dialogWidth, 2);
  EXPECT_NEAR(large.editWidth, 2 * plain.editWidth, 2);
  EXPECT_NEAR(large.editLeft, 2 * plain.editLeft, 2);
  DeleteObject(host.listFont);
  host.listFont = nullptr;
}

TEST_F(ComposerWindow, SendInfoDialogOpensOnItsOwnerWithTheFocusOnTheRecipients) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 500, 300, 600, 400,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  POINT centre = {};
  int focused = 0;
  g_answer.button = IDCANCEL;
  g_answer.fill = [&](HWND dialog) {
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    focused = GetDlgCtrlID(GetFocus());
  };
  MailItem item;
  ASSERT_FALSE(SendInfoDialog(host, owner, item));
  EXPECT_NEAR(centre.x, 800, 2);
  EXPECT_NEAR(centre.y, 500, 2);
  EXPECT_EQ(focused, IDC_SENDINFO_TO);
  DestroyWindow(owner);
}

TEST_F(ComposerWindow, TextFromMailOrCommandLineNamesAttachmentsOnlyFromTheCommandLine) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + L"コマンド添付.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Message boxes are answered Yes, the send-information dialog OK.
  g_answer.fill = [](HWND window) {
    if (GetDlgItem(window, 0xFFFF)) PostMessageW(window, WM_COMMAND, IDYES, 0);
  };
  struct Case {
    std::wstring text;
    bool extras;
    bool attached;
    bool error;
  } cases[] = {
      {L"mailto:a@example.jp?subject=件名&attach=" + file, false, false, false},  // mail text
      {L"mailto:a@example.jp?subject=件名&attach=" + file, true, true, false},
      {L"mailto:a@example.jp?subject=件名&attach=relative.txt", true, false, true},
  };
  for (const Case& c : cases) {
    g_answer.seen.clear();
    host.errors.clear();
    ASSERT_EQ(ComposeFromText(host, nullptr, c.text, kFirstAccountIndex, c.extras), kComposerShown)
        << c.extras;
    HWND window = FindWindowW(kComposerWindowClass, nullptr);
    ASSERT_TRUE(window);
    MailItem* item = ComposerItem(window);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->To, L"a@example.jp");
    EXPECT_EQ(item->Subject, L"件名");
    EXPECT_EQ(item->Attach.has_value(), c.attached) << c.text;
    if (c.attached) {
      EXPECT_EQ(item->Attach, file);
      ASSERT_FALSE(g_answer.seen.empty());
      EXPECT_EQ(g_answer.seen[0].rfind(L"次のファイルを添付したメールを作成します。", 0), 0u);
    }
    EXPECT_EQ(host.errors.size(), c.error ? 1u : 0u) << c.text;
    if (c.error) {
      EXPECT_EQ(host.errors[0].rfind(L"指定された添付ファイルに使用できないもの", 0), 0u);
    }
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
  }
  DeleteFileW(file.c_str());
}

TEST(ComposerCommandLine, AttachmentListCheck) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"composer_attach_test.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::wstring eleven;
  // The same file repeated: a repeat is no reason to refuse, so ten pass and eleven fail by their
  // number alone.
  for (int i = 0; i < 11; ++i) eleven += (i ? L"|" : L"") + file;
  std::wstring ten;
  for (int i = 0; i < 10; ++i) ten += (i ? L"|" : L"") + file;
  // A list is usable with up to ten full paths of existing files and no wildcard. One bad entry
  // refuses the whole list. The last case has 3 + 260 = 263 characters, more than MAX_PATH allows.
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

TEST_F(ComposerWindow, ALinkInTheRichBodyOpensOnlyThroughTheLinkQuestion) {
  CurrentOptions().EditWordBreakFlag = 0;
  CurrentOptions().QHtmlConfirmLinks = 1;
  MailItem& item = QueuedItem(L"件名");
  ASSERT_EQ(OpenComposer(host, nullptr, kSendBoxIndex, &item, kComposeEdit, false), kComposerShown);
  HWND window = item.EditWindow;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_WRAP, 0);
  HWND body = ComposerBody(window);
  ASSERT_TRUE(IsRich(body));
  SetBody(window, L"see https://example.jp/a now");
  std::vector<std::wstring> titles;
  g_answer.button = IDCANCEL;
  g_answer.fill = [&titles](HWND dialog) {
    wchar_t title[64] = {};
    GetWindowTextW(dialog, title, 64);
    titles.push_back(title);
  };
  auto click = [&](LONG from, LONG to) {
    ENLINK link{};
    link.nmhdr.hwndFrom = body;
    link.nmhdr.idFrom = IDC_COMPOSER_BODY;
    link.nmhdr.code = EN_LINK;
    link.chrg = {from, to};
    link.msg = WM_LBUTTONDOWN;
    SendMessageW(window, WM_NOTIFY, IDC_COMPOSER_BODY, reinterpret_cast<LPARAM>(&link));
    link.msg = WM_LBUTTONUP;
    SendMessageW(window, WM_NOTIFY, IDC_COMPOSER_BODY, reinterpret_cast<LPARAM>(&link));
  };
  click(4, 24);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], L"リンク先URLの確認");
  // A range that is no openable address asks nothing.
  click(0, 3);
  EXPECT_EQ(titles.size(), 1u);
  EXPECT_TRUE(g_answer.seen.empty());
  g_answer.fill = nullptr;
  g_answer.button = IDYES;
  SendMessageW(window, WM_COMMAND, IDM_EDIT_STORE, 0);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace velmo
