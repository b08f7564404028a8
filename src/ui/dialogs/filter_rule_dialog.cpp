/*
 * Edits one filter rule in a modal dialog. OnInit fills the controls from the caller's rule, and
 * OnOk collects them into a separate rule that replaces the caller's only after CheckRuleFields
 * accepts it. A rejected entry keeps the dialog open, and a cancel leaves the caller's rule
 * unchanged. The enable check box decides whether the other fields can be edited, but their
 * contents are read and checked either way.
 */
#include "ui/dialogs/filter_rule_dialog.h"

#include "res/account_ids.h"
#include "ui/dialogs/account_page.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

// The controls that the enable check box switches. The box is not among them, so it stays usable.
constexpr int kConditionIds[] = {IDC_RULE_ACTION, IDC_RULE_HEADER1, IDC_RULE_CONTENT1,
                                 IDC_RULE_HEADER2, IDC_RULE_CONTENT2};

class FilterRuleDialog : public DialogBase {
 public:
  explicit FilterRuleDialog(FilterRuleFields& rule) : rule_(rule) {}

 protected:
  bool OnInit() override {
    CentreOnMonitor(Dialog());
    CheckDlgButton(Dialog(), IDC_RULE_ENABLE, rule_.Enable ? BST_CHECKED : BST_UNCHECKED);
    HWND action = Item(IDC_RULE_ACTION);
    // Labels are added in the order of their numbers, so the combo box position is the action
    // value.
    for (int i = 0; i < kFilterActionCount; ++i)
      SendMessageW(action, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FilterActionLabel(i)));
    SendMessageW(action, CB_SETCURSEL, static_cast<WPARAM>(rule_.Action), 0);
    for (int id : {IDC_RULE_HEADER1, IDC_RULE_HEADER2}) {
      HWND combo = Item(id);
      for (const std::wstring& header : FilterHeaderSuggestions())
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(header.c_str()));
      // This limit and the two below apply to typing; longer text set from the rule is not cut by
      // them.
      SendMessageW(combo, CB_LIMITTEXT, kFilterTextLimit, 0);
    }
    SendDlgItemMessageW(Dialog(), IDC_RULE_CONTENT1, EM_LIMITTEXT, kFilterTextLimit, 0);
    SendDlgItemMessageW(Dialog(), IDC_RULE_CONTENT2, EM_LIMITTEXT, kFilterTextLimit, 0);
    SetDlgItemTextW(Dialog(), IDC_RULE_HEADER1, rule_.Header1.c_str());
    SetDlgItemTextW(Dialog(), IDC_RULE_CONTENT1, rule_.Content1.c_str());
    SetDlgItemTextW(Dialog(), IDC_RULE_HEADER2, rule_.Header2.c_str());
    SetDlgItemTextW(Dialog(), IDC_RULE_CONTENT2, rule_.Content2.c_str());
    // Depends on the check box state set above, so it must not run earlier.
    EnableConditions();
    return true;
  }
  bool OnCommand(int id, int code, HWND) override {
    if (id != IDC_RULE_ENABLE || code != BN_CLICKED) return false;
    EnableConditions();
    return true;
  }
  void OnOk() override {
    FilterRuleFields typed;
    typed.Enable = IsDlgButtonChecked(Dialog(), IDC_RULE_ENABLE) == BST_CHECKED;
    // With nothing selected the combo box returns a negative value, which is stored as action 0.
    const int action =
        static_cast<int>(SendDlgItemMessageW(Dialog(), IDC_RULE_ACTION, CB_GETCURSEL, 0, 0));
    typed.Action = action < 0 ? 0 : action;
    typed.Header1 = ControlText(Item(IDC_RULE_HEADER1));
    typed.Content1 = ControlText(Item(IDC_RULE_CONTENT1));
    typed.Header2 = ControlText(Item(IDC_RULE_HEADER2));
    typed.Content2 = ControlText(Item(IDC_RULE_CONTENT2));
    // A null result means the rule is acceptable. Otherwise the message is shown and OnOk returns
    // without End, so the user can correct the entry.
    if (const wchar_t* error = CheckRuleFields(typed)) {
      MessageBoxW(Dialog(), error, L"エラー", MB_OK | MB_ICONERROR);
      SetFocus(Item(IDC_RULE_HEADER1));
      return;
    }
    rule_ = std::move(typed);
    End(IDOK);
  }

 private:
  void EnableConditions() {
    const bool on = IsDlgButtonChecked(Dialog(), IDC_RULE_ENABLE) == BST_CHECKED;
    for (int id : kConditionIds) EnableWindow(Item(id), on);
  }

  // The caller's rule, which must outlive the dialog.
  FilterRuleFields& rule_;
};

}  // namespace

bool ShowFilterRuleDialog(HWND owner, FilterRuleFields& rule) {
  FilterRuleDialog dialog(rule);
  return RunInDialogFont(dialog, IDD_FILTER_RULE, owner) == IDOK;
}

}  // namespace velmo
