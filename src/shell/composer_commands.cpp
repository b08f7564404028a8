// The main window's side of the composer: new message (40031), reply (40028) and reply to
// all (40068), a send-box item opened from the list, the viewer's replies and mail links,
// and the command-line hand-over.
// clang-format off
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <memory>

#include "config/options.h"
#include "res/viewer_ids.h"
#include "shell/command_handlers.h"
#include "shell/composer_host.h"
#include "shell/engine_bridge.h"
#include "shell/fonts.h"
#include "shell/foreground.h"
#include "shell/main_panes.h"
#include "shell/main_window.h"
#include "shell/main_window_children.h"
#include "shell/menu_draw.h"
#include "shell/shell_messages.h"
#include "shell/shell_state.h"
#include "store/box_file.h"
#include "ui/composer_window.h"
#include "ui/mail_list.h"

namespace velmo {
namespace {

constexpr int kComposerToolbarId = 2001;

constexpr wchar_t kNoBodyYet[] =
    L"本文がまだ取得されていません。メールを開いて本文を取得してから実行してください。";

class WindowComposerHost : public ComposerHost {
 public:
  explicit WindowComposerHost(MainWindow& w) : w_(w) {}
  BoxList& Boxes() override { return w_.Boxes(); }
  HWND MainWindowHandle() override { return w_.Handle(); }
  bool TransferActive() override { return SessionRuns(w_.RunState()) || w_.RunState().CycleActive; }
  void ItemStored(MailItem& item, bool added) override {
    BoxList& boxes = w_.Boxes();
    MailList* list = w_.List();
    if (added && list && list->ShownBox() == kSendBoxIndex) {
      list->AppendListRows(kSendBoxIndex, boxes.SendBox().ItemCount() - 1);
      RefreshStatusCounts(w_);
    }
    if (CurrentOptions().SelectSendBox == 1 && boxes.Selected != kSendBoxIndex)
      w_.ShowBoxAt(kSendBoxIndex);
    if (!list || list->ShownBox() != kSendBoxIndex) return;
    const int row = list->FindRowOfItem(&item);
    if (row >= 0) list->SelectOnly(row, true);
  }
  void SaveSendBox() override { SaveBox(L"SendBox.dat", w_.Boxes().SendBox(), 2); }
  void ItemChanged(MailItem& item) override {
    MailList* list = w_.List();
    if (!list || list->ShownBox() != kSendBoxIndex) return;
    const int row = list->FindRowOfItem(&item);
    if (row >= 0) ListView_RedrawItems(list->Window(), row, row);
  }
  void ShowError(HWND owner, const std::wstring& text) override { w_.ShowError(text, owner); }
  void BringToFront(HWND window) override { velmo::BringToFront(window); }
  HFONT ListFont() override { return velmo::ListFont(); }
  HFONT BodyFont() override { return velmo::BodyFont(); }
  void PrepareMenus(HWND window) override {
    ApplyMenuFontToWindow(window);
    ApplyToolbarText(GetDlgItem(window, kComposerToolbarId), CurrentOptions().QToolbarText != 0);
  }
  void ChooseBodyFont(HWND) override { ChooseListOrBodyFont(w_.Handle(), false); }
  bool MenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                   LRESULT& result) override {
    return velmo::MenuMessage(window, message, wParam, lParam, result);
  }
  MainWindow& Window() const { return w_; }

 private:
  MainWindow& w_;
};

// One host per main window; the composers keep a pointer to it.
WindowComposerHost& HostFor(MainWindow& w) {
  // Built on first use and replaced when a different main window asks. Replacing destroys the old
  // host, so no composer may still point to it by then.
  static std::unique_ptr<WindowComposerHost> host;
  if (!host || &host->Window() != &w) host = std::make_unique<WindowComposerHost>(w);
  return *host;
}

}  // namespace

void ComposeNewMessage(MainWindow& w, const CommandCall&) {
  HWND main = w.Handle();
  const bool hidden = !IsWindowVisible(main) || IsIconic(main);
  if (hidden && CurrentOptions().ShowPass == 1 && ProgramPasswordStored() &&
      !AskWindowPassword(w.Handle()))
    return;
  OpenComposer(HostFor(w), main, w.Boxes().Selected, nullptr, kComposeNew, false);
}

namespace {

// Shared by both reply commands. Nothing happens without a focused item, and a header-only item is
// refused before any composer opens, as there is no text to quote.
void ReplyToFocused(MainWindow& w, bool all) {
  MailItem* item = FocusedListItem(w);
  if (!item) return;
  if (item->ImapHeadersOnly) {
    w.ShowError(kNoBodyYet);
    return;
  }
  if (w.Boxes().Selected == kSendBoxIndex) {
    // The send box's 40028 edits the item's sending information; replying to an outgoing
    // message is not offered.
    if (!all) SendInfoDialog(HostFor(w), w.Handle(), *item);
    return;
  }
  OpenComposer(HostFor(w), w.Handle(), w.Boxes().Selected, item, kComposeReply, all);
}

}  // namespace

void ReplyToFocusedItem(MainWindow& w, const CommandCall&) { ReplyToFocused(w, false); }
void ReplyAllToFocusedItem(MainWindow& w, const CommandCall&) { ReplyToFocused(w, true); }

// Replies to the item the viewer shows, so box and item come from the caller and not from the
// list's focus. Returns false when no composer was opened.
bool ReplyFromViewer(MainWindow& w, int box, MailItem& item, bool all, const std::wstring& target) {
  return OpenComposer(HostFor(w), w.Handle(), box, &item, kComposeReply, all, target) !=
         kComposerNotOpened;
}

bool ComposeToAddress(MainWindow& w, int box, const std::wstring& text) {
  // Mail text never names the sending account or files to attach.
  return ComposeFromText(HostFor(w), w.Handle(), text, box, false) != kComposerNotOpened;
}

// Opens the item for editing, not as a reply, and always as a send-box item whatever box is
// selected.
void OpenItemInComposer(MainWindow& w, MailItem* item) {
  OpenComposer(HostFor(w), w.Handle(), kSendBoxIndex, item, kComposeEdit, false);
}

// The last argument is true here, unlike in ComposeToAddress, because this text comes from the
// command line and not from a mail.
void OpenComposerFromCommandLine(MainWindow& w, const std::wstring& text) {
  ComposeFromText(HostFor(w), w.Handle(), text, w.Boxes().Selected, true);
}

// Uses the selected box like the command-line form, but passes false, so the text is held to the
// same limits as mail text.
void OpenComposerToRecipients(MainWindow& w, const std::wstring& text) {
  ComposeFromText(HostFor(w), w.Handle(), text, w.Boxes().Selected, false);
}

}  // namespace velmo
