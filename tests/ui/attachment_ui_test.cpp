// The attachment commands with the user's answers given by the test: which boxes appear
// with which texts, what is written, and what is opened.
#include "ui/attachment_ui.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "mime/codepage.h"
#include "store/attachment_save.h"
#include "store/file_output.h"
#include "store/store_settings.h"
#include "store/store_ui.h"

namespace velmo {
namespace {

// One message box as it was requested. The type flags are kept too, so tests can check the buttons
// and the icon.
struct Shown {
  std::wstring text, caption;
  UINT type;
};

// The storage layer's dialogs and shell calls, answered by the test.
class FakeStoreUi : public StoreUi {
 public:
  // A function that is not set stands for a user who does nothing special: messages are
  // acknowledged with OK, a file choice counts as cancelled, and opening reports failure.
  int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                  UINT type) override {
    return messageBox ? messageBox(owner, text, caption, type) : IDOK;
  }
  bool ChooseFile(HWND owner, std::wstring& path, const std::wstring& extension,
                  const std::wstring& filter, bool open) override {
    return chooseFile ? chooseFile(owner, path, extension, filter, open) : false;
  }
  bool OpenWithShell(HWND owner, const std::wstring& path) override {
    return openWithShell ? openWithShell(owner, path) : false;
  }
  std::function<int(HWND, const std::wstring&, const std::wstring&, UINT)> messageBox;
  std::function<bool(HWND, std::wstring&, const std::wstring&, const std::wstring&, bool)>
      chooseFile;
  std::function<bool(HWND, const std::wstring&)> openWithShell;
};

// Shared by the prompts below, which hand out a reference to it, and by the fixture, which sets
// its functions.
FakeStoreUi g_store;

// Records what the commands ask and answers from its fields. Until a test changes them, the
// answers decline: No, no menu entry, no folder, cancel. Assigning a new FakePrompts resets both
// the records and the answers.
class FakePrompts : public AttachmentPrompts {
 public:
  StoreUi& Store() override { return g_store; }
  int Ask(HWND, const std::wstring& text, const std::wstring& caption, UINT type) override {
    shown.push_back({text, caption, type});
    return answer;
  }
  int ChooseAttachment(HWND, const std::vector<std::wstring>& names, POINT) override {
    menu = names;
    return menuChoice;
  }
  bool ChooseFolder(HWND, const std::wstring& title, bool, std::wstring& chosen) override {
    // The title is stored even when the choice is cancelled, so an empty folderTitle proves that
    // no folder was asked for.
    folderTitle = title;
    chosen = folder;
    return !folder.empty();
  }
  OpenOrSave AskOpenOrSave(HWND, const std::wstring& name,
                           const std::wstring& typeAndSize) override {
    dialogName = name;
    dialogType = typeAndSize;
    return choice;
  }

  std::vector<Shown> shown;
  int answer = IDNO;
  std::vector<std::wstring> menu;
  int menuChoice = -1;
  std::wstring folder, folderTitle, dialogName, dialogType;
  OpenOrSave choice = OpenOrSave::kCancel;
};

// Binary mode keeps line breaks and zero bytes as they are in the file. A missing file reads as an
// empty string, so comparing with expected content still fails.
std::string Read(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AttachmentUi : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps test programs running side by side apart. There is no trailing
    // separator, so the tests add a backslash before file names.
    folder_ = std::wstring(base) + L"velmo-attach-ui-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    CurrentStoreSettings().DataFolder = folder_;
    CurrentStoreSettings().AttachPath = L"attach";
    // Paths are recorded instead of being opened, so no program is started.
    g_store.openWithShell = [this](HWND, const std::wstring& path) {
      opened_.push_back(path);
      return true;
    };
    // Opening a file that could not be marked asks first (volumes without streams).
    g_store.messageBox = [](HWND, const std::wstring&, const std::wstring&, UINT) { return IDYES; };
  }
  void TearDown() override {
    // The functions set in SetUp capture the fixture, which is about to be destroyed, so they are
    // dropped first.
    g_store = FakeStoreUi();
    SHFILEOPSTRUCTW op{};
    // SHFileOperation expects a list of names that ends with two null characters. The string
    // carries one and c_str() supplies the other.
    const std::wstring from = folder_ + std::wstring(1, L'\0');
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
  }

  // A fully received multipart message. The boundary is fixed as b, so the bodies passed in have
  // to use it.
  MailItem Item(const std::string& body) {
    MailItem item;
    item.Body = body;
    item.ContentType = L"multipart/mixed; boundary=b";
    item.Multipart = 1;
    item.Download = 1;
    return item;
  }

  std::wstring folder_;
  std::vector<std::wstring> opened_;
  FakePrompts prompts_;
};

// A text part and two attachments. The PDF has a name with an ampersand; the image has none and is
// saved as attachment-2.bin. Its base64 text AAEC decodes to the bytes 0, 1, 2.
const char kTwo[] =
    "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"R&D.pdf\"\r\n\r\npdf\r\n"
    "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n";

TEST_F(AttachmentUi, SaveAllReportsCountsAndMarks) {
  prompts_.folder = folder_;
  EXPECT_TRUE(SaveAttachments(nullptr, Item(kTwo), true, prompts_, {}));
  EXPECT_EQ(prompts_.folderTitle, L"すべての添付ファイルを保存するフォルダー");
  EXPECT_EQ(Read(folder_ + L"\\R&D.pdf"), "pdf");
  // The length is given because the first byte is zero and would otherwise end the literal at
  // once.
  EXPECT_EQ(Read(folder_ + L"\\attachment-2.bin"), std::string("\x00\x01\x02", 3));
  // At least one box, because the exact number depends on the volume. Where files cannot carry a
  // stream, the zone mark fails and a second box reports it.
  ASSERT_GE(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text, L"保存しました: 2件\n保存できなかったファイル: 0件");
  EXPECT_EQ(prompts_.shown[0].caption, L"Velmo Plus");
  EXPECT_EQ(prompts_.shown[0].type, UINT(MB_OK | MB_ICONINFORMATION));
  if (VolumeSupportsStreams(folder_)) {
    EXPECT_EQ(prompts_.shown.size(), 1u);
  } else {
    ASSERT_EQ(prompts_.shown.size(), 2u);
    EXPECT_EQ(prompts_.shown[1].text, attach_msg::kZoneMarkFailed);
    EXPECT_EQ(prompts_.shown[1].caption, L"エラー");
  }
  // A cancelled folder choice writes nothing and is no failure.
  prompts_ = FakePrompts();
  EXPECT_TRUE(SaveAttachments(nullptr, Item(kTwo), true, prompts_, {}));
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(AttachmentUi, IncompleteMessagesAreRefusedWithTheMessage) {
  // Takes the characters before the base64 data, so the last part is empty and the closing
  // boundary is missing.
  const std::string cut(kTwo, std::string(kTwo).find("AAEC"));
  EXPECT_FALSE(SaveAttachments(nullptr, Item(cut), true, prompts_, {}));
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text,
            L"添付データが不完全か、対応しない形式です。完全受信後にもう一度お試しください。");
  EXPECT_EQ(prompts_.shown[0].caption, L"Velmo Plus");
  EXPECT_EQ(prompts_.shown[0].type, UINT(MB_OK | MB_ICONERROR));
  // The message is checked before any folder is asked for.
  EXPECT_TRUE(prompts_.folderTitle.empty());
}

TEST_F(AttachmentUi, SaveOneFromTheMenu) {
  std::wstring offered;
  g_store.chooseFile = [&](HWND, std::wstring& path, const std::wstring&, const std::wstring&,
                           bool) {
    offered = path;
    path = folder_ + L"\\chosen.pdf";
    return true;
  };
  // Dismissing the menu ends the command.
  EXPECT_TRUE(SaveAttachments(nullptr, Item(kTwo), false, prompts_, {}));
  // The menu gets the plain file names. MenuText, checked below, doubles the ampersand so that a
  // menu shows it instead of underlining the next letter.
  EXPECT_EQ(prompts_.menu, (std::vector<std::wstring>{L"R&D.pdf", L"attachment-2.bin"}));
  EXPECT_TRUE(offered.empty());
  prompts_.menuChoice = 0;
  EXPECT_TRUE(SaveAttachments(nullptr, Item(kTwo), false, prompts_, {}));
  // The chooser starts with the attachment's own name, and the path it returns decides where the
  // file is written.
  EXPECT_EQ(offered, L"R&D.pdf");
  EXPECT_EQ(Read(folder_ + L"\\chosen.pdf"), "pdf");
  EXPECT_EQ(MenuText(L"R&D.pdf"), L"R&&D.pdf");
}

TEST_F(AttachmentUi, DeletingAttachmentsAsksFirst) {
  MailItem item = Item(kTwo);
  EXPECT_FALSE(DeleteAttachmentsAfterAsking(nullptr, item, prompts_));
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text, L"添付ファイルを削除してもよろしいですか？");
  EXPECT_EQ(prompts_.shown[0].caption, L"削除");
  // The default answer is No, so the body must still be identical.
  EXPECT_EQ(*item.Body, kTwo);
  prompts_.answer = IDYES;
  EXPECT_TRUE(DeleteAttachmentsAfterAsking(nullptr, item, prompts_));
  // After Yes the message is reduced to the decoded text of its first part, without boundaries or
  // headers.
  EXPECT_EQ(*item.Body, "hi");
  EXPECT_EQ(*item.Attach, L"_");
}

TEST_F(AttachmentUi, OpeningAsksForDangerousTypesAndWhenWarned) {
  const std::string body =
      "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
      "--b\r\nContent-Type: application/javascript; name=\"run.js\"\r\n\r\nalert(1)\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\nYWJj\r\n--b--\r\n";
  const MailItem item = Item(body);
  prompts_.choice = OpenOrSave::kOpen;
  // "js" always asks, even with the warning off; No opens nothing.
  EXPECT_TRUE(OpenAttachment(nullptr, item, 1, {0, 0}, prompts_));
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text, L"run.js\n\n" + std::wstring(attach_msg::kDangerousQuestion));
  EXPECT_EQ(prompts_.shown[0].caption, L"開く");
  EXPECT_EQ(prompts_.shown[0].type, UINT(MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING));
  EXPECT_TRUE(opened_.empty());

  // An unnamed image: eight hex digits of its MD5 and the table's extension; no question
  // without the warning, the "_attach_" prefix when attachments are deleted afterwards.
  prompts_ = FakePrompts();
  prompts_.choice = OpenOrSave::kOpen;
  EXPECT_TRUE(OpenAttachment(nullptr, item, 2, {0, 1}, prompts_));
  // The content decodes to "abc", whose MD5 is 900150983CD24FB0D6963F7D28E17F72. Its bytes 0, 4, 8
  // and 12 are 90, 3C, D6 and 28, which form the name.
  EXPECT_EQ(prompts_.dialogName, L"903CD628.png");
  EXPECT_EQ(prompts_.dialogType, L"image/png, 3 byte");
  EXPECT_TRUE(prompts_.shown.empty());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_NE(opened_[0].find(L"_attach_903CD628.png"), std::wstring::npos);

  prompts_ = FakePrompts();
  prompts_.choice = OpenOrSave::kOpen;
  prompts_.answer = IDYES;
  EXPECT_TRUE(OpenAttachment(nullptr, item, 2, {1, 0}, prompts_));
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text,
            L"903CD628.png\n\n" + std::wstring(attach_msg::kWarningQuestion));
  // opened_ belongs to the fixture and is not reset with the prompts, so the count includes the
  // earlier opening.
  EXPECT_EQ(opened_.size(), 2u);

  // Whole kilobytes are rounded down: 5000 / 1024 is 4.88 and shows as 4 KB. The 3-byte image
  // above is shown in bytes.
  EXPECT_EQ(TypeAndSizeText(std::string("application/zip"), 5000), L"application/zip, 4 KB");
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

// The real dialog 184, answered from another thread as a user would.
TEST(AttachmentDialog, ShowsNameAndTypeAndReturnsTheChoice) {
  for (const bool open : {true, false}) {
    std::wstring name, type;
    LRESULT saveChecked = 0;
    // AskOpenOrSave blocks this thread until the dialog closes, so a second thread has to find and
    // answer it.
    std::thread user([&] {
      HWND dialog = nullptr;
      // Visible only once its controls are filled in.
      for (int i = 0; i < 200 && !(dialog && IsWindowVisible(dialog)); ++i) {
        Sleep(25);
        dialog = FindWindowW(L"#32770", L"添付ファイル");
      }
      if (!dialog) return;
      wchar_t text[256];
      GetDlgItemTextW(dialog, kAttachmentNameText, text, 256);
      name = text;
      GetDlgItemTextW(dialog, kAttachmentTypeText, text, 256);
      type = text;
      // Read before any click, to show that saving is the preselected choice.
      saveChecked = SendDlgItemMessageW(dialog, kAttachmentSaveRadio, BM_GETCHECK, 0, 0);
      // Sent across threads, this returns after the click was handled, so the radio button has
      // changed before OK is posted. When open is false the preselection is left alone.
      if (open) SendDlgItemMessageW(dialog, kAttachmentOpenRadio, BM_CLICK, 0, 0);
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    WindowsAttachmentPrompts prompts(g_store);
    const OpenOrSave choice =
        prompts.AskOpenOrSave(nullptr, L"請求書.pdf", L"application/pdf, 3 KB");
    // The other thread writes name, type and saveChecked, so they may be read only after it has
    // finished.
    user.join();
    EXPECT_EQ(name, L"請求書.pdf");
    EXPECT_EQ(type, L"application/pdf, 3 KB");
    EXPECT_EQ(saveChecked, BST_CHECKED);
    EXPECT_EQ(choice, open ? OpenOrSave::kOpen : OpenOrSave::kSave);
  }
}

}  // namespace
}  // namespace velmo
