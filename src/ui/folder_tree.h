#pragma once
// The account and folder tree: a root with one node per account (and an IMAP account's
// folders under it), then the save box and the send box. It is rebuilt only when what it
// shows changed, and always re-selects the shown box and folder.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/box_list.h"
#include "imap/imap_folders.h"  // BoxHasNewMail

namespace velmo {

inline constexpr int kFolderTreeControlId = 2200;

// What the tree asks of the main window and of the IMAP folder catalog.
struct FolderTreeHost {
  virtual ~FolderTreeHost() = default;
  // No session, cycle, chain, exit, fetch request, push check or error box is active.
  virtual bool ReorganisingAllowed() = 0;
  virtual void SelectBox(int index) = 0;
  virtual bool SwitchImapFolder(int account, const std::wstring& folder) = 0;
  virtual void ScheduleRefresh() = 0;
  // The catalog: its generation, an account's folder names, hidden folders, folder marks.
  virtual std::uint32_t CatalogGeneration() = 0;
  virtual std::vector<std::wstring> CatalogNames(int account) = 0;
  virtual bool IsFolderHidden(int account, const std::wstring& folder) = 0;
  virtual bool FolderMarked(int account, const std::wstring& folder) = 0;
};

// The folder an IMAP account shows: CurrentFolder, else ImapFolder, else "INBOX".
std::wstring ShownFolder(const MailBox& box);
// The 32-bit fingerprint of what the tree shows.
std::uint32_t TreeFingerprint(const BoxList& boxes, std::uint32_t catalogGeneration);
// "名称未設定" for an empty name.
std::wstring BoxDisplayName(const MailBox& box);

class FolderTree {
 public:
  FolderTree(BoxList& boxes, FolderTreeHost& host);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;
  ~FolderTree();

  bool Create(HWND parent, HINSTANCE instance);
  HWND Window() const { return tree_; }

  void RefreshTree();
  // Drops the node table so that the next refresh rebuilds (after an account move).
  void Invalidate() { nodes_.clear(); }
  void ApplyTreeSelection();
  bool SelectionPending() const { return pending_; }
  void DropPendingSelection() { pending_ = false; }

  // The drag of an account node.
  int DragAccount() const { return dragAccount_; }
  int DragTargetAt(POINT screen, bool showMark);
  void CancelAccountDrag();
  // An account index when the point (or (-1, -1) for the keyboard) is on an account's own
  // node, which is then selected and applied; -1 otherwise.
  int TreeContextTarget(POINT screen);

  void UpdateTreeIcons();
  bool OnNotify(NMHDR* header, LRESULT* result);

  // For tests and the driver: the node of a box, the text of a node.
  HTREEITEM NodeOfBox(int index) const;
  std::wstring NodeText(HTREEITEM node) const;

 private:
  void Rebuild();
  HTREEITEM AddNode(HTREEITEM parent, const std::wstring& text, int image, LPARAM param);
  void SelectShownNode();
  bool IsFolderNode(HTREEITEM node, int* account) const;

  BoxList& boxes_;
  FolderTreeHost& host_;
  HWND tree_ = nullptr;
  HIMAGELIST images_ = nullptr;
  int iconEdge_ = 0;
  std::vector<HTREEITEM> nodes_;
  std::uint32_t fingerprint_ = 0;
  bool filling_ = false;
  bool refreshing_ = false;
  bool pending_ = false;
  int dragAccount_ = -1;
};

}  // namespace velmo
