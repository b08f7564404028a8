#pragma once
// The main window's work area: the account and folder tree, the splitters and the preview
// pane beside the mail list, laid out by the layout arithmetic and refreshed by timer 41.
#include <windows.h>

#include <memory>

#include "shell/layout.h"
#include "ui/folder_tree.h"
#include "ui/preview_pane.h"
#include "ui/splitter.h"

namespace velmo {

class MainWindow;

// The captions of a toolbar's buttons on or off (main window, viewer and composer).
void ApplyToolbarText(HWND toolbar, bool withText);
// A viewer or composer window's toolbar takes the captions as the option says.
void ApplyCaptionsToCompanion(HWND window);
// After a font change: the captions (when shown) are laid out again in the new size.
void ReapplyToolbarCaptions(MainWindow& w);

class MainPanes : private FolderTreeHost, private PreviewHost {
 public:
  explicit MainPanes(MainWindow& window);
  MainPanes(const MainPanes&) = delete;
  MainPanes& operator=(const MainPanes&) = delete;
  ~MainPanes() override;

  bool Create(HINSTANCE instance);
  HWND TreeWindow() const { return tree_.Window(); }
  FolderTree& Tree() { return tree_; }
  PreviewPane& Preview() { return preview_; }

  void Layout();
  void Refresh();
  void TearDown();
  // The tree's folder switch, for the account sheet.
  bool SwitchFolder(int account, const std::wstring& folder) {
    return SwitchImapFolder(account, folder);
  }
  // Account reordering by the drag or the commands, when allowed.
  bool MoveAccountInTree(int from, int to);
  // The drag's mouse messages on the main window; true when taken.
  bool OnDragMessage(UINT message, LPARAM lParam);
  bool OnNotify(NMHDR* header, LRESULT* result);
  // Tab / F6 cycling through tree (or drop-down), list, preview text and pane buttons.
  void CycleFocus(bool backward);

 private:
  // The tree's needs.
  bool ReorganisingAllowed() override;
  void SelectBox(int index) override;
  bool SwitchImapFolder(int account, const std::wstring& folder) override;
  void ScheduleRefresh() override;
  std::uint32_t CatalogGeneration() override;
  std::vector<std::wstring> CatalogNames(int account) override;
  bool IsFolderHidden(int account, const std::wstring& folder) override;
  bool FolderMarked(int account, const std::wstring& folder) override;
  // The preview's needs.
  MailItem* FocusedItem() override;
  bool MayRequestBody(int box) override;
  bool RequestPreviewBody(int box, MailItem& item) override;
  void OpenHtmlInBrowser(int box, MailItem& item) override;
  void SaveAttachments(int box, MailItem& item, bool all) override;
  void Relayout() override { Layout(); }
  void RefreshTree() override { tree_.RefreshTree(); }
  bool FetchForHtmlView(int box, MailItem& item, std::uint32_t generation) override;
  std::wstring HtmlViewDataFolder() override;
  bool IsWindowInFront() override;

  int Dpi() const;
  void LayoutWorkAreaNow();

  MainWindow& window_;
  FolderTree tree_;
  PreviewPane preview_;
  SplitterHandler treeSplitterHandler_, previewSplitterHandler_;
  HWND treeSplitter_ = nullptr, previewSplitter_ = nullptr;
  // The last work-area layout, for the splitters.
  int lastTop_ = 0, lastBottom_ = 0, lastWidth_ = 0, listLeft_ = 0;
  bool refreshing_ = false, tearingDown_ = false;
  HFONT treeFont_ = nullptr;
};

}  // namespace velmo
