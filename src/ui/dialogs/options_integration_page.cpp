// Page "連携・CSV": buttons that act at once on the stored settings, whatever becomes of the
// sheet afterwards.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "config/advanced_settings.h"
#include "config/registration.h"
#include "res/options_ids.h"
#include "ui/dialogs/options_messages.h"
#include "ui/dialogs/options_pages.h"

namespace velmo {
namespace {

bool ShellOpen(HWND owner, const std::wstring& file, const wchar_t* parameters) {
  return reinterpret_cast<INT_PTR>(
             ShellExecuteW(owner, L"open", file.c_str(), parameters, nullptr, SW_SHOWNORMAL)) > 32;
}

void ResetPreviewAndImap(Options& o) {
  o.QHtmlMode = 1;
  o.QHtmlRemoteImages = 0;
  o.QHtmlBrowserLinks = 0;
  o.QHtmlPaneLinks = 1;
  o.QHtmlConfirmLinks = 1;
  o.LargePreviewKB = 256;
  o.QHeaderMask = 15;
  o.ImapPushMode = 0;
  o.ImapLazyBody = 1;
  o.ImapPartialKB = 32;
  o.ImapHeaderBatch = 50;
  o.ImapMaxConnections = 2;
  o.DefaultSendAccount.clear();
  o.QToolbarText = 1;
}

void ResetFonts(Options& o) {
  o.Font = {L"ＭＳ ゴシック", 9, 0, 0, 1};
  o.LvFont = {L"", 9, 0, o.LvFont.italic, 1};
  o.StatusFont.name.clear();
  o.StatusFont.size = 0;
  o.MenuFont = {L"", 0, 400, o.MenuFont.italic, 1};
  o.DialogFont = {L"Meiryo UI", 12, 400, 0, 1};
}

}  // namespace

void IntegrationOptionsPage::OpenLog() {
  const Options& o = CurrentOptions();
  const std::wstring path = o.DataFolder + L"Velmo.log";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    MessageBoxW(Sheet(), options_msg::kNoLog, options_msg::kLogCaption, MB_OK);
    return;
  }
  const std::wstring quoted = L"\"" + path + L"\"";
  const bool opened = o.LogViewer.empty() ? ShellOpen(Sheet(), path, nullptr)
                                          : ShellOpen(Sheet(), o.LogViewer, quoted.c_str());
  if (!opened)
    MessageBoxW(Sheet(), options_msg::kLogOpenFailed, options_msg::kLogCaption,
                MB_OK | MB_ICONERROR);
}

void IntegrationOptionsPage::PlayStored(const std::wstring& path) {
  if (!PlaySoundFile(path))
    MessageBoxW(Sheet(), options_msg::kSoundFailed, options_msg::kSoundCaption,
                MB_OK | MB_ICONERROR);
}

void IntegrationOptionsPage::Registration(int id) {
  const std::wstring exe = RunningExecutable();
  const LONG result = id == IDC_INT_REGISTER      ? RegisterMailApp(exe)
                      : id == IDC_INT_LAUNCH_NAME ? RegisterLaunchName(exe)
                                                  : Unregister(exe);
  if (result != ERROR_SUCCESS) {
    wchar_t text[256];
    std::swprintf(text, 256, options_msg::kRegistrationFailedFormat, static_cast<long>(result));
    MessageBoxW(Sheet(), text, options_msg::kRegistrationCaption, MB_OK | MB_ICONERROR);
  } else if (id == IDC_INT_UNREGISTER) {
    MessageBoxW(Sheet(), options_msg::kUnregistered, options_msg::kRegistrationCaption,
                MB_OK | MB_ICONINFORMATION);
  } else {
    MessageBoxW(Sheet(), options_msg::kRegistered, options_msg::kRegistrationCaption,
                MB_OK | MB_ICONINFORMATION);
  }
}

void IntegrationOptionsPage::ResetCustomisation() {
  if (MessageBoxW(Sheet(), options_msg::kConfirmReset, options_msg::kResetCaption,
                  MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  Options& o = CurrentOptions();
  std::vector<std::wstring> texts;
  std::vector<bool> changed;
  bool committed = false;
  try {
    AdvancedResetTexts(o, texts, changed);
    committed = CommitAdvancedValues(texts, changed, o);
  } catch (const std::bad_alloc&) {
    committed = false;
  }
  if (!committed) {
    MessageBoxW(Sheet(), options_msg::kResetFailed, options_msg::kResetFailedCaption,
                MB_OK | MB_ICONERROR);
    return;
  }
  ResetPreviewAndImap(o);
  ResetFonts(o);
  state_.dialogFont = o.DialogFont;
  state_.host.ApplyFonts();
  state_.customisationReset = true;
  state_.host.ApplyListStyle();
  // Closed as by Cancel, so that no page stores its now stale values.
  PropSheet_PressButton(Sheet(), PSBTN_CANCEL);
}

bool IntegrationOptionsPage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  const Options& o = CurrentOptions();
  switch (id) {
    case IDC_INT_CSV_IMPORT:
    case IDC_INT_CSV_EXPORT:
      state_.host.CsvExchange(Sheet(), id == IDC_INT_CSV_IMPORT);
      return true;
    case IDC_INT_LEGACY:
      state_.host.LegacyAddressBook(Sheet());
      return true;
    case IDC_INT_LOG:
      OpenLog();
      return true;
    case IDC_INT_DATA_FOLDER:
      ShellOpen(Sheet(), o.DataFolder, nullptr);
      return true;
    case IDC_INT_REGIONAL:
      ShellOpen(Sheet(), L"control.exe", L"intl.cpl");
      return true;
    case IDC_INT_RESET_LIST:
      state_.host.ResetListView();
      return true;
    case IDC_INT_NEW_MAIL_SOUND:
      PlayStored(o.NewMailSoundFile);
      return true;
    case IDC_INT_EXEC_END_SOUND:
      PlayStored(o.ExecEndSoundFile);
      return true;
    case IDC_INT_REGISTER:
    case IDC_INT_LAUNCH_NAME:
    case IDC_INT_UNREGISTER:
      Registration(id);
      return true;
    case IDC_INT_DEFAULT_APPS:
      ShellOpen(Sheet(), L"ms-settings:defaultapps", nullptr);
      return true;
    case IDC_INT_RESET_CUSTOM:
      ResetCustomisation();
      return true;
    default:
      return false;
  }
}

}  // namespace velmo
