#include "ui/preview_pane.h"

#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "config/options.h"
#include "mime/mime_decode.h"
#include "store/attachment_save.h"
#include "ui/preview_text.h"

namespace velmo {
namespace {

constexpr size_t kLongTextChars = 65536;
constexpr wchar_t kCaptionPlain[] = L"本文プレビュー";
constexpr wchar_t kCaptionHtml[] = L"本文プレビュー  ・ HTMLでも読めます";
constexpr wchar_t kCaptionHtmlView[] = L"本文プレビュー (HTML)";
constexpr wchar_t kHtmlLabel[] = L"HTMLで表示";
constexpr wchar_t kTextLabel[] = L"テキスト表示";
constexpr wchar_t kHtmlViewFailed[] =
    L"内部HTML表示を開けません。WebView2Loader.dllとWebView2 Runtimeを確認してください。"
    L"オプションでブラウザー表示も選べます。";

bool IsImapAccount(const BoxList& boxes, int box) {
  const MailBox* b = boxes.Box(box);
  return b && box >= kFirstAccountIndex && b->ReceiveProtocol == 1;
}

bool HasUsablePassword(const MailBox& box) {
  return box.GoogleOAuth || (box.Pass && !box.Pass->empty()) ||
         (box.TmpPass && !box.TmpPass->empty());
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
           HINSTANCE instance) {
  // Created hidden and without size; Place gives the position and shows it. For a child window the
  // menu argument carries the control id.
  return CreateWindowExW(0, cls, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void Move(HWND window, const RECT& r, bool shown) {
  if (!window) return;
  // Moved windows paint themselves whole: bits copied from their old place leave stale
  // pictures where panes swap places (tree off, preview right).
  SetWindowPos(
      window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
      SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

}  // namespace

HWND CreateReadOnlyTextControl(HWND parent, int id, HINSTANCE instance, bool* richEdit) {
  // Loaded once and kept, since the window class lives in the DLL. The full system path avoids the
  // DLL search order, and the 16 spare characters hold the 13 of the file name with its backslash
  // and the NUL.
  static HMODULE msftedit = [] {
    wchar_t path[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 16) return static_cast<HMODULE>(nullptr);
    return LoadLibraryW((std::wstring(path) + L"\\Msftedit.dll").c_str());
  }();
  const DWORD style =
      WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
  HWND control = nullptr;
  if (msftedit) {
    control = CreateWindowExW(0, L"RICHEDIT50W", L"", style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  }
  *richEdit = control != nullptr;
  if (!control) {
    control = CreateWindowExW(0, L"EDIT", L"", style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  }
  if (!control) return nullptr;
  // The rich control takes the limit from lParam. The plain one reads wParam, where 0 selects its
  // own maximum.
  SendMessageW(control, *richEdit ? EM_EXLIMITTEXT : EM_SETLIMITTEXT, 0, 0x7FFFFFFE);
  HDC screen = GetDC(nullptr);
  const int margin = MulDiv(8, GetDeviceCaps(screen, LOGPIXELSX), 96);
  ReleaseDC(nullptr, screen);
  SendMessageW(control, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
  if (*richEdit) {
    // Plain text mode can be set only while the control is empty.
    SendMessageW(control, EM_SETTEXTMODE, TM_PLAINTEXT, 0);
    // Only web links are detected; a system without scheme lists takes the plain switch.
    if (SendMessageW(control, EM_AUTOURLDETECT, AURL_ENABLEURL,
                     reinterpret_cast<LPARAM>(L"http:https:")) != 0) {
      SendMessageW(control, EM_AUTOURLDETECT, TRUE, 0);
    }
    // Without ENM_LINK no EN_LINK would reach OnNotify; the other event bits are kept.
    SendMessageW(control, EM_SETEVENTMASK, 0,
                 SendMessageW(control, EM_GETEVENTMASK, 0, 0) | ENM_LINK);
    SendMessageW(control, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
  }
  return control;
}

HWND ReplaceTextControl(HWND old, bool* richEdit) {
  HWND parent = GetParent(old);
  const int id = GetDlgCtrlID(old);
  HWND control = CreateReadOnlyTextControl(
      parent, id, reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(old, GWLP_HINSTANCE)), richEdit);
  if (!control) return old;
  SetWindowLongPtrW(old, GWLP_ID, 0);
  if (*richEdit) {
    // The font and colours the main window gave the old one; it is going, so asking for its
    // background by setting one is fine.
    const LRESULT background = SendMessageW(old, EM_SETBKGNDCOLOR, 0, 0);
    SendMessageW(control, EM_SETBKGNDCOLOR, 0, background);
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_ALL2;
    SendMessageW(old, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    SendMessageW(control, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  } else if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(old, WM_GETFONT, 0, 0))) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  RECT r{};
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  const bool visible = (GetWindowLongPtrW(old, GWL_STYLE) & WS_VISIBLE) != 0;
  SetWindowPos(control, old, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : 0));
  if (GetFocus() == old) SetFocus(control);
  RetireTextControl(old);
  return control;
}

PreviewPane::PreviewPane(BoxList& boxes, Options& options, PreviewHost& host)
    : boxes_(boxes), options_(options), host_(host) {}

PreviewPane::~PreviewPane() {
  if (changes_) changes_->Unsubscribe(*this);
  HtmlPaneDestroy(htmlPane_);
  if (boldFont_) DeleteObject(boldFont_);
}

void PreviewPane::ListenTo(BoxChanges& changes) {
  if (changes_) changes_->Unsubscribe(*this);
  changes_ = &changes;
  changes.Subscribe(*this);
}

void PreviewPane::OnBoxChange(const BoxChange& change) {
  if (change.Kind != BoxChangeKind::kRemoving) return;
  // Compared only, never followed: the pointers may name items of any box.
  auto goes = [&](const MailItem* item) {
    if (!item || !change.Removes(change.Box, item)) return false;
    return !(change.All || change.BoxGoes) || ContainsItem(*change.Box, item);
  };
  if (goes(requestedItem_)) requestedItem_ = nullptr;
  if (goes(htmlItem_) && !tearingDown_) CloseHtmlView();
  if (goes(shownItem_) && !tearingDown_) ShowEmpty();
}

bool PreviewPane::Create(HWND parent, HINSTANCE instance) {
  parent_ = parent;
  text_ = CreateReadOnlyTextControl(parent, kPreviewTextId, instance, &richEdit_);
  caption_ =
      Child(parent, L"STATIC", kCaptionPlain, SS_LEFTNOWORDWRAP, kPreviewCaptionId, instance);
  htmlButton_ = Child(parent, L"BUTTON", kHtmlLabel, WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON,
                      kPreviewHtmlButtonId, instance);
  saveButton_ = Child(parent, L"BUTTON", L"添付を保存", WS_TABSTOP | BS_PUSHBUTTON,
                      kPreviewSaveButtonId, instance);
  saveAllButton_ = Child(parent, L"BUTTON", L"すべて保存", WS_TABSTOP | BS_PUSHBUTTON,
                         kPreviewSaveAllButtonId, instance);
  if (!text_ || !caption_ || !htmlButton_ || !saveButton_ || !saveAllButton_) return false;
  HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW bold{};
  GetObjectW(gui, sizeof(bold), &bold);
  bold.lfWeight = FW_BOLD;
  boldFont_ = CreateFontIndirectW(&bold);
  for (HWND w : {caption_, htmlButton_, saveButton_, saveAllButton_}) {
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(gui), FALSE);
  }
  feed_.Start(text_, kPreviewEmptyText, true);
  return true;
}

void PreviewPane::Place(const PanePlacement& layout) {
  const bool shown = layout.shown;
  Move(text_, layout.text, shown && !htmlActive_);
  if (HWND html = HtmlWindow()) Move(html, layout.text, shown && htmlActive_);
  Move(caption_, layout.caption, shown);
  Move(htmlButton_, layout.htmlButton, shown);
  Move(saveButton_, layout.saveButton, shown && attachmentsShown_);
  Move(saveAllButton_, layout.saveAllButton, shown && attachmentsShown_);
}

void PreviewPane::SetBodyFont(HFONT font) {
  if (text_ && font) SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void PreviewPane::SetBackground(COLORREF colour) {
  if (text_ && richEdit_) SendMessageW(text_, EM_SETBKGNDCOLOR, 0, colour);
}

void PreviewPane::SetHtmlButton(bool enabled, const wchar_t* label) {
  EnableWindow(htmlButton_, enabled);
  SetWindowTextW(htmlButton_, label);
  SendMessageW(htmlButton_, BM_SETSTYLE, enabled ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  HFONT font =
      enabled && boldFont_ ? boldFont_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(htmlButton_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void PreviewPane::ShowAttachmentButtons(bool shown, bool enabled) {
  const bool changed = shown != attachmentsShown_;
  // Stored before Relayout, because Place reads it to decide on the buttons. An unchanged state
  // causes no new layout.
  attachmentsShown_ = shown;
  EnableWindow(saveButton_, enabled);
  EnableWindow(saveAllButton_, enabled);
  if (changed) host_.Relayout();
}

void PreviewPane::ShowEmpty() {
  if (shownItem_ || shownText_ != kPreviewEmptyText) {
    if (feed_.Shown() > kLongTextChars) {
      feed_.Stop();
      text_ = ReplaceTextControl(text_, &richEdit_);
    }
    if (feed_.Start(text_, kPreviewEmptyText, true)) shownText_ = kPreviewEmptyText;
  }
  shownItem_ = nullptr;
  shownBox_ = -1;
  shownUidl_.clear();
  hadShownUidl_ = false;
  requestedItem_ = nullptr;
  requestedBox_ = -1;
  shownHash_ = 0;
  textShown_ = false;
  ShowAttachmentButtons(false, false);
  SetHtmlButton(false, kHtmlLabel);
  htmlEnabled_ = false;
  SetWindowTextW(caption_, kCaptionPlain);
}

void PreviewPane::Refresh() {
  if (tearingDown_ || !text_) return;
  if (!options_.QPreview) {
    CloseHtmlView();
    return;
  }
  MailItem* focused = host_.FocusedItem();
  const int box = boxes_.Selected;
  CloseHtmlViewIfStale(focused, box);
  if (!focused) {
    ShowEmpty();
    return;
  }
  if (focused != requestedItem_ || box != requestedBox_) {
    requestedItem_ = focused;
    requestedBox_ = box;
    previewRequested_ = false;
  }
  MaybeRequestBody(*focused, box);
  const int headerMask = options_.QHeaderMask;
  const std::uint32_t hash = PreviewContentHash(
      *focused, false, EffectiveLargePreviewKB(options_.LargePreviewKB), headerMask);
  if (focused == shownItem_ && box == shownBox_ && hash == shownHash_ && !shownText_.empty()) {
    MarkPreviewSeen(*focused);
    return;
  }
  ShowItem(*focused, box);
}

void PreviewPane::MaybeRequestBody(MailItem& item, int box) {
  if (item.ImapHeadersOnly != 1 || IsLargeImapItem(item) || !IsImapAccount(boxes_, box) ||
      previewRequested_) {
    return;
  }
  // A refused request leaves previewRequested_ false, so a later Refresh tries again, and again_
  // records that.
  if (!host_.MayRequestBody(box)) {
    again_ = true;
    return;
  }
  if (!HasUsablePassword(*boxes_.Box(box))) return;
  if (host_.RequestPreviewBody(box, item)) {
    previewRequested_ = true;
  } else {
    again_ = true;
  }
}

void PreviewPane::ShowItem(MailItem& item, int box) {
  const bool sendBox = box == kSendBoxIndex;
  PreviewBody body;
  if (item.Body) body = PreviewBodyOf(item, sendBox);
  if (sendBox) body.hasHtml = body.hasAttachments = false;
  const bool buttonsShown = !sendBox && body.hasAttachments;
  ShowAttachmentButtons(buttonsShown,
                        buttonsShown && (item.Download == 1 || box >= kFirstAccountIndex));
  const bool htmlEnabled = !sendBox && body.hasHtml;
  htmlEnabled_ = htmlEnabled;
  SetHtmlButton(htmlEnabled, HtmlViewOpen() ? kTextLabel : kHtmlLabel);
  if (!htmlActive_) SetWindowTextW(caption_, htmlEnabled ? kCaptionHtml : kCaptionPlain);

  PreviewTextInput input;
  input.item = &item;
  input.headerMask = options_.QHeaderMask;
  input.sendBox = sendBox;
  input.hasHtml = body.hasHtml;
  input.largePreviewKB = options_.LargePreviewKB;
  input.body = std::move(body.text);
  const std::wstring text = BuildPreviewText(input);
  const std::wstring uidl = item.Uidl ? *item.Uidl : std::wstring();
  if (&item == shownItem_ && box == shownBox_ && text == shownText_) {
    shownHash_ = PreviewContentHash(item, false, EffectiveLargePreviewKB(options_.LargePreviewKB),
                                    options_.QHeaderMask);
    MarkPreviewSeen(item);
    return;
  }
  const bool keep = box == shownBox_ &&
                    ((item.Uidl && hadShownUidl_ && uidl == shownUidl_) ||
                     (!hadShownUidl_ && !item.Uidl && &item == shownItem_ && item.No == shownNo_));
  // A long text goes in after the first screen, a slice at a time; a control holding one is
  // replaced rather than emptied.
  if (feed_.Shown() > kLongTextChars) {
    const TextPlace place = TextPlaceOf(text_);
    feed_.Stop();
    text_ = ReplaceTextControl(text_, &richEdit_);
    if (!feed_.Start(text_, text, keep ? &place : nullptr)) return;
  } else if (!feed_.Start(text_, text, !keep)) {
    return;
  }
  shownItem_ = &item;
  shownBox_ = box;
  shownText_ = text;
  shownUidl_ = uidl;
  hadShownUidl_ = item.Uidl.has_value();
  shownNo_ = item.No;
  shownHash_ = PreviewContentHash(item, false, EffectiveLargePreviewKB(options_.LargePreviewKB),
                                  options_.QHeaderMask);
  textShown_ = !input.body.empty() && item.ImapHeadersOnly != 1;
  MarkPreviewSeen(item);
}

void PreviewPane::MarkPreviewSeen(MailItem& item) {
  if (!textShown_ || !(item.New || item.ImapNew) || item.PreviewSeen || item.ImapHeadersOnly == 1 ||
      !options_.QPreview || boxes_.Selected < kFirstAccountIndex || host_.FocusedItem() != &item ||
      !host_.IsWindowInFront() ||
      !(IsWindowVisible(text_) || (htmlActive_ && IsWindowVisible(HtmlWindow())))) {
    return;
  }
  item.PreviewSeen = 1;
  host_.RefreshTree();
}

void PreviewPane::OnHtmlButton() {
  MailItem* item = host_.FocusedItem();
  if (HtmlViewOpen()) {
    CloseHtmlView();
    return;
  }
  if (!item || boxes_.Selected == kSendBoxIndex) return;
  if (options_.QHtmlMode == 1) {
    OpenHtmlView(boxes_.Selected, *item);
  } else {
    host_.OpenHtmlInBrowser(boxes_.Selected, *item);
  }
}

void PreviewPane::CloseHtmlViewIfStale(const MailItem* focused, int box) {
  if (!HtmlViewOpen()) return;
  const bool settingsChanged = htmlActive_ && (htmlRemote_ != options_.QHtmlRemoteImages ||
                                               htmlLinks_ != options_.QHtmlPaneLinks ||
                                               htmlConfirm_ != options_.QHtmlConfirmLinks);
  if (htmlItem_ != focused || htmlBox_ != box || options_.QHtmlMode != 1 || settingsChanged) {
    CloseHtmlView();
  }
}

void PreviewPane::OpenHtmlView(int box, MailItem& item) {
  if (tearingDown_ || !options_.QPreview || options_.QHtmlMode != 1 ||
      host_.FocusedItem() != &item || box != boxes_.Selected) {
    return;
  }
  const std::uint32_t generation = ++htmlGeneration_;
  htmlItem_ = &item;
  htmlBox_ = box;
  if (!item.Body || item.ImapHeadersOnly == 1) {
    if (!host_.FetchForHtmlView(box, item, generation)) {
      CloseHtmlView();
      return;
    }
    htmlPending_ = true;
    SetWindowTextW(htmlButton_, kTextLabel);
    return;
  }
  htmlPending_ = false;
  const DisplayText shown = GetItemDisplayText(item, false);
  const int part = FindHtmlPart(shown.parts);
  if (part < 0) {
    CloseHtmlView();
    return;
  }
  const std::string html = GetPartHtmlUtf8(*item.Body, shown.parts[static_cast<size_t>(part)]);
  bool ok = false;
  if (!htmlPane_) {
    const std::wstring folder = host_.HtmlViewDataFolder();
    if (!folder.empty()) htmlPane_ = HtmlPaneCreate(parent_, folder);
  }
  if (htmlPane_) {
    RECT r{};
    GetWindowRect(text_, &r);
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(HtmlWindow(), HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE);
    ok = HtmlPaneShow(htmlPane_, html, options_.QHtmlRemoteImages != 0,
                      options_.QHtmlPaneLinks != 0, options_.QHtmlConfirmLinks != 0, generation);
  }
  if (generation != htmlGeneration_ || htmlItem_ != &item || htmlBox_ != box ||
      host_.FocusedItem() != &item) {
    HtmlPaneHide(htmlPane_);
    return;
  }
  if (!ok) {
    CloseHtmlView();
    MessageBoxW(parent_, kHtmlViewFailed, L"Velmo Plus", MB_OK | MB_ICONINFORMATION);
    return;
  }
  htmlRemote_ = options_.QHtmlRemoteImages;
  htmlLinks_ = options_.QHtmlPaneLinks;
  htmlConfirm_ = options_.QHtmlConfirmLinks;
  htmlActive_ = true;
  ShowWindow(text_, SW_HIDE);
  SetWindowTextW(caption_, kCaptionHtmlView);
  SetWindowTextW(htmlButton_, kTextLabel);
  MarkPreviewSeen(item);
}

void PreviewPane::CloseHtmlView() {
  ++htmlGeneration_;
  const bool wasOpen = HtmlViewOpen();
  htmlItem_ = nullptr;
  htmlBox_ = -1;
  htmlActive_ = htmlPending_ = false;
  HtmlPaneHide(htmlPane_);
  if (!wasOpen || tearingDown_) return;
  if (options_.QPreview) ShowWindow(text_, SW_SHOWNA);
  ShowTextCaption();
}

void PreviewPane::ShowTextCaption() {
  SetWindowTextW(caption_, htmlEnabled_ ? kCaptionHtml : kCaptionPlain);
  SetWindowTextW(htmlButton_, kHtmlLabel);
}

bool PreviewPane::OnHtmlPreviewFailed(std::uint32_t viewId) {
  if (viewId != htmlGeneration_ || !HtmlViewOpen()) return false;
  CloseHtmlView();
  return true;
}

void PreviewPane::OnSaveButton(bool all) {
  MailItem* item = host_.FocusedItem();
  if (!item || boxes_.Selected == kSendBoxIndex) return;
  host_.SaveAttachments(boxes_.Selected, *item, all);
}

bool PreviewPane::OnNotify(NMHDR* header, LRESULT* result) {
  if (!header || header->hwndFrom != text_ || header->code != EN_LINK) return false;
  *result = 0;
  LinkClicked(parent_, *reinterpret_cast<const ENLINK*>(header), linkPress_,
              options_.QHtmlConfirmLinks != 0, linkActions_);
  return true;
}

void PreviewPane::TearDown() {
  CloseHtmlView();
  tearingDown_ = true;
  HtmlPaneDestroy(htmlPane_);
  ShowAttachmentButtons(false, false);
  shownItem_ = nullptr;
  requestedItem_ = nullptr;
  shownText_.clear();
  if (htmlButton_) {
    SendMessageW(htmlButton_, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  }
}

}  // namespace velmo
