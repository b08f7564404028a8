#pragma once
// The dialog "フィルタ設定": one receive filter rule.
#include <windows.h>

#include "ui/account_sheet_model.h"

namespace velmo {

// Edits the rule in place; true on OK (the first header is then set).
bool ShowFilterRuleDialog(HWND owner, FilterRuleFields& rule);

}  // namespace velmo
