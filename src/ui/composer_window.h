#pragma once
// The composer: one top-level window per outgoing message, plus the send-information,
// other-headers and attachments dialogs it opens. The shell passes a ComposerHost for
// what lies above this library (the box list, the main window, the list of the send box).
#include <windows.h>

#include <string>

#include "base/window_messages.h"
#include "core/box_change.h"
#include "core/box_list.h"

namespace velmo {

class ComposerHost {
 public:
  virtual ~ComposerHost() = default;
  virtual BoxList& Boxes() = 0;
  // The window that receives WM_SEND_NOW; null in tests.
  virtual HWND MainWindowHandle() = 0;
  // A session runs or a cycle is active: "直ちに送信" is refused.
  virtual bool TransferActive() = 0;
  // The item was just appended to the send box (added) or stored again: the list of the
  // send box shows it (row added, selected, counts refreshed) when the send box is shown.
  virtual void ItemStored(MailItem& item, bool added) = 0;
  // After a store: AutoSave writes the send box file.
  virtual void SaveSendBox() = 0;
  // The item's recipients or attachments changed: its row in a shown send box follows.
  virtual void ItemChanged(MailItem& item) = 0;
  virtual void ShowError(HWND owner, const std::wstring& text) = 0;
  virtual void BringToFront(HWND window) = 0;
  // Fonts of the summary (list font) and the body; null for the default.
  virtual HFONT ListFont() = 0;
  virtual HFONT BodyFont() = 0;
  // A new composer's menu bar and toolbar follow the menu font and the toolbar captions.
  virtual void PrepareMenus(HWND window) = 0;
  // "フォント" of the composer: the body font chosen and applied to every window (the
  // composer's own body receives it as WM_SETFONT).
  virtual void ChooseBodyFont(HWND composer) = 0;
  // Owner-drawn menu messages, offered first; true when handled.
  virtual bool MenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                           LRESULT& result) = 0;
};

// Registered by the program's start-up; the composer brings its own window procedure.
inline constexpr wchar_t kComposerWindowClass[] = L"VelmoCustomEditWndClass";

enum ComposerKind { kComposeEdit = 0, kComposeNew = 1, kComposeReply = 2 };
enum ComposerResult { kComposerNotOpened = 0, kComposerShown = 1, kComposerHidden = 2 };

// Opens a composer. Edit: `item` is in the send box; new: `item` (may be null) is a template
// whose fields are copied; reply: `item` is the message replied to, and a non-empty
// `replyTarget` (addresses picked in the viewer's address information) replaces its To.
int OpenComposer(ComposerHost& host, HWND owner, int boxIndex, MailItem* item, int kind,
                 bool replyAll, const std::wstring& replyTarget = std::wstring());

// A new message from a mailto: URL or a recipient list; extras ("mailbox", "attach") only
// for the program's command line.
int ComposeFromText(ComposerHost& host, HWND owner, const std::wstring& text, int boxIndex,
                    bool allowExtras);

// Dialog 123 on the item; true on OK.
bool SendInfoDialog(ComposerHost& host, HWND owner, MailItem& item);
// Dialog 171 on the item's attachment list; `dropped` ("|"-joined) are added entries; the
// dialog takes the list font when one is given.
bool AttachmentsDialog(HWND owner, MailItem& item, const std::wstring& dropped = L"",
                       HFONT listFont = nullptr);

// The command-line attachment list passes: at most 10 absolute, existing paths.
bool CommandLineAttachmentsUsable(const std::wstring& list);

// Told of every change to the boxes (by the main window, which hears them all): a composer
// whose send-box item is about to be freed takes it out of the box and keeps editing it as a
// message not stored yet.
void ComposersFollowBoxChange(const BoxChange& change, MailBox& sendBox);

// Test access: the item a composer window edits, and its body control.
MailItem* ComposerItem(HWND composer);
HWND ComposerBody(HWND composer);

}  // namespace velmo
