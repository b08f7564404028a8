#include "oauth/sign_in.h"

#include <cstdint>
#include <map>
#include <new>

#include "base/secure_wipe.h"
#include "base/unique_handle.h"
#include "mime/codepage.h"
#include "oauth/google_token.h"
#include "oauth/messages.h"

namespace velmo {

namespace {

constexpr std::int64_t kRefreshSpacing = 60;
// With more than 300 seconds left an account connects; with 31 to 300 it connects and a refresh is
// tried; with 30 or fewer it is refused after that try.
constexpr std::int64_t kFreshFor = 300;
constexpr std::int64_t kUsableFor = 30;

struct SignInEntry {
  KernelHandle process;  // the running sign-in program
  // Zero makes the first refresh due at once.
  std::int64_t nextRefresh = 0;
};

class SignInTable {
 public:
  SignInTable() = default;
  SignInTable(const SignInTable&) = delete;
  SignInTable& operator=(const SignInTable&) = delete;
  ~SignInTable() { Release(); }

  SignInEntry& Entry(const std::string& key) { return entries_[key]; }
  // A finished program is forgotten; true while the key's program runs.
  bool Running(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.process) return false;
    // A zero timeout only polls. A result other than WAIT_TIMEOUT, even a failed wait, counts as
    // ended.
    if (WaitForSingleObject(it->second.process.Get(), 0) == WAIT_TIMEOUT) return true;
    // The entry stays in the map, so nextRefresh still holds back the next refresh.
    it->second.process.Close();
    return false;
  }
  void ForgetEnded() {
    for (auto& [key, entry] : entries_) Running(key);
  }
  void Release() { entries_.clear(); }

 private:
  std::map<std::string, SignInEntry> entries_;
};

SignInTable& Table() {
  static SignInTable table;
  return table;
}

std::wstring g_programOverride;
// INT64_MIN means upkeep has not run; it is tested separately because subtracting it from the time
// would overflow.
std::int64_t g_lastUpkeep = INT64_MIN;

std::wstring ProgramPath() {
  if (!g_programOverride.empty()) return g_programOverride;
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A length of MAX_PATH means the path was cut off.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring path(module, length);
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut + 1) + kSignInProgramName;
}

bool SameHost(const OptText& server, const std::wstring& host) {
  return server && EqualsNoCase(std::wstring_view(*server), std::wstring_view(host));
}

bool PreconditionsMet(const MailBox& a, bool forSmtp) {
  const OAuthSettings& s = CurrentOAuthSettings();
  if (forSmtp)
    return SameHost(a.SmtpServer, s.GmailSmtpHost) && a.SmtpSSL == 1 && a.SmtpSSLType == 0 &&
           a.SmtpSSLVerify == 1 && a.SmtpAuth == 1 && a.AuthUserPass == 0 && a.PopBeforeSmtp == 0;
  return a.ReceiveProtocol == 1 && SameHost(a.Server, s.GmailImapHost) && ImapTlsAllowed(a);
}

}  // namespace

OAuthSettings& CurrentOAuthSettings() {
  static OAuthSettings settings;
  return settings;
}

// A login skips the waiting time but not the check for a running program.
bool StartGoogleSignIn(std::wstring_view user, bool interactive) {
  const std::optional<std::string> key = GoogleAccountKey(user);
  if (!key) return false;
  SignInTable& table = Table();
  if (table.Running(*key)) return false;
  SignInEntry& entry = table.Entry(*key);
  const std::int64_t now = OAuthNow();
  if (!interactive && now < entry.nextRefresh) return false;
  const std::wstring path = ProgramPath();
  if (path.empty()) return false;
  // The path is quoted because it may contain spaces; the key needs no quotes, since
  // GoogleAccountKey lets none through.
  std::wstring command = L"\"" + path + L"\" " + (interactive ? L"--login " : L"--refresh ") +
                         std::wstring(key->begin(), key->end());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(interactive ? SW_SHOWNORMAL : SW_HIDE);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may modify the command line, so it gets the string's own writable buffer.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process))
    return false;
  const KernelHandle firstThread(process.hThread);  // only the process is watched
  entry.process.Reset(process.hProcess);
  // Set only after a successful start, so a failed one can be retried at once. A login at 1000
  // also holds refreshes back until 1060.
  entry.nextRefresh = now + kRefreshSpacing;
  return true;
}

int CheckGoogleAuthentication(const MailBox& account, bool forSmtp, std::wstring& errorText) {
  if (account.GoogleOAuth != 1) return 1;
  if (!PreconditionsMet(account, forSmtp)) {
    errorText = oauth_text::kPreconditions;
    return 0;
  }
  try {
    const std::wstring user = account.User ? *account.User : std::wstring();
    std::string token;
    std::int64_t expiry = 0;
    const bool loaded = LoadGoogleToken(user, token, expiry);
    WipeString(token);
    const std::int64_t now = OAuthNow();
    if (loaded && now + kFreshFor < expiry) return 1;
    // The result is ignored: false can just mean that a program already runs or a refresh is not
    // due. The remaining lifetime alone decides below.
    StartGoogleSignIn(user, false);
    if (loaded && now + kUsableFor < expiry) return 1;
    errorText = oauth_text::kLoginNeeded;
    return 0;
  } catch (const std::bad_alloc&) {
    errorText = oauth_text::kCannotLoad;
    return 0;
  }
}

void GoogleTokenUpkeep(const BoxList& boxes) {
  const std::int64_t now = OAuthNow();
  if (g_lastUpkeep != INT64_MIN && now - g_lastUpkeep < kRefreshSpacing) return;
  g_lastUpkeep = now;
  Table().ForgetEnded();
  for (int i = kFirstAccountIndex; i < boxes.Count(); ++i) {
    const MailBox& box = *boxes.Box(i);
    if (box.GoogleOAuth != 1 || !box.User) continue;
    std::string token;
    std::int64_t expiry = 0;
    const bool loaded = LoadGoogleToken(*box.User, token, expiry);
    WipeString(token);
    // An account without a loadable token is left alone here; CheckGoogleAuthentication or the
    // button starts the program for it.
    if (loaded && now + kFreshFor >= expiry) StartGoogleSignIn(*box.User, false);
  }
}

bool GoogleSignInCommand(HWND window, std::wstring_view user) {
  if (StartGoogleSignIn(user, true)) return true;
  MessageBoxW(window, oauth_text::kSignInUnavailable, oauth_text::kSignInCaption,
              MB_OK | MB_ICONINFORMATION);
  return false;
}

// Closing a process handle does not end the process. The refresh times go too, so a program still
// running is no longer known to Running.
void ReleaseSignInHandles() { Table().Release(); }

void SetSignInProgramForTests(const std::wstring& path) { g_programOverride = path; }

bool IsSignInRunning(std::wstring_view user) {
  const std::optional<std::string> key = GoogleAccountKey(user);
  return key && Table().Running(*key);
}

// The program override and the clock replacement stay as they were set.
void ResetSignInStateForTests() {
  Table().Release();
  g_lastUpkeep = INT64_MIN;
}

}  // namespace velmo
