// Page "画面": the font of the option and account sheets and their dialogs.
#include <algorithm>

#include "res/options_ids.h"
#include "ui/dialogs/font_choice.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

constexpr int kSmallestPoints = 6;
constexpr int kLargestPoints = 32;

}  // namespace

void ScreenOptionsPage::OnInit() { ShowFont(); }

void ScreenOptionsPage::ShowFont() {
  SetItemText(IDC_OPT_FONT_LABEL, state_.dialogFont.name + options_msg::kFontLabelGap +
                                      std::to_wstring(state_.dialogFont.size) +
                                      options_msg::kFontLabelUnit);
}

bool ScreenOptionsPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  FontSetting& font = state_.dialogFont;
  if (id == IDC_OPT_FONT_CHOOSE) {
    if (ChooseFontSetting(Sheet(), font))
      font.size = std::clamp(font.size, kSmallestPoints, kLargestPoints);
  } else if (id == IDC_OPT_FONT_DEFAULT) {
    font.name = options_msg::kDefaultDialogFont;
    font.size = 12;
    font.weight = 400;
  } else {
    return false;
  }
  ShowFont();
  return true;
}

bool ScreenOptionsPage::OnApply() {
  try {
    O().DialogFont = state_.dialogFont;
  } catch (const std::bad_alloc&) {
    StayOnPage(Page());
    return false;
  }
  return true;
}

}  // namespace velmo
