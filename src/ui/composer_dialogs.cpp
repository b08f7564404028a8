// The send-information, other-headers and attachments dialogs of the composer.
// clang-format off
#include <windows.h>
// clang-format on
#include <commdlg.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "res/composer_ids.h"
#include "res/resource_ids.h"
#include "ui/compose_rules.h"
#include "ui/composer_messages.h"
#include "ui/composer_window.h"
#include "ui/dialogs/address_book_dialog.h"
#include "ui/dialogs/cc_bcc_dialog.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/dialogs/dialog_font.h"

namespace velmo {
namespace {

// Longest path that Add and CommandLineAttachmentsUsable accept is 255 characters, because both
// refuse a size equal to this limit.
constexpr size_t kMaxAttachPath = 256;  // entries of the list are shorter
// DragQueryFileW returns the characters copied without the terminator, and only results below this
// limit are taken. The longest dropped path is therefore 254 characters.
constexpr size_t kMaxDroppedPath = 255;
// Scroll width in pixels, before the width of a scroll bar is added. A list box does not work out
// its extent from its strings, so without this long paths could not be scrolled into view.
constexpr int kAttachListExtent = 2340;

bool IsFolder(const std::wstring& path) {
  // A path whose attributes cannot be read counts as no folder, so this test alone does not show
  // that a file exists.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Splits the bar-separated form in which attachments are stored. Empty entries are skipped:
// "a||b|" gives "a" and "b".
std::vector<std::wstring> SplitBars(std::wstring_view list) {
  std::vector<std::wstring> out;
  while (!list.empty()) {
    const size_t bar = list.find(L'|');
    if (bar != 0) out.emplace_back(list.substr(0, bar));
    // The last entry has no bar behind it. Going on would remove npos + 1, which wraps to 0
    // characters, and the loop would never end.
    if (bar == std::wstring_view::npos) break;
    list.remove_prefix(bar + 1);
  }
  return out;
}

// Asks about a character the header charset cannot carry; false (the character selected)
// on No.
bool AcceptHeaderChars(HWND owner, HWND edit, const MailItem& item) {
  // The control's text is checked as it stands, before OneLine, so that the index found can go
  // straight to EM_SETSEL.
  const std::wstring text = ControlText(edit);
  const int at = FindQuestionableHeaderChar(text, item);
  if (at < 0) return true;
  if (MessageBoxW(owner, composer_msg::kPlatformChar, composer_msg::kAppCaption,
                  MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES)
    return true;
  // The focus comes first because an edit control normally hides its selection while it has no
  // focus.
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(at), static_cast<LPARAM>(at + 1));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  return false;
}

class OtherHeadersDialog : public DialogBase {
 public:
  OtherHeadersDialog(OptText& replyTo, HFONT listFont) : replyTo_(replyTo), listFont_(listFont) {}

 protected:
  bool OnInit() override {
    ApplyListFontToDialog(Dialog(), listFont_);
    SetDlgItemTextW(Dialog(), IDC_OTHER_REPLY_TO, replyTo_ ? replyTo_->c_str() : L"");
    return true;
  }
  void OnOk() override {
    std::wstring text = OneLine(ControlText(Item(IDC_OTHER_REPLY_TO)));
    replyTo_ = text.empty() ? std::nullopt : OptText(std::move(text));
    End(IDOK);
  }

 private:
  OptText& replyTo_;
  HFONT listFont_;
};

class AttachDialog : public DialogBase {
 public:
  AttachDialog(OptText& attach, const std::wstring& dropped, HFONT listFont)
      : attach_(attach), dropped_(dropped), listFont_(listFont) {}

 protected:
  bool OnInit() override {
    ApplyListFontToDialog(Dialog(), listFont_);
    HWND list = Item(IDC_ATTACH_LIST);
    if (attach_)
      for (const std::wstring& path : SplitBars(*attach_))
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
    for (const std::wstring& path : SplitBars(dropped_)) Add(path);
    SendMessageW(list, LB_SETHORIZONTALEXTENT,
                 static_cast<WPARAM>(kAttachListExtent + GetSystemMetrics(SM_CXVSCROLL)), 0);
    DragAcceptFiles(Dialog(), TRUE);
    return true;
  }
  bool OnCommand(int id, int, HWND) override {
    if (id == IDC_ATTACH_ADD) {
      Browse();
      return true;
    }
    if (id == IDC_ATTACH_REMOVE) {
      RemoveSelected();
      return true;
    }
    return false;
  }
  bool OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR&) override {
    if (message == WM_DROPFILES) {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH + 1] = {};
        if (DragQueryFileW(drop, i, path, MAX_PATH) < kMaxDroppedPath) Add(path);
      }
      DragFinish(drop);
      return true;
    }
    // The Delete key in the list removes like the button; the list keeps its default.
    if (message == WM_VKEYTOITEM && LOWORD(wParam) == VK_DELETE)
      PostMessageW(Dialog(), WM_COMMAND, IDC_ATTACH_REMOVE, 0);
    return false;
  }
  void OnOk() override {
    HWND list = Item(IDC_ATTACH_LIST);
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    std::wstring joined;
    for (int i = 0; i < count; ++i) {
      if (!joined.empty()) joined += L'|';
      joined += RowText(i);
    }
    attach_ = joined.empty() ? std::nullopt : OptText(std::move(joined));
    End(IDOK);
  }

 private:
  std::wstring RowText(int row) {
    HWND list = Item(IDC_ATTACH_LIST);
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence the extra character
    // below. An invalid row gives LB_ERR, which is negative and ends in an empty string.
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
  }
  // An equal entry moves to the end; folders and over-long paths are refused.
  void Add(const std::wstring& path) {
    if (path.empty() || path.size() >= kMaxAttachPath || IsFolder(path)) return;
    HWND list = Item(IDC_ATTACH_LIST);
    const LRESULT found = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(path.c_str()));
    // LB_FINDSTRINGEXACT ignores case, so the row is compared once more exactly. Without that,
    // adding "C:\a.txt" would delete the row "C:\A.txt".
    if (found != LB_ERR && RowText(static_cast<int>(found)) == path)
      SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(found), 0);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
  }
  void Browse() {
    // The buffer must begin with a null, or the file dialog would take its contents as the initial
    // name.
    wchar_t path[MAX_PATH + 1] = {};
    OPENFILENAMEW open = {};
    open.lStructSize = sizeof(open);
    open.hwndOwner = Dialog();
    open.lpstrFilter = composer_msg::kAllFilter;
    open.lpstrFile = path;
    open.nMaxFile = MAX_PATH;
    open.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Multiple selection is not requested, so the buffer holds one full path and not a folder
    // followed by names.
    if (GetOpenFileNameW(&open)) Add(path);
  }
  void RemoveSelected() {
    HWND list = Item(IDC_ATTACH_LIST);
    const int count = static_cast<int>(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
    if (count <= 0) return;
    if (MessageBoxW(Dialog(), composer_msg::kUnlinkQuestion, composer_msg::kUnlinkCaption,
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    std::vector<int> rows(static_cast<size_t>(count));
    SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count),
                 reinterpret_cast<LPARAM>(rows.data()));
    // Rows are deleted from the bottom up because each deletion moves the later rows. With 1 and 3
    // selected, deleting 1 first would turn the old row 4 into row 3.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(*it), 0);
  }

  OptText& attach_;
  const std::wstring& dropped_;
  HFONT listFont_;
};

class SendInfo : public DialogBase {
 public:
  SendInfo(ComposerHost& host, MailItem& item) : host_(host), item_(item) {
    cc_ = item.Cc;
    bcc_ = item.Bcc;
    attach_ = item.Attach;
    replyTo_ = item.ReplyTo;
  }

 protected:
  bool OnInit() override {
    ApplyListFontToDialog(Dialog(), host_.ListFont());
    FillAccounts();
    SetDlgItemTextW(Dialog(), IDC_SENDINFO_TO, item_.To ? item_.To->c_str() : L"");
    SetDlgItemTextW(Dialog(), IDC_SENDINFO_SUBJECT, item_.Subject ? item_.Subject->c_str() : L"");
    const bool offerQuote = item_.Mark == 1;
    ShowWindow(Item(IDC_SENDINFO_QUOTE), offerQuote ? SW_SHOW : SW_HIDE);
    if (offerQuote)
      CheckDlgButton(Dialog(), IDC_SENDINFO_QUOTE,
                     CurrentOptions().AutoQuotation ? BST_CHECKED : BST_UNCHECKED);
    MarkButtons();
    SetForegroundWindow(Dialog());
    // What the user types first is the recipient, not the account.
    SetFocus(Item(IDC_SENDINFO_TO));
    return false;
  }
  bool OnCommand(int id, int, HWND) override {
    if (id == IDC_SENDINFO_OTHER) {
      OtherHeadersDialog(replyTo_, host_.ListFont()).RunModal(IDD_OTHER_HEADERS, Dialog());
    } else if (id == IDC_SENDINFO_CCBCC) {
      MailItem scratch;
      scratch.Cc = cc_;
      scratch.Bcc = bcc_;
      if (CcBccDialog(Dialog(), scratch, host_.ListFont())) {
        cc_ = scratch.Cc;
        bcc_ = scratch.Bcc;
      }
    } else if (id == IDC_SENDINFO_TO_BUTTON) {
      PickRecipients();
      return true;
    } else if (id == IDC_SENDINFO_ATTACH) {
      MailItem scratch;
      scratch.Attach = attach_;
      if (AttachmentsDialog(Dialog(), scratch, L"", host_.ListFont())) attach_ = scratch.Attach;
    } else {
      return false;
    }
    MarkButtons();
    return true;
  }
  void OnOk() override {
    if (!AcceptHeaderChars(Dialog(), Item(IDC_SENDINFO_TO), item_)) return;
    if (!AcceptHeaderChars(Dialog(), Item(IDC_SENDINFO_SUBJECT), item_)) return;
    BoxList& boxes = host_.Boxes();
    const LRESULT chosen = SendDlgItemMessageW(Dialog(), IDC_SENDINFO_ACCOUNT, CB_GETCURSEL, 0, 0);
    if (const MailBox* account = boxes.Box(static_cast<int>(chosen) + kFirstAccountIndex)) {
      item_.BoxName = account->Name ? *account->Name : std::wstring();
      if (account->MailAddress && !account->MailAddress->empty()) {
        std::wstring from;
        if (account->UserName && !account->UserName->empty()) from = *account->UserName + L" ";
        item_.From = from + L"<" + *account->MailAddress + L">";
      } else {
        item_.From.reset();
      }
    }
    item_.To = OneLine(ControlText(Item(IDC_SENDINFO_TO)));
    item_.Subject = OneLine(ControlText(Item(IDC_SENDINFO_SUBJECT)));
    item_.Cc = cc_;
    item_.Bcc = bcc_;
    item_.Attach = attach_;
    item_.ReplyTo = replyTo_;
    item_.Multipart = item_.Attach && !item_.Attach->empty() ? 1 : 0;
    if (item_.Mark == 1)
      item_.Mark = IsDlgButtonChecked(Dialog(), IDC_SENDINFO_QUOTE) == BST_CHECKED ? 1 : 0;
    host_.ItemChanged(item_);
    End(IDOK);
  }

 private:
  void PickRecipients() {
    SetFocus(Item(IDC_SENDINFO_SUBJECT));
    BoxList& boxes = host_.Boxes();
    if (!boxes.AddressList) boxes.AddressList = std::make_unique<MailBox>();
    std::wstring picked;
    if (AddressBookDialog(Dialog(), *boxes.AddressList, host_.ListFont(), &picked))
      SetDlgItemTextW(Dialog(), IDC_SENDINFO_TO, picked.c_str());
    else
      SetFocus(Item(IDC_SENDINFO_TO));
  }
  void FillAccounts() {
    BoxList& boxes = host_.Boxes();
    HWND combo = Item(IDC_SENDINFO_ACCOUNT);
    SendMessageW(combo, CB_SETEXTENDEDUI, TRUE, 0);
    for (int i = kFirstAccountIndex; i < boxes.Count(); ++i) {
      const MailBox& box = *boxes.Box(i);
      const std::wstring name =
          box.Name && !box.Name->empty() ? *box.Name : std::wstring(composer_msg::kUnnamedAccount);
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    int pick = kFirstAccountIndex;
    if (item_.BoxName) {
      const int named = FindAccount(boxes, item_.BoxName);
      if (named >= kFirstAccountIndex) pick = named;
    } else {
      const std::wstring& preferred = CurrentOptions().DefaultSendAccount;
      const int named = preferred.empty() ? -1 : FindAccount(boxes, std::wstring_view(preferred));
      if (named >= kFirstAccountIndex)
        pick = named;
      else if (boxes.Selected >= kFirstAccountIndex)
        pick = boxes.Selected;
    }
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(pick - kFirstAccountIndex), 0);
  }
  void MarkButton(int id, const wchar_t* caption, bool marked) {
    std::wstring text = caption;
    if (marked) text += L" *";
    SetDlgItemTextW(Dialog(), id, text.c_str());
  }
  void MarkButtons() {
    MarkButton(IDC_SENDINFO_CCBCC, L"Cc, Bcc", cc_.has_value() || bcc_.has_value());
    MarkButton(IDC_SENDINFO_ATTACH, L"添付ファイル", attach_ && !attach_->empty());
    MarkButton(IDC_SENDINFO_OTHER, L"その他", replyTo_.has_value());
  }

  ComposerHost& host_;
  MailItem& item_;
  OptText cc_, bcc_, attach_, replyTo_;
};

}  // namespace

bool SendInfoDialog(ComposerHost& host, HWND owner, MailItem& item) {
  SendInfo dialog(host, item);
  return dialog.RunModal(IDD_SEND_INFO, owner) == IDOK;
}

bool AttachmentsDialog(HWND owner, MailItem& item, const std::wstring& dropped, HFONT listFont) {
  AttachDialog dialog(item.Attach, dropped, listFont);
  return dialog.RunModal(IDD_ATTACHMENTS, owner) == IDOK;
}

bool CommandLineAttachmentsUsable(const std::wstring& list) {
  // The list is accepted or refused as a whole: one unusable entry, no entry at all or an eleventh
  // entry makes the result false.
  constexpr size_t kMaxEntries = 10;
  const std::vector<std::wstring> entries = SplitBars(list);
  if (entries.empty() || entries.size() > kMaxEntries) return false;
  for (const std::wstring& path : entries) {
    // The lower limit also guards the reads of path[0] to path[2] below.
    if (path.size() >= kMaxAttachPath || path.size() < 3) return false;
    const wchar_t drive = path[0];
    const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    // Only a drive letter with a rooted path passes: "C:\docs\a.txt" does, while "docs\a.txt",
    // "C:a.txt" and network paths do not.
    if (!letter || path[1] != L':' || path[2] != L'\\') return false;
    // FindFirstFileW expands wildcards, so "C:\*.txt" would count as existing because of some
    // other file.
    if (path.find_first_of(L"*?") != std::wstring::npos) return false;
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
  }
  return true;
}

}  // namespace velmo
