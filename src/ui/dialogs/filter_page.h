#pragma once
// The page "フィルタ" of the account sheet: the rules as list rows while the sheet is open,
// written into the sheet's fields when it is confirmed.
#include <vector>

#include "ui/account_sheet_model.h"
#include "ui/dialogs/account_page.h"

namespace velmo {

class FilterPage : public AccountPage {
 public:
  explicit FilterPage(AccountSheetFields& fields) : fields_(fields) {}

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, INT_PTR& result) override;
  bool OnApply() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
  std::span<const ControlAnchor> Anchors() const override;

 private:
  void Fill(int select);
  int SelectedRow() const;
  void EnableControls();
  void EditRow(int row);  // -1: a new rule
  void DeleteSelected();
  void MoveSelected(bool up);
  void SelectAll();
  void DrawArrow(const DRAWITEMSTRUCT& item);
  void OpenTheme();
  void CloseTheme();

  AccountSheetFields& fields_;
  std::vector<FilterRow> rows_;
  // The theme library, loaded for the page's lifetime, and its scroll-bar parts.
  HMODULE themeLibrary_ = nullptr;
  HANDLE theme_ = nullptr;
};

}  // namespace velmo
