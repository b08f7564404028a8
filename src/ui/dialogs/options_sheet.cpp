#include "ui/dialogs/options_sheet.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <array>
#include <initializer_list>

#include "res/options_ids.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {

void StayOnPage(HWND page) {
  const HWND sheet = GetParent(page);
  PropSheet_SetCurSel(sheet, nullptr, PropSheet_HwndToIndex(sheet, page));
}

bool ReadNumberField(HWND page, int id, int& value) {
  const std::wstring text = ControlText(GetDlgItem(page, id));
  if (text.empty() || text.size() > 9) return false;
  int number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + (c - L'0');
  }
  value = number;
  return true;
}

bool PlaySoundFile(const std::wstring& path) {
  return !path.empty() && sndPlaySoundW(path.c_str(), SND_ASYNC | SND_NODEFAULT) != FALSE;
}

bool EditOptions(HWND owner, OptionSheetHost& host) {
  Options& options = CurrentOptions();
  OptionSheetState state{host, options, options.DialogFont, false, false, {}};
  state.frame.RememberIn(options.OptionWidth, options.OptionHeight);
  ReceiveOptionsPage receive(state);
  SendOptionsPage send(state);
  ComposeOptionsPage compose(state);
  CheckOptionsPage check(state);
  OtherOptionsPage other(state);
  ScreenOptionsPage screen(state);
  AdvancedOptionsPage advanced(state);
  PreviewOptionsPage preview(state);
  IntegrationOptionsPage integration(state);
  ImapOptionsPage imap(state);
  const std::initializer_list<AccountPage*> all = {
      &receive, &send, &compose, &check, &other, &screen, &advanced, &preview, &integration, &imap};
  for (AccountPage* page : all) page->ReportConfirmTo(&state.confirmed);
  SheetFrame* frame = &state.frame;
  std::array<PROPSHEETPAGEW, 10> pages = {receive.Describe(IDD_OPT_RECEIVE, frame),
                                          send.Describe(IDD_OPT_SEND, frame),
                                          compose.Describe(IDD_OPT_COMPOSE, frame),
                                          check.Describe(IDD_OPT_CHECK, frame),
                                          other.Describe(IDD_OPT_OTHER, frame),
                                          screen.Describe(IDD_OPT_SCREEN, frame),
                                          advanced.Describe(IDD_OPT_ADVANCED, frame),
                                          preview.Describe(IDD_OPT_PREVIEW, frame),
                                          integration.Describe(IDD_OPT_INTEGRATION, frame),
                                          imap.Describe(IDD_OPT_IMAP, frame)};
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP | PSH_USECALLBACK;
  header.pfnCallback = SheetFrame::SheetCallback;
  header.hwndParent = owner;
  header.hInstance = GetModuleHandleW(nullptr);
  header.pszCaption = options_msg::kSheetCaption;
  header.nPages = static_cast<UINT>(pages.size());
  header.ppsp = pages.data();
  const INT_PTR shown = PropertySheetW(&header);
  if (state.customisationReset) {
    // The sheet remembers its size as it closes; the reset wants the sizes forgotten.
    options.OptionWidth = options.OptionHeight = 0;
    options.AccountOptionWidth = options.AccountOptionHeight = 0;
  }
  PublishOptions(options);
  return shown >= 0 && state.confirmed;
}

}  // namespace velmo
