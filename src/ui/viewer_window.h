#pragma once
// The message viewer: one top-level window that shows one received message of the selected
// box. The box owns the message; every command first checks that it is still there.
#include <windows.h>

#include <functional>
#include <string>

#include "core/box_change.h"
#include "core/box_list.h"
#include "core/mail_item.h"
#include "mime/mime_decode.h"
#include "ui/attachment_ui.h"
#include "ui/link_click.h"
#include "ui/mail_list.h"
#include "ui/text_feed.h"

namespace velmo {

struct Options;

inline constexpr wchar_t kViewerClassName[] = L"VelmoCustomViewWndClass";
// The viewer's messages (the main window's table names them WM_VIEW_SHOW_ITEM, …).
inline constexpr UINT kViewerShowItemMessage = WM_APP + 101;
inline constexpr UINT kViewerCloseForExitMessage = WM_APP + 7;
inline constexpr UINT kViewerNewMailSeenMessage = WM_APP + 8;
inline constexpr UINT kViewerMarksChangedMessage = WM_APP + 11;
inline constexpr UINT kViewerItemUpdatedMessage = WM_APP + 12;
inline constexpr UINT kViewerFetchDoneBrowserMessage = WM_APP + 30;
inline constexpr UINT kViewerPreviewRefreshMessage = WM_APP + 31;

inline constexpr int kViewerToolbarId = 2001;
inline constexpr int kViewerHeaderId = 2002;
inline constexpr int kViewerBodyId = 2003;

// What the viewer asks of the main window.
struct ViewerHost {
  virtual ~ViewerHost() = default;
  // The main list, showing the rows of the selected box.
  virtual MailList* List() = 0;
  virtual HWND MainWindow() = 0;
  // An item was opened or its marks changed: status counts, the focused row, the commands.
  virtual void ItemStateChanged() = 0;
  // An execute session runs for the box (the mark commands wait).
  virtual bool SessionRunsFor(int box) = 0;
  // Shows another box in the main window (the list is filled for it).
  virtual void ShowBox(int index) = 0;
  // Starts the download of a header-only item's body; the main window opens the viewer (or
  // the browser page, with forBrowser) when it arrives. False when it could not start.
  virtual bool FetchBody(int box, MailItem& item, bool forBrowser) = 0;
  // Opens the composer with a reply (to the given addresses when target is not empty);
  // true when it opened.
  virtual bool Reply(int box, MailItem& item, bool all, const std::wstring& target) = 0;
  // Opens the composer addressed to a mail address of the text; true when it opened.
  virtual bool ComposeTo(int box, const std::wstring& address) = 0;
  // Lets the user choose the body font; true when it changed (the main window has it).
  virtual bool ChooseBodyFont() = 0;
  virtual HFONT ListFont() = 0;
  virtual HFONT BodyFont() = 0;
  // The attachment dialogs, and through them the storage layer's file dialogs.
  virtual AttachmentPrompts& Prompts() = 0;
};

// The search dialog's fields.
struct ViewerSearchRequest {
  std::wstring text;
  bool matchCase = false;
  bool allMessages = false;
  bool subjects = false;
};
// Shows the search dialog; false on Cancel.
using ViewerSearchPrompt = std::function<bool(HWND owner, ViewerSearchRequest& request)>;

class ViewerWindow : private BoxChangeHolder {
 public:
  ViewerWindow(BoxList& boxes, Options& options, ViewerHost& host);
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;
  ~ViewerWindow();

  // Registers the window class unless the program did it already.
  static bool RegisterViewerClass(HINSTANCE instance);

  // The main window's entry: fetch first, external viewer, or the viewer window. shiftHeld
  // is the state of the Shift key at the user's gesture.
  void OpenMessage(MailItem& item, bool forceInternal, bool shiftHeld);
  // The viewer window with the item (created when there is none).
  bool Show(MailItem& item);
  // "HTML形式で開く" for an item of a box: the sandboxed page in the browser.
  void OpenHtmlInBrowser(int box, MailItem& item);

  HWND Window() const { return window_; }
  HWND Body() const { return body_; }
  HWND Header() const { return header_; }
  MailItem* ShownItem() const { return item_; }
  int ViewerBox() const { return viewerBox_; }
  const std::wstring& ShownText() const { return text_; }
  // A long text goes into the body in slices after the first screen.
  bool TextComplete() const { return feed_.Complete(); }
  const std::wstring& SearchText() const { return search_.text; }

  // Runs a command as the menu would.
  void ExecuteCommand(int id);
  // While its window is open the viewer follows the road: it closes before its item is freed.
  void ListenTo(BoxChanges& changes) { changes_ = &changes; }

  // Tests answer message boxes, the search dialog, the file dialog and the Esc key.
  void SetAsk(AskFunction ask) { ask_ = std::move(ask); }
  void SetSearchPrompt(ViewerSearchPrompt prompt) { prompt_ = std::move(prompt); }
  void SetEscapeCheck(std::function<bool()> check) { escape_ = std::move(check); }
  void SetSavePathPrompt(std::function<bool(HWND, std::wstring&)> prompt) {
    savePath_ = std::move(prompt);
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK BodyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR data);
  LRESULT Route(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT RouteBody(HWND body, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

  bool Create(MailItem& item);
  bool CreateBody();
  bool RecreateBody();
  void CreateToolbar();
  void Layout();
  void Close();
  void RememberRectangle();
  void OnBoxChange(const BoxChange& change) override;

  // Display of the item (also after every move).
  void Display(MailItem& item, bool raw);
  void RefreshHeader();
  void RefreshMarkState();
  void BuildDynamicMenu();
  void MarkOpened(MailItem& item);

  bool StillInBox() const;
  bool CheckInBox();
  int ShownRow() const;
  bool MoveToRow(int row);

  void OnCommand(int id);
  void OnPrevious();
  void OnNext();
  bool OnNextUnread();
  bool NeedsBodyFirst(int box, const MailItem& item) const;
  bool FetchFirst(int box, MailItem& item);
  void OnMark(int mark);
  void OnReply(bool all);
  void OnAddressInfo();
  void OnSaveAsText();
  void OnExternalViewer();
  void OnSearch(bool again);
  bool RunSearch();
  void OnToggleWordWrap();
  void OnChooseFont();
  void OnToggleDate();
  void OnDeleteAttachments();
  void OnOpenAttachment(int index);
  void OnItemUpdated(LPARAM item);
  void OnFetchDoneBrowser(WPARAM box, LPARAM item);
  void OnInitMenuPopup(HMENU menu, int index);
  void OnTooltip(NMHDR* header);
  bool OnLink(NMHDR* header, LRESULT* result);
  void OpenLinkText(const std::wstring& text);
  void OpenWordAtSelection();
  void PageDownOrNextUnread();

  bool WriteViewerText(const MailItem& item, const std::wstring& path,
                       std::wstring_view headerTemplate);
  // The external viewer with its temporary file; false (the user told) on failure.
  bool OpenExternally(const MailItem& item, HWND owner);
  int Ask(const std::wstring& text, const std::wstring& caption, UINT type);
  bool EscapeHeld();
  bool SendBoxShown() const { return boxes_.Selected == kSendBoxIndex; }

  BoxList& boxes_;
  Options& options_;
  ViewerHost& host_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr, toolbar_ = nullptr, header_ = nullptr, body_ = nullptr;
  HIMAGELIST toolbarImages_ = nullptr;
  HFONT headerFont_ = nullptr, bodyFont_ = nullptr;
  bool richEdit_ = false;
  MailItem* item_ = nullptr;
  BoxChanges* changes_ = nullptr;
  int viewerBox_ = -1;
  bool sourceView_ = false;
  DisplayText parts_;
  std::wstring text_;
  TextFeed feed_;
  ViewerSearchRequest search_;
  bool ignoreClose_ = false;
  bool closing_ = false;
  AskFunction ask_;
  // Rich-text link clicks: the press between button down and up.
  LinkPress linkPress_;
  LinkClickActions linkActions_ = RealLinkClickActions();
  ViewerSearchPrompt prompt_;
  std::function<bool()> escape_;
  std::function<bool(HWND, std::wstring&)> savePath_;
};

// The search dialog (resource 174).
bool RunViewerSearchDialog(HWND owner, ViewerSearchRequest& request, HFONT listFont);

}  // namespace velmo
