// The address book dialog, the Cc/Bcc dialog and the CSV import flow, driven in-process: a
// thread timer plays a script of steps against the dialogs and message boxes as they open.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/options.h"
#include "mime/codepage.h"
#include "mime/text_settings.h"
#include "res/address_book_ids.h"
#include "res/composer_ids.h"
#include "store/address_list.h"
#include "store/address_list_csv.h"
#include "store/store_settings.h"
#include "store/store_test_support.h"
#include "support/message_boxes.h"
#include "ui/address_book_command.h"
#include "ui/composer_window.h"
#include "ui/dialogs/address_book_dialog.h"
#include "ui/dialogs/cc_bcc_dialog.h"

namespace velmo {
namespace {

using Step = std::function<bool()>;  // true when done
// The front step is the one being waited for. PlayStep drops it when it returns true and tries it
// again on the next tick when it returns false, which is how a step waits for its dialog. The
// queue is global because a timer callback gets no pointer of its own.
std::deque<Step> g_steps;
// Answer appends here and Play clears it at the start, so after two Play calls in one test it
// holds the texts of the second run.
std::vector<std::wstring> g_boxTexts;  // texts of the message boxes answered

void CALLBACK PlayStep(HWND, UINT, UINT_PTR, DWORD) {
  // A step may pump messages itself, and the timer could then fire again inside it. The flag keeps
  // the same step from being entered a second time before it is popped.
  static bool busy = false;
  if (busy || g_steps.empty()) return;
  busy = true;
  if (g_steps.front()()) g_steps.pop_front();
  busy = false;
}

// Runs the script while `open` shows its modal dialogs; every step must have been played.
template <typename Open>
auto Play(std::deque<Step> steps, Open open) {
  // The previous script is replaced outright. The new one has to end with a step that closes the
  // outermost dialog, because open() returns only then.
  g_steps = std::move(steps);
  g_boxTexts.clear();
  // With no window given, SetTimer picks the id, and KillTimer needs that returned value. The
  // modal loop inside open() dispatches the timer messages, so the script advances about every 20
  // ms while this function is blocked.
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, PlayStep);
  auto result = open();
  KillTimer(nullptr, timer);
  // A dialog that closed too early leaves steps behind. This is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value. The queue is then cleared so that
  // leftovers do not reach a later run.
  EXPECT_TRUE(g_steps.empty()) << g_steps.size() << " steps not played";
  g_steps.clear();
  return result;
}

// A step that acts on the dialog with this caption once it is shown.
Step On(const wchar_t* caption, std::function<void(HWND)> act) {
  return [caption, act] {
    HWND dialog = test::FindThreadDialog(caption);
    if (!dialog) return false;
    act(dialog);
    return true;
  };
}
Step Press(const wchar_t* caption, int id) {
  return On(caption, [id](HWND dialog) { PostMessageW(dialog, WM_COMMAND, id, 0); });
}
// Answers a message box, keeping its text.
Step Answer(const wchar_t* caption, int button) {
  return On(caption, [button](HWND box) {
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    g_boxTexts.push_back(text);
    PostMessageW(box, WM_COMMAND, button, 0);
  });
}
Step Type(const wchar_t* caption, int id, std::wstring text) {
  return On(caption, [id, text](HWND dialog) { SetDlgItemTextW(dialog, id, text.c_str()); });
}
Step Select(const wchar_t* caption, int listId, std::vector<int> rows) {
  return On(caption, [listId, rows](HWND dialog) {
    HWND list = GetDlgItem(dialog, listId);
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    for (int row : rows) ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
  });
}
Step Check(std::function<void()> check) {
  return [check] {
    check();
    return true;
  };
}

constexpr wchar_t kBook[] = L"アドレス帳";
constexpr wchar_t kEntry[] = L"アドレス";
constexpr wchar_t kCcBcc[] = L"Cc, Bcc 設定";

std::vector<std::wstring> ListTexts(const wchar_t* caption, int listId, int column) {
  std::vector<std::wstring> texts;
  HWND list = GetDlgItem(test::FindThreadDialog(caption), listId);
  const int count = ListView_GetItemCount(list);
  for (int i = 0; i < count; ++i) {
    wchar_t text[300] = {};
    ListView_GetItemText(list, i, column, text, 300);
    texts.push_back(text);
  }
  return texts;
}

// Gives each test a book of three entries (rows 0 to 2 in the dialog) and a temporary data folder.
// The options and store settings are process-wide, so they are saved before the changes and put
// back afterwards.
class AddressBookUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The list view class has to be registered before a dialog that contains one can be created.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
  }
  void SetUp() override {
    savedOptions_ = CurrentOptions();
    savedStore_ = CurrentStoreSettings();
    folder_ = test::MakeTempFolder();
    // Saved address lists go to the temporary folder. The tests append file names straight to
    // folder_, so it has to end with a separator.
    CurrentStoreSettings().DataFolder = folder_;
    // With AutoSave on, OK in the book dialog is expected to write the file too. Tests that need
    // the opposite set it to 0 themselves.
    CurrentOptions().AutoSave = 1;
    CurrentOptions().AddColSize[0] = 250;
    CurrentOptions().AddColSize[1] = 190;
    Add(L"\"山田 太郎\" <taro@example.jp>", L"営業部");
    Add(L"hanako@example.jp", L"");
    Add(L"経理 <keiri@example.jp>", L"月末");
  }
  void TearDown() override {
    CurrentOptions() = savedOptions_;
    CurrentStoreSettings() = savedStore_;
    test::RemoveTree(folder_);
  }
  void Add(const wchar_t* to, const wchar_t* comment) {
    auto item = std::make_unique<MailItem>();
    item->To = to;
    // An empty comment leaves Subject untouched, which gives the book one entry without a comment.
    if (*comment) item->Subject = comment;
    book_.Items.push_back(std::move(item));
  }
  // The addresses in memory in their list order, so comparing the result checks the order as well
  // as the content.
  std::vector<std::wstring> BookTo() const {
    std::vector<std::wstring> out;
    for (const AddressEntry& entry : EntriesOf(book_)) out.push_back(entry.To);
    return out;
  }
  // Loads the file into a fresh MailBox, so comparing it with BookTo shows whether disk and memory
  // agree. A failed load is recorded as a test failure, and whatever was read is still returned.
  std::vector<std::wstring> StoredTo() const {
    MailBox loaded;
    EXPECT_TRUE(LoadAddressList(folder_, loaded));
    std::vector<std::wstring> out;
    for (const AddressEntry& entry : EntriesOf(loaded)) out.push_back(entry.To);
    return out;
  }

  Options savedOptions_;
  StoreSettings savedStore_;
  std::wstring folder_;
  MailBox book_;
};

// The book, its entry dialog and the Cc/Bcc dialog take the list font and grow with it.
TEST_F(AddressBookUi, DialogsTakeTheListFontAndGrowWithIt) {
  struct Seen {
    HFONT font = nullptr;
    int width = 0;
  };
  auto measure = [](Seen& seen, int control) {
    return [&seen, control](HWND dialog) {
      seen.font =
          reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dialog, control), WM_GETFONT, 0, 0));
      RECT frame = {};
      GetWindowRect(dialog, &frame);
      seen.width = frame.right - frame.left;
    };
  };
  HFONT font =
      CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS UI Gothic");
  Seen book[2], entry[2], ccBcc[2];
  for (int large = 0; large < 2; ++large) {
    HFONT listFont = large ? font : nullptr;
    CurrentOptions().LvFont.size = large ? 18 : 9;  // a = 18 × 10 ÷ 9 = 20: twice the size
    Play(
        {On(kBook, measure(book[large], IDC_ADDRESS_BOOK_LIST)), Press(kBook, IDC_ADDRESS_BOOK_ADD),
         On(kEntry, measure(entry[large], IDC_ADDRESS_ENTRY_TO)), Press(kEntry, IDCANCEL),
         Press(kBook, IDCANCEL)},
        [&] { return AddressBookDialog(nullptr, book_, listFont, nullptr); });
    MailItem item;
    Play({On(kCcBcc, measure(ccBcc[large], IDC_CC_BCC_ADDRESS)), Press(kCcBcc, IDCANCEL)},
         [&] { return CcBccDialog(nullptr, item, listFont); });
  }
  for (const Seen* seen : {book, entry, ccBcc}) {
    EXPECT_NE(seen[0].font, font);
    EXPECT_EQ(seen[1].font, font);
    EXPECT_NEAR(seen[1].width, 2 * seen[0].width, 2);
  }
  DeleteObject(font);
}

TEST_F(AddressBookUi, AddEditAndOkStoreTheRowsAndTheFile) {
  std::vector<std::wstring> shown;
  const bool ok = Play(
      {
          On(kBook, [&](HWND) { shown = ListTexts(kBook, IDC_ADDRESS_BOOK_LIST, 1); }),
          Press(kBook, IDC_ADDRESS_BOOK_ADD),
          // An empty address is refused and the entry dialog stays.
          Press(kEntry, IDOK),
          Answer(L"エラー", IDOK),
          Type(kEntry, IDC_ADDRESS_ENTRY_TO, L"新規\t太郎 <new@example.jp>\r\n"),
          Type(kEntry, IDC_ADDRESS_ENTRY_COMMENT, L"一行\tコメント"),
          Press(kEntry, IDOK),
          Check([] {
            HWND list = GetDlgItem(test::FindThreadDialog(kBook), IDC_ADDRESS_BOOK_LIST);
            EXPECT_EQ(ListView_GetSelectedCount(list), 1u);
            EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 3);
          }),
          // Edit the first row.
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0}),
          Press(kBook, IDC_ADDRESS_BOOK_EDIT),
          Type(kEntry, IDC_ADDRESS_ENTRY_COMMENT, L"営業部長"),
          Press(kEntry, IDOK),
          Press(kBook, IDOK),
      },
      [&] { return AddressBookDialog(nullptr, book_, nullptr, nullptr); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"営業部", L"", L"月末"}));
  EXPECT_EQ(g_boxTexts, std::vector<std::wstring>{L"メールアドレスが入力されていません"});
  const std::vector<AddressEntry> entries = EntriesOf(book_);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Subject, L"営業部長");
  EXPECT_EQ(entries[3].To, L"新規 太郎 <new@example.jp>");
  EXPECT_EQ(entries[3].Subject, L"一行 コメント");
  EXPECT_EQ(StoredTo(), BookTo());
}

TEST_F(AddressBookUi, DeleteAsksAndMovesStopAtTheEdges) {
  const bool ok = Play(
      {
          // "No" keeps the row.
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {1}),
          Press(kBook, IDC_ADDRESS_BOOK_DELETE),
          Answer(L"削除", IDNO),
          // The first row cannot move up; the two last move up together.
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0}),
          Press(kBook, IDC_ADDRESS_BOOK_UP),
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {1, 2}),
          Press(kBook, IDC_ADDRESS_BOOK_UP),
          Check([] {
            EXPECT_EQ(ListTexts(kBook, IDC_ADDRESS_BOOK_LIST, 1),
                      (std::vector<std::wstring>{L"", L"月末", L"営業部"}));
          }),
          // Now rows 0 and 1 are selected: the last row cannot move down, row 0 can.
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {2}),
          Press(kBook, IDC_ADDRESS_BOOK_DOWN),
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0}),
          Press(kBook, IDC_ADDRESS_BOOK_DOWN),
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0, 2}),
          Press(kBook, IDC_ADDRESS_BOOK_DELETE),
          Answer(L"削除", IDYES),
          Press(kBook, IDOK),
      },
      [&] { return AddressBookDialog(nullptr, book_, nullptr, nullptr); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_boxTexts.size(), 2u);
  EXPECT_EQ(g_boxTexts[0], L"削除してもよろしいですか？");
  EXPECT_EQ(BookTo(), std::vector<std::wstring>{L"hanako@example.jp"});
  EXPECT_EQ(StoredTo(), BookTo());
}

TEST_F(AddressBookUi, PickingNeedsASelectionAndJoinsTheChoice) {
  CurrentOptions().AutoSave = 0;
  std::wstring picked;
  bool composeEnabled = true;
  const bool ok = Play(
      {
          On(kBook,
             [&](HWND dialog) {
               composeEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_ADDRESS_BOOK_COMPOSE));
             }),
          Press(kBook, IDOK),
          Answer(L"エラー", IDOK),
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0, 2}),
          Press(kBook, IDOK),
      },
      [&] { return AddressBookDialog(nullptr, book_, nullptr, &picked); });
  ASSERT_TRUE(ok);
  EXPECT_FALSE(composeEnabled);
  EXPECT_EQ(g_boxTexts, std::vector<std::wstring>{L"メールアドレスが選択されていません"});
  EXPECT_EQ(picked, L"\"山田 太郎\" <taro@example.jp>, 経理 <keiri@example.jp>");
  // AutoSave off: nothing written.
  EXPECT_FALSE(test::Exists(folder_ + L"Address.lst"));
}

TEST_F(AddressBookUi, CancelKeepsTheListAndComposeSavesFirst) {
  const bool cancelled = Play(
      {
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0}),
          Press(kBook, IDC_ADDRESS_BOOK_DELETE),
          Answer(L"削除", IDYES),
          Press(kBook, IDCANCEL),
      },
      [&] { return AddressBookDialog(nullptr, book_, nullptr, nullptr); });
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(BookTo().size(), 3u);

  CurrentOptions().AutoSave = 0;  // "メールを書く" saves regardless
  std::wstring composedTo;
  const bool composed = Play(
      {
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {1, 2}),
          Press(kBook, IDC_ADDRESS_BOOK_COMPOSE),
      },
      [&] {
        return AddressBookDialog(nullptr, book_, nullptr, nullptr, [&](const std::wstring& to) {
          composedTo = to;
          EXPECT_FALSE(test::FindThreadDialog(kBook));  // the dialog has gone first
        });
      });
  EXPECT_TRUE(composed);
  EXPECT_EQ(composedTo, L"hanako@example.jp, 経理 <keiri@example.jp>");
  EXPECT_EQ(StoredTo(), BookTo());
}

TEST_F(AddressBookUi, CcBccRowsAddDeleteAndFold) {
  MailItem item;
  item.Cc = L"\"Sato, K\" <sato@example.jp>,\r\n suzuki@example.jp";
  item.Bcc = L"boss@example.jp";
  std::vector<std::wstring> kinds, addresses;
  const bool ok = Play(
      {
          On(kCcBcc,
             [&](HWND) {
               kinds = ListTexts(kCcBcc, IDC_CC_BCC_LIST, 0);
               addresses = ListTexts(kCcBcc, IDC_CC_BCC_LIST, 1);
             }),
          Type(kCcBcc, IDC_CC_BCC_ADDRESS, L"new@example.jp"),
          On(kCcBcc,
             [](HWND dialog) {
               CheckRadioButton(dialog, IDC_CC_BCC_CC, IDC_CC_BCC_BCC, IDC_CC_BCC_BCC);
             }),
          Press(kCcBcc, IDC_CC_BCC_ADD),
          Select(kCcBcc, IDC_CC_BCC_LIST, {1}),
          Press(kCcBcc, IDC_CC_BCC_DELETE),
          Answer(L"削除", IDYES),
          // A typed address still pending at OK is added (as Cc, the radio set back).
          On(kCcBcc,
             [](HWND dialog) {
               CheckRadioButton(dialog, IDC_CC_BCC_CC, IDC_CC_BCC_BCC, IDC_CC_BCC_CC);
               SetDlgItemTextW(dialog, IDC_CC_BCC_ADDRESS, L"late@example.jp");
             }),
          Press(kCcBcc, IDOK),
      },
      [&] { return CcBccDialog(nullptr, item, nullptr); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(kinds, (std::vector<std::wstring>{L"Cc:", L"Cc:", L"Bcc:"}));
  EXPECT_EQ(addresses, (std::vector<std::wstring>{L"\"Sato, K\" <sato@example.jp>",
                                                  L"suzuki@example.jp", L"boss@example.jp"}));
  EXPECT_EQ(item.Cc.value(), L"\"Sato, K\" <sato@example.jp>,\r\n late@example.jp");
  EXPECT_EQ(item.Bcc.value(), L"boss@example.jp,\r\n new@example.jp");

  // Every row removed: both fields become absent.
  const bool cleared = Play(
      {
          Select(kCcBcc, IDC_CC_BCC_LIST, {0, 1, 2, 3}),
          Press(kCcBcc, IDC_CC_BCC_DELETE),
          Answer(L"削除", IDYES),
          Press(kCcBcc, IDOK),
      },
      [&] { return CcBccDialog(nullptr, item, nullptr); });
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(item.Cc);
  EXPECT_FALSE(item.Bcc);
}

TEST_F(AddressBookUi, CcBccAsksAboutCharactersIsoJpCannotCarry) {
  const TextSettings saved = CurrentTextSettings();
  CurrentTextSettings().HeadCharset = L"ISO-2022-JP";
  MailItem item;
  const bool ok = Play(
      {
          Type(kCcBcc, IDC_CC_BCC_ADDRESS, L"①@example.jp"),
          Press(kCcBcc, IDOK),
          Answer(L"Velmo Plus", IDNO),  // kept open for correction
          Type(kCcBcc, IDC_CC_BCC_ADDRESS, L"ok@example.jp"),
          Press(kCcBcc, IDOK),
      },
      [&] { return CcBccDialog(nullptr, item, nullptr); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_boxTexts, std::vector<std::wstring>{L"機種依存文字が存在しますがよろしいですか？"});
  EXPECT_EQ(item.Cc.value(), L"ok@example.jp");
  CurrentTextSettings() = saved;
}

// The composer's send-information dialog picks recipients from the book and edits Cc/Bcc.
class PickHost : public ComposerHost {
 public:
  // The dialog under test gets its address book and accounts from here through Boxes(). The other
  // overrides do nothing, or return null or false.
  BoxList boxes;
  BoxList& Boxes() override { return boxes; }
  HWND MainWindowHandle() override { return nullptr; }
  bool TransferActive() override { return false; }
  void ItemStored(MailItem&, bool) override {}
  void SaveSendBox() override {}
  void ItemChanged(MailItem&) override {}
  void ShowError(HWND, const std::wstring&) override {}
  void BringToFront(HWND) override {}
  HFONT ListFont() override { return nullptr; }
  HFONT BodyFont() override { return nullptr; }
  void PrepareMenus(HWND) override {}
  void ChooseBodyFont(HWND) override {}
  bool MenuMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
};

TEST_F(AddressBookUi, SendInformationPicksFromTheBookAndSetsCcBcc) {
  CurrentOptions().AutoSave = 0;
  PickHost host;
  ASSERT_TRUE(InitBoxList(host.boxes));
  host.boxes.AddressList = std::make_unique<MailBox>();
  // The fixture's entries are moved, not copied, so book_ must not be used for comparisons in this
  // test.
  host.boxes.AddressList->Items = std::move(book_.Items);
  // The send-information dialog is given one account to offer as sender. AddAccount returns its
  // index, through which the name and address are filled in.
  const int index = AddAccount(host.boxes, false);
  host.boxes.Box(index)->Name = L"仕事";
  host.boxes.Box(index)->MailAddress = L"me@example.jp";
  MailItem item;
  item.To = L"old@example.jp";
  constexpr wchar_t kSendInfo[] = L"送信情報";
  std::wstring ccCaption;
  // The book and the Cc/Bcc dialog open on top of the send-information dialog, and the caption in
  // each step decides which of them it acts on. The To text is checked after the cancelled pick
  // and before the real one.
  const bool ok = Play(
      {
          // Cancelled picking leaves the recipients as they were.
          Press(kSendInfo, IDC_SENDINFO_TO_BUTTON),
          Press(kBook, IDCANCEL),
          On(kSendInfo,
             [](HWND dialog) {
               wchar_t text[128] = {};
               GetDlgItemTextW(dialog, IDC_SENDINFO_TO, text, 128);
               EXPECT_STREQ(text, L"old@example.jp");
             }),
          Press(kSendInfo, IDC_SENDINFO_TO_BUTTON),
          Select(kBook, IDC_ADDRESS_BOOK_LIST, {0, 1}),
          Press(kBook, IDOK),
          Press(kSendInfo, IDC_SENDINFO_CCBCC),
          Type(kCcBcc, IDC_CC_BCC_ADDRESS, L"cc@example.jp"),
          Press(kCcBcc, IDOK),
          On(kSendInfo,
             [&](HWND dialog) {
               wchar_t text[64] = {};
               GetDlgItemTextW(dialog, IDC_SENDINFO_CCBCC, text, 64);
               ccCaption = text;
             }),
          Press(kSendInfo, IDOK),
      },
      [&] { return SendInfoDialog(host, nullptr, item); });
  ASSERT_TRUE(ok);
  // Picking replaces the old recipient instead of adding to it. The two addresses are rows 0 and 1
  // of the book.
  EXPECT_EQ(item.To.value(), L"\"山田 太郎\" <taro@example.jp>, hanako@example.jp");
  EXPECT_EQ(item.Cc.value(), L"cc@example.jp");
  EXPECT_FALSE(item.Bcc);
  // The button's caption gains a star once a Cc exists. It is read while the dialog is still open,
  // before OK destroys the control.
  EXPECT_EQ(ccCaption, L"Cc, Bcc *");
}

// The import flow's message boxes, through a scripted StoreUi.
class CsvImportUi : public AddressBookUi {
 protected:
  void SetUp() override {
    AddressBookUi::SetUp();
    // Has to follow the base SetUp, which saves the options that TearDown puts back.
    ResetOptions(CurrentOptions());
    CurrentStoreSettings().DataFolder = folder_;
    // The book is written first so that an existing file is there to be backed up, or to be
    // compared when nothing may change.
    ASSERT_TRUE(SaveAddressList(folder_, book_));
    // These tests open no real dialog: the scripted store answers at once, so neither Play nor the
    // timer is needed.
    ui_.messageBox = [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
      texts_.push_back(text);
      EXPECT_EQ(caption, L"アドレス帳CSV");
      return answer_;
    };
  }
  test::ScriptedStoreUi ui_;
  std::vector<std::wstring> texts_;
  // One answer serves every box of a call, the question as well as the closing report. Tests
  // change it between imports.
  int answer_ = IDYES;
};

TEST_F(CsvImportUi, DamagedCsvNamesTheRowAndChangesNothing) {
  // Compared byte for byte at the end, so even a rewrite with equal entries but different bytes
  // would be noticed.
  const std::string before = test::ReadBytes(folder_ + L"Address.lst");
  // Rows count from 1 after the header line. In the first case row B has three fields under two
  // headings, giving 2. In the second the quote opened in row A is never closed, giving 1. The
  // third fails before any row is parsed, giving 0.
  const struct {
    std::string bytes;
    int row;
  } cases[] = {
      {ToUtf8(L"表示名,電子メール アドレス\r\nA,a@x\r\nB,b@x,extra\r\n"), 2},
      {ToUtf8(L"表示名,電子メール アドレス\r\nA,\"a@x\r\n"), 1},
      {"\xEF\xBB\xBF\x82\xA0", 0},  // marked UTF-8 that is not
  };
  for (const auto& c : cases) {
    texts_.clear();
    test::WriteBytes(folder_ + L"in.csv", c.bytes);
    ImportCsvFile(nullptr, folder_ + L"in.csv", book_, ui_);
    ASSERT_EQ(texts_.size(), 1u);
    // The search text includes the opening bracket after the number, so an expected 1 would not be
    // satisfied by row 12.
    EXPECT_NE(texts_[0].find(L"エラー行: " + std::to_wstring(c.row) + L"（"), std::wstring::npos)
        << texts_[0];
    EXPECT_NE(texts_[0].find(L"アドレス帳は変更していません。"), std::wstring::npos);
  }
  EXPECT_EQ(BookTo().size(), 3u);
  EXPECT_EQ(test::ReadBytes(folder_ + L"Address.lst"), before);
}

TEST_F(CsvImportUi, YesAddsNewAddressesAndNoReplacesWithABackup) {
  // The first row differs from the stored taro address in letter case alone and counts as a
  // duplicate. The second has a quoted line break in its note, which accounts for the one entry to
  // be tidied. The bytes are in code page 932 and carry no mark.
  test::WriteBytes(folder_ + L"in.csv",
                   ToCodePage(L"名前,メールアドレス,備考\r\n山田,TARO@example.jp,重複\r\n"
                              L"新人,new@example.jp,\"二\r\n行\"\r\n",
                              932));
  answer_ = IDYES;
  ImportCsvFile(nullptr, folder_ + L"in.csv", book_, ui_);
  // One box asks how to import and the second reports the result.
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_NE(texts_[0].find(L"2件のアドレスを読み込みます。"), std::wstring::npos);
  EXPECT_NE(texts_[0].find(L"整える件数: 1"), std::wstring::npos);
  EXPECT_NE(texts_[1].find(L"1件を読み込みました。重複: 1件。\r\nバックアップ: " + folder_ +
                           L"Address-before-CSV-"),
            std::wstring::npos)
      << texts_[1];
  // Three entries plus the one new address; the duplicate is not added.
  EXPECT_EQ(BookTo().size(), 4u);
  EXPECT_EQ(BookTo()[3], L"\"新人\" <new@example.jp>");
  EXPECT_EQ(StoredTo(), BookTo());

  texts_.clear();
  answer_ = IDNO;
  ImportCsvFile(nullptr, folder_ + L"in.csv", book_, ui_);
  ASSERT_EQ(texts_.size(), 2u);
  // No replaces the whole book, so the rows are no longer compared with the old entries. Both are
  // taken, there are no duplicates, and the capitals of TARO now come from the CSV.
  EXPECT_NE(texts_[1].find(L"2件を読み込みました。重複: 0件。"), std::wstring::npos);
  EXPECT_EQ(BookTo(), (std::vector<std::wstring>{L"\"山田\" <TARO@example.jp>",
                                                 L"\"新人\" <new@example.jp>"}));
  EXPECT_EQ(StoredTo(), BookTo());

  // Cancel changes nothing; without a file there is no backup to make.
  texts_.clear();
  answer_ = IDCANCEL;
  ImportCsvFile(nullptr, folder_ + L"in.csv", book_, ui_);
  // Just the question appeared; after Cancel there is no report.
  EXPECT_EQ(texts_.size(), 1u);
  EXPECT_EQ(BookTo().size(), 2u);
  DeleteFileW((folder_ + L"Address.lst").c_str());
  texts_.clear();
  answer_ = IDYES;
  ImportCsvFile(nullptr, folder_ + L"in.csv", book_, ui_);
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_NE(texts_[1].find(L"バックアップ: 元のファイルがないため不要"), std::wstring::npos);
}

TEST_F(CsvImportUi, ExportCommandReportsItsCharset) {
  CurrentOptions().CsvExportEncoding = 1;
  ui_.chooseFile = [this](HWND, std::wstring& path, const std::wstring& extension,
                          const std::wstring& filter, bool open) {
    EXPECT_FALSE(open);
    EXPECT_EQ(extension, L"csv");
    // The filter has null characters inside, so its length is given: seven characters, a null,
    // five characters and a final null make 14. Without the length the string would end at the
    // first null.
    EXPECT_EQ(filter, std::wstring(L"CSVファイル\0*.csv\0", 14));
    path = folder_ + L"out.csv";
    return true;
  };
  // The false argument selects export; the file chooser confirms this by being called with open
  // set to false.
  CsvCommand(nullptr, false, book_, ui_);
  EXPECT_EQ(texts_, std::vector<std::wstring>{L"CSVを書き出しました。文字コードはShift-JISです。"});
  const std::optional<std::wstring> text = ReadTextFile(folder_ + L"out.csv");
  ASSERT_TRUE(text);
  // The stored address is split into a name column without quotes of its own and a plain address
  // column, followed by the comment.
  EXPECT_NE(text->find(L"\"山田 太郎\",\"taro@example.jp\",\"営業部\""), std::wstring::npos);

  texts_.clear();
  // Without a name for the address column the export is refused, and the message points to the
  // column settings.
  CurrentOptions().CsvEmailColumn = L"";
  CsvCommand(nullptr, false, book_, ui_);
  EXPECT_EQ(texts_, std::vector<std::wstring>{
                        L"CSVを書き出せませんでした。保存先と列名の設定を確認してください。"});
}

TEST_F(CsvImportUi, OlderBookConvertsToCsvOrMerges) {
  const std::wstring old = folder_ + L"Address.old";
  // The old format holds header lines, a blank line and a line with a single dot for each entry.
  // The second entry has no Subject and repeats an address already in the book.
  test::WriteBytes(old, ToCodePage(L"To: 新井 <arai@example.jp>\r\nSubject: 総務\r\n\r\n.\r\n"
                                   L"To: taro@example.jp\r\n\r\n.\r\n",
                                   932));
  std::vector<int> answers;
  std::vector<std::wstring> captions;
  // Replaces the fixture's handler because this flow needs a different answer for each box.
  // Answers are used up from the front, and an unplanned box gets Cancel.
  ui_.messageBox = [&](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
    texts_.push_back(text);
    captions.push_back(caption);
    const int answer = answers.empty() ? IDCANCEL : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  };
  // The chooser is asked first for the old book and then for the CSV to write. Once the list is
  // empty it behaves like a cancelled dialog.
  std::vector<std::wstring> paths = {old, folder_ + L"old.csv"};
  ui_.chooseFile = [&](HWND, std::wstring& path, const std::wstring&, const std::wstring&, bool) {
    if (paths.empty()) return false;
    path = paths.front();
    paths.erase(paths.begin());
    return true;
  };

  // Yes: written as CSV, the address book untouched.
  answers = {IDYES, IDOK};
  LegacyAddressBookCommand(nullptr, book_, ui_);
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_NE(texts_[0].find(L"旧アドレス帳から2件を読み取りました。"), std::wstring::npos);
  EXPECT_EQ(captions[0], L"旧アドレス帳");
  EXPECT_EQ(texts_[1], L"旧アドレス帳をCSVに変換しました。");
  EXPECT_EQ(captions[1], L"旧アドレス帳CSV");
  const std::optional<std::wstring> csv = ReadTextFile(folder_ + L"old.csv");
  ASSERT_TRUE(csv);
  // The fourth column keeps the original address text in full, next to the name and address split
  // from it.
  EXPECT_NE(csv->find(L"\"新井\",\"arai@example.jp\",\"総務\",\"新井 <arai@example.jp>\""),
            std::wstring::npos);
  EXPECT_EQ(BookTo().size(), 3u);

  // No, then Yes: merged into the book after a backup; the known address is a duplicate.
  texts_.clear();
  captions.clear();
  paths = {old};
  // No declines the CSV conversion, Yes confirms adding to the book, and OK closes the report. A
  // merge needs just the source path, so one entry in paths is enough.
  answers = {IDNO, IDYES, IDOK};
  LegacyAddressBookCommand(nullptr, book_, ui_);
  ASSERT_EQ(texts_.size(), 3u);
  EXPECT_EQ(captions[1], L"旧アドレス帳の読み込み");
  EXPECT_NE(texts_[2].find(L"1件を読み込みました。重複: 1件。\r\nバックアップ: " + folder_),
            std::wstring::npos)
      << texts_[2];
  EXPECT_EQ(BookTo().size(), 4u);
  // The address keeps the form it had in the old book, whereas the CSV import puts the name in
  // quotes.
  EXPECT_EQ(BookTo()[3], L"新井 <arai@example.jp>");
  EXPECT_EQ(StoredTo(), BookTo());

  // A file that cannot be read.
  texts_.clear();
  // A lone 0x82 is the first half of a two-byte character in code page 932, so the text cannot be
  // decoded. The single message shows that the command stops before asking anything.
  test::WriteBytes(old, "\x82");
  paths = {old};
  LegacyAddressBookCommand(nullptr, book_, ui_);
  EXPECT_EQ(texts_, std::vector<std::wstring>{
                        L"アドレス帳を読み込めませんでした。元のファイルは変更していません。"});
}

}  // namespace
}  // namespace velmo
