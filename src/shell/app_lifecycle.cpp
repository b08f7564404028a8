#include "shell/app_lifecycle.h"

#include "config/options.h"
#include "config/protection.h"
#include "config/settings.h"
#include "oauth/sign_in.h"
#include "shell/app_wiring.h"
#include "store/box_loaders.h"
#include "store/log_file.h"
#include "store/paths.h"
#include "store/store_error.h"
#include "ui/link_confirm.h"

namespace velmo {

std::wstring ExecutableFolder() {
  wchar_t name[256] = {};
  const DWORD length = GetModuleFileNameW(nullptr, name, 255);
  // With a size of 255, a name that was cut short is reported as length 255, so the upper limit
  // also rejects truncated paths.
  if (length < 1 || length > 254) return std::wstring();
  std::wstring folder(name, length);
  const size_t cut = folder.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::wstring();
  folder.erase(cut + 1);
  if (folder.back() == L'/') folder.back() = L'\\';
  if (folder.size() > kMaxProgramFolder) return std::wstring();
  return folder;
}

namespace {

StartupResult LoadSettingsWith(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                               SettingsPeers& peers, const ProtectionUi& ui) {
  StartupResult result;
  CurrentOptions().ProgramFolder = programFolder;
  if (!InitBoxList(boxes)) {
    result.failed = StartupStep::kBoxList;
    result.detail = L"out of memory";
    return result;
  }
  if (!LoadSettings(owner, boxes, peers, ui)) {
    result.failed = StartupStep::kSettings;
    result.detail = LastSettingsError();
    return result;
  }
  // The sign-in checks and the sessions compare OAuth accounts' servers with these names.
  const Options& options = CurrentOptions();
  LinkConfirmLoad(options.LinkConfirmPoints, options.LinkConfirmWidth, options.LinkConfirmHeight);
  OAuthSettings& google = CurrentOAuthSettings();
  google.GmailImapHost =
      options.GmailImapHost.empty() ? kDefaultGmailImapHost : options.GmailImapHost;
  google.GmailSmtpHost =
      options.GmailSmtpHost.empty() ? kDefaultGmailSmtpHost : options.GmailSmtpHost;
  result.ok = true;
  return result;
}

}  // namespace

StartupResult LoadSettingsAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                                    const ProtectionUi& ui) {
  ProgramSettingsPeers peers;
  return LoadSettingsWith(owner, programFolder, boxes, peers, ui);
}

StartupResult LoadAtStartup(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                            const ProtectionUi& ui) {
  StartupLoad load;
  load.Begin(owner, programFolder, boxes, ui);
  return load.Finish();  // after failed settings: their answer
}

namespace {

// The settings' peers of the program, except that an account's mail is only noted, to be
// read after all the settings.
class NoteMailPeers final : public ProgramSettingsPeers {
 public:
  explicit NoteMailPeers(std::vector<int>& accounts) : accounts_(accounts) {}
  bool LoadAccountMail(MailBox&, int index) override {
    try {
      accounts_.push_back(index);
      return true;
    } catch (const std::bad_alloc&) {
      // Running out of memory is the one failure turned into false here, which is why the detail
      // below is a fixed text.
      return false;
    }
  }
  std::wstring MailFailureDetail() override { return L"out of memory"; }

 private:
  std::vector<int>& accounts_;
};

}  // namespace

StartupLoad::~StartupLoad() {
  // Destroying a thread that is still joinable ends the program, and the worker also uses this
  // object's members.
  if (worker_.joinable()) worker_.join();
}

StartupResult StartupLoad::Begin(HWND owner, const std::wstring& programFolder, BoxList& boxes,
                                 const ProtectionUi& ui) {
  if (worker_.joinable()) worker_.join();
  boxes_ = &boxes;
  accounts_.clear();
  NoteMailPeers peers(accounts_);
  result_ = LoadSettingsWith(owner, programFolder, boxes, peers, ui);
  mailPending_ = result_.ok;
  if (!result_.ok) return result_;
  const StartupResult settings = result_;  // the worker owns result_ until Finish
  try {
    worker_ = std::thread([this] { LoadMail(); });
  } catch (const std::exception&) {
    // No thread: Finish reads the mail itself.
  }
  return settings;
}

// Runs on the worker: the store's error text is the worker's own, so it is taken here.
void StartupLoad::LoadMail() {
  // Stops at the first account that fails, leaving later accounts and the fixed boxes unread.
  ProgramSettingsPeers peers;
  for (int index : accounts_) {
    if (!peers.LoadAccountMail(*boxes_->Box(index), index)) {
      result_.ok = false;
      result_.failed = StartupStep::kSettings;
      result_.detail = L"an account box cannot be loaded";
      const std::wstring detail = peers.MailFailureDetail();
      if (!detail.empty()) result_.detail += L": " + detail;
      return;
    }
  }
  if (!LoadFixedBoxes(*boxes_, LoadFixedBoxFile)) {
    result_.ok = false;
    result_.failed = StartupStep::kFixedBoxes;
    result_.detail =
        L"the save box, the send box or the address list cannot be loaded: " + LastStoreError();
  }
}

StartupResult StartupLoad::Finish() {
  // Covers failed settings and a second call alike: both get the stored result, and the mail is
  // not read twice.
  if (!mailPending_) return result_;
  mailPending_ = false;
  if (worker_.joinable()) {
    worker_.join();
  } else {
    LoadMail();
  }
  // A start that failed must not be able to write the settings.
  if (!result_.ok) WipeProtection();
  return result_;
}

void StartNewLog() {
  const Options& options = CurrentOptions();
  if (options.SocLog != 1) return;
  std::wstring path;
  if (JoinPath(options.DataFolder, kLogFileName, path)) DeleteFileW(path.c_str());
}

ExitSaveResult SaveAtExit(HWND owner, const BoxList& boxes,
                          const std::function<bool(ExitSaveStep failed)>& continueAfter) {
  ExitSaveResult result{true, true};
  auto failed = [&](ExitSaveStep step) {
    result.allSaved = false;
    if (continueAfter && !continueAfter(step)) result.proceed = false;
    return result.proceed;
  };
  if (!SaveFixedBoxes(boxes) && !failed(ExitSaveStep::kFixedBoxes)) return result;
  // The link question's size, as the user left it.
  Options& options = CurrentOptions();
  LinkConfirmSave(&options.LinkConfirmPoints, &options.LinkConfirmWidth,
                  &options.LinkConfirmHeight);
  ProgramSettingsPeers peers;
  if (!SaveSettings(owner, boxes, true, peers)) failed(ExitSaveStep::kSettings);
  return result;
}

}  // namespace velmo
