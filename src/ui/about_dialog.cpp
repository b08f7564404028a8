#include "ui/about_dialog.h"

#include "base/version.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/web_pages.h"

namespace velmo {
namespace {

// Predefined class atoms: in a template, a 0xFFFF word followed by one of these takes the place of
// a class name.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr int kIdHeading = 1001;
constexpr int kIdText = 1002;
constexpr int kIdContact = 1003;

constexpr wchar_t kTitle[] = L"About - Velmo Plus";
constexpr wchar_t kHeading[] = L"Velmo Plus（非公式改良版）";
constexpr wchar_t kContactButton[] = L"問い合わせフォーム";
constexpr wchar_t kBrowserFailed[] = L"ブラウザーを開けませんでした。";
constexpr wchar_t kCredits[] =
    L"\r\n\r\nメールの送受信 (POP3 / IMAP / SMTP)、TLS、日本語の文字コードに対応した"
    L"Windows 用メールクライアントです。\r\n\r\n"
    L"Velmo Plus 開発チーム";

class TemplateWriter {
 public:
  void Word(WORD v) { Raw(&v, sizeof(v)); }
  void Dword(DWORD v) { Raw(&v, sizeof(v)); }
  // The terminating null belongs to the field, so an empty text still writes one zero character.
  void Text(const std::wstring& text) { Raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void Item(DWORD style, short x, short y, short cx, short cy, int id, WORD windowClass,
            const std::wstring& text) {
    // An item has to start on a 4-byte boundary counted from the start of the template; a buffer
    // of 50 bytes is first padded to 52.
    Align();
    Dword(0);
    Dword(0);
    Dword(WS_CHILD | WS_VISIBLE | style);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Dword(static_cast<DWORD>(id));
    Word(0xFFFF);
    Word(windowClass);
    Text(text);
    Word(0);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes_.push_back(p[i]);
  }
  std::vector<uint8_t> bytes_;
};

class AboutDialog : public DialogBase {
 protected:
  bool OnInit() override {
    SetDlgItemTextW(Dialog(), kIdText, AboutText().c_str());
    return true;
  }
  bool OnCommand(int id, int, HWND) override {
    // Other ids, OK among them, return false here and are left to DialogBase.
    if (id != kIdContact) return false;
    if (!OpenWebPage(Dialog(), kContactPageUrl)) {
      const std::wstring text = std::wstring(kBrowserFailed) + L"\n" + kContactPageUrl;
      MessageBoxW(Dialog(), text.c_str(), L"Velmo Plus", MB_OK | MB_ICONERROR);
    }
    return true;
  }
};

}  // namespace

std::wstring AboutText() {
  const wchar_t* bits = sizeof(void*) == 8 ? L"(64bit)" : L"(32bit)";
  return std::wstring(L"Velmo Plus Ver " VELMO_OWN_VERSION L" ") + bits + L" (UNICODE)" + kCredits;
}

std::vector<uint8_t> BuildAboutTemplate() {
  TemplateWriter w;
  w.Word(1);
  w.Word(0xFFFF);
  w.Dword(0);
  w.Dword(0);
  w.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
  // Must equal the number of Item calls below, because the dialog manager reads exactly this many
  // items.
  w.Word(4);  // items
  w.Word(0);
  w.Word(0);
  w.Word(240);
  w.Word(150);
  w.Word(0);
  w.Word(0);
  w.Text(kTitle);
  w.Word(9);
  w.Word(FW_NORMAL);
  // Stored low byte first: 0x00 fills the italic byte and 0x01 the character set byte.
  w.Word(0x0100);  // not italic; DEFAULT_CHARSET
  w.Text(L"MS UI Gothic");
  w.Item(SS_LEFT | SS_NOPREFIX, 8, 8, 224, 12, kIdHeading, kStaticClass, kHeading);
  w.Item(WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP, 8, 24,
         224, 96, kIdText, kEditClass, L"");
  w.Item(WS_TABSTOP | BS_PUSHBUTTON, 8, 128, 90, 14, kIdContact, kButtonClass, kContactButton);
  w.Item(WS_TABSTOP | BS_DEFPUSHBUTTON, 182, 128, 50, 14, IDOK, kButtonClass, L"OK");
  return w.Take();
}

bool ShowAboutDialog(HWND owner) {
  // The dialog gets only a pointer into this buffer, so the vector has to outlive the modal call.
  const std::vector<uint8_t> bytes = BuildAboutTemplate();
  AboutDialog dialog;
  return dialog.RunModalIndirect(reinterpret_cast<const DLGTEMPLATE*>(bytes.data()), owner) != -1;
}

}  // namespace velmo
