#pragma once
// The preview pane of the main window: a caption, the HTML and attachment buttons and the
// text of the focused message. It follows the focused row: every refresh compares what it
// shows with the focused item and rebuilds the text only when that changed.
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/box_change.h"
#include "core/box_list.h"
#include "ui/html_pane.h"
#include "ui/link_click.h"
#include "ui/text_feed.h"

namespace velmo {

struct Options;

inline constexpr int kPreviewTextId = 2201;
inline constexpr int kPreviewCaptionId = 2202;
inline constexpr int kPreviewHtmlButtonId = 42001;
inline constexpr int kPreviewSaveButtonId = 42011;
inline constexpr int kPreviewSaveAllButtonId = 42012;

// What the pane asks of the main window.
struct PreviewHost {
  virtual ~PreviewHost() = default;
  // The item of the focused row when it is also selected and still in the selected box.
  virtual MailItem* FocusedItem() = 0;
  // Whether a body may be asked for now (no fetch pending, no error box, session rules).
  virtual bool MayRequestBody(int box) = 0;
  // Asks for the body of a header-only item; false when it could not start.
  virtual bool RequestPreviewBody(int box, MailItem& item) = 0;
  // The HTML button without the in-window view: the message's HTML through the browser.
  virtual void OpenHtmlInBrowser(int box, MailItem& item) = 0;
  // The attachment buttons: save one or all attachments of the item (fetching it first).
  virtual void SaveAttachments(int box, MailItem& item, bool all) = 0;
  // Lay the work area out again (the attachment buttons came or went).
  virtual void Relayout() = 0;
  // The tree's new-mail marks changed.
  virtual void RefreshTree() = 0;
  // The main window is visible, not minimised, and owns the foreground.
  virtual bool IsWindowInFront() = 0;
  // Fetches a header-only item for the HTML view; the answer comes back with the generation.
  virtual bool FetchForHtmlView(int box, MailItem& item, std::uint32_t generation) = 0;
  // The web view's own folder (absolute, below 256 characters), empty when there is none.
  virtual std::wstring HtmlViewDataFolder() = 0;
};

// Where the pane's children go (the main window's layout computes it).
struct PanePlacement {
  bool shown = false;
  RECT caption{}, htmlButton{}, saveButton{}, saveAllButton{}, text{};
};

class PreviewPane : private BoxChangeHolder {
 public:
  PreviewPane(BoxList& boxes, Options& options, PreviewHost& host);
  PreviewPane(const PreviewPane&) = delete;
  PreviewPane& operator=(const PreviewPane&) = delete;
  ~PreviewPane();

  bool Create(HWND parent, HINSTANCE instance);
  // The pane shows nothing of an item that is about to be freed (folder switch, pruning).
  void ListenTo(BoxChanges& changes);
  void Place(const PanePlacement& layout);
  void SetBodyFont(HFONT font);
  void SetBackground(COLORREF colour);

  // The refresh's pane steps (the main window has applied the tree first).
  void Refresh();
  void OnHtmlButton();
  void OnSaveButton(bool all);
  // EN_LINK from the text control.
  bool OnNotify(NMHDR* header, LRESULT* result);
  void TearDown();

  // The message's HTML inside the pane (QHtmlMode 1); the generation is the view's id.
  void OpenHtmlView(int box, MailItem& item);
  void CloseHtmlView();
  bool HtmlViewOpen() const { return htmlActive_ || htmlPending_; }
  bool HtmlViewActive() const { return htmlActive_; }
  bool IsHtmlGenerationCurrent(std::uint32_t generation) const {
    return generation == htmlGeneration_;
  }
  // WM_HTML_PREVIEW_FAILED: true when it named the current view, which is then closed.
  bool OnHtmlPreviewFailed(std::uint32_t viewId);
  HWND HtmlWindow() const { return HtmlPaneWindow(htmlPane_); }
  // Replaces what a link click does (tests).
  void SetLinkActions(LinkClickActions actions) { linkActions_ = std::move(actions); }

  bool AttachmentButtonsShown() const { return attachmentsShown_; }
  HWND TextControl() const { return text_; }
  // A long text goes into the control in slices after the first screen.
  bool TextComplete() const { return feed_.Complete(); }
  // Select-all takes the whole text: what is still to come goes in first.
  void CompleteText() { feed_.FeedTo(std::wstring::npos); }
  HWND Caption() const { return caption_; }
  HWND HtmlButton() const { return htmlButton_; }
  const MailItem* ShownItem() const { return shownItem_; }
  bool WantsAnotherRefresh() { return std::exchange(again_, false); }

 private:
  void ShowEmpty();
  void ShowItem(MailItem& item, int box);
  void MaybeRequestBody(MailItem& item, int box);
  void MarkPreviewSeen(MailItem& item);
  void SetHtmlButton(bool enabled, const wchar_t* label);
  void ShowAttachmentButtons(bool shown, bool enabled);
  void CloseHtmlViewIfStale(const MailItem* focused, int box);
  void ShowTextCaption();

  BoxList& boxes_;
  Options& options_;
  PreviewHost& host_;
  HWND parent_ = nullptr;
  HWND text_ = nullptr, caption_ = nullptr, htmlButton_ = nullptr;
  HWND saveButton_ = nullptr, saveAllButton_ = nullptr;
  bool richEdit_ = false;
  HFONT boldFont_ = nullptr;
  bool attachmentsShown_ = false;
  bool tearingDown_ = false;
  TextFeed feed_;
  bool again_ = false;
  // What was asked for and what is shown.
  const MailItem* requestedItem_ = nullptr;
  BoxChanges* changes_ = nullptr;
  void OnBoxChange(const BoxChange& change) override;
  int requestedBox_ = -1;
  bool previewRequested_ = false;
  const MailItem* shownItem_ = nullptr;
  int shownBox_ = -1;
  std::wstring shownText_;
  std::wstring shownUidl_;
  bool hadShownUidl_ = false;
  int shownNo_ = 0;
  std::uint32_t shownHash_ = 0;
  bool textShown_ = false;
  LinkPress linkPress_;
  LinkClickActions linkActions_ = RealLinkClickActions();
  // The HTML view.
  HtmlPaneHandle htmlPane_;
  const MailItem* htmlItem_ = nullptr;
  int htmlBox_ = -1;
  bool htmlActive_ = false, htmlPending_ = false;
  int htmlRemote_ = 0, htmlLinks_ = 0, htmlConfirm_ = 0;
  std::uint32_t htmlGeneration_ = 0;
  bool htmlEnabled_ = false;
};

// The rich text control of the pane and the viewer; the plain edit control when Msftedit.dll
// cannot be loaded.
HWND CreateReadOnlyTextControl(HWND parent, int id, HINSTANCE instance, bool* richEdit);
// A new control in the place of one holding a long text (same id, font, colours, place and
// focus); the old one is retired. The old one when no new one can be made.
HWND ReplaceTextControl(HWND old, bool* richEdit);

}  // namespace velmo
