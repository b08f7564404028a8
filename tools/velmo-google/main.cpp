// VelmoGoogle: the Google sign-in program beside the mail client. "--login KEY" opens a
// window in which the user picks the OAuth client file of an installed application and
// signs in in the browser (loopback redirect, PKCE); "--refresh KEY" renews the access token
// silently from the stored grant. Both leave the token file the mail client reads.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <thread>

#include "google/oauth_client.h"
#include "google_ids.h"
#include "google_io.h"
#include "google_messages.h"
#include "mime/codepage.h"
#include "oauth/google_token.h"

namespace velmo::google {
namespace {

constexpr UINT WM_LOGIN_DONE = WM_APP + 1;
constexpr UINT WM_LOGIN_STEP = WM_APP + 2;
constexpr int kBrowserWaitSeconds = 300;

const std::string& PageFor(std::string_view line) {
  static const std::string done = google_msg::kPageDone;
  static const std::string failed = google_msg::kPageFailed;
  const RedirectAnswer answer = ParseRedirectRequest(line);
  return answer.code.empty() ? failed : done;
}

std::wstring Refusal(const wchar_t* prefix, const HttpAnswer& http) {
  const TokenAnswer answer = ParseTokenAnswer(http.body.str());
  std::wstring reason =
      answer.error.empty() ? L"HTTP " + std::to_wstring(http.status) : FromUtf8(answer.error);
  return prefix + reason;
}

// The token answer written as the key's token file. Empty when it worked, else the failure.
std::wstring WriteToken(std::string_view key, const TokenAnswer& answer) {
  const Secret text = TokenFileText(key, answer.accessToken.str(), OAuthNow() + answer.expiresIn);
  return WriteGoogleTokenFile(key, text.str()) ? std::wstring() : google_msg::kTokenNotSaved;
}

// The whole login after the client file was read; runs on a worker. Empty on success.
std::wstring Login(const std::string& key, const OAuthClient& client, HWND window,
                   const std::atomic<bool>& stop) {
  std::optional<Pkce> pkce = MakePkce();
  const std::string state = RandomState();
  if (!pkce || state.empty()) return google_msg::kNoRandom;
  Loopback loopback;
  if (!loopback.Open()) return google_msg::kNoListener;
  const std::string redirect = LoopbackRedirect(loopback.Port());
  const std::wstring url = FromUtf8(AuthorizationUrl(client, *pkce, redirect, state, key));
  if (reinterpret_cast<INT_PTR>(
          ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
    return google_msg::kNoBrowser;
  std::optional<std::string> line = loopback.Wait(kBrowserWaitSeconds, stop, PageFor);
  if (!line) return google_msg::kTimedOut;
  RedirectAnswer answer = ParseRedirectRequest(*line);
  WipeString(*line);
  if (!answer.error.empty()) return google_msg::kDenied + FromUtf8(answer.error);
  if (answer.state != state) return google_msg::kStateMismatch;
  if (answer.code.empty()) return google_msg::kNoCode;
  PostMessageW(window, WM_LOGIN_STEP, 0, 0);
  const HttpAnswer http = PostForm(
      client.tokenUri, CodeExchangeBody(client, answer.code.str(), pkce->verifier.str(), redirect));
  if (!http.reached) return google_msg::kTokenUnreachable;
  TokenAnswer token = ParseTokenAnswer(http.body.str());
  if (http.status != 200 || !token.ok) return Refusal(google_msg::kTokenRefused, http);
  if (token.refreshToken.empty()) return google_msg::kNoRefreshToken;
  Grant grant;
  grant.clientId = client.clientId;
  grant.clientSecret = Secret(client.clientSecret.str());
  grant.tokenUri = client.tokenUri;
  grant.refreshToken = std::move(token.refreshToken);
  if (!SaveGrant(key, grant)) return google_msg::kGrantNotSaved;
  return WriteToken(key, token);
}

class LoginWindow {
 public:
  explicit LoginWindow(std::string key) : key_(std::move(key)) {}
  ~LoginWindow() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }
  INT_PTR Run() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_GOOGLE_LOGIN), nullptr,
                           Proc, reinterpret_cast<LPARAM>(this));
  }
  bool succeeded = false;

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      reinterpret_cast<LoginWindow*>(lParam)->OnInit(window);
      return TRUE;
    }
    auto* self = reinterpret_cast<LoginWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
      case WM_COMMAND:
        return self->OnCommand(LOWORD(wParam));
      case WM_LOGIN_STEP:
        self->Status(google_msg::kExchanging);
        return TRUE;
      case WM_LOGIN_DONE:
        self->OnDone();
        return TRUE;
    }
    return FALSE;
  }
  void OnInit(HWND window) {
    window_ = window;
    SetDlgItemTextW(window_, IDC_GOOGLE_ACCOUNT,
                    (std::wstring(google_msg::kAccount) + FromUtf8(key_)).c_str());
    SetForegroundWindow(window_);
  }
  BOOL OnCommand(int id) {
    switch (id) {
      case IDC_GOOGLE_BROWSE:
        Browse();
        return TRUE;
      case IDOK:
        Start();
        return TRUE;
      case IDCANCEL:
        stop_ = true;
        EndDialog(window_, IDCANCEL);
        return TRUE;
    }
    return FALSE;
  }
  void Status(const std::wstring& text) {
    SetDlgItemTextW(window_, IDC_GOOGLE_STATUS, text.c_str());
  }
  void Browse() {
    wchar_t path[MAX_PATH] = {};
    GetDlgItemTextW(window_, IDC_GOOGLE_CLIENT_FILE, path, MAX_PATH);
    std::wstring filter = std::wstring(google_msg::kChooseFile) + L'\0' + L"*.json" + L'\0' +
                          L"*.*" + L'\0' + L"*.*" + L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window_;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&ofn)) SetDlgItemTextW(window_, IDC_GOOGLE_CLIENT_FILE, path);
  }
  std::optional<OAuthClient> ReadClient() {
    wchar_t path[MAX_PATH] = {};
    GetDlgItemTextW(window_, IDC_GOOGLE_CLIENT_FILE, path, MAX_PATH);
    if (!path[0]) {
      Status(google_msg::kNoClientFile);
      return std::nullopt;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
      char buffer[4096];
      DWORD got = 0;
      while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0 &&
             text.size() <= kMaxClientFile)
        text.append(buffer, got);
      WipeMemory(buffer, sizeof buffer);
      CloseHandle(file);
    }
    if (!ok) {
      Status(google_msg::kClientUnreadable);
      return std::nullopt;
    }
    std::optional<OAuthClient> client = ParseClientFile(text);
    WipeString(text);
    if (!client) Status(google_msg::kClientInvalid);
    return client;
  }
  void Start() {
    if (running_) {
      Status(google_msg::kBusy);
      return;
    }
    std::optional<OAuthClient> client = ReadClient();
    if (!client) return;
    if (worker_.joinable()) worker_.join();
    running_ = true;
    EnableWindow(GetDlgItem(window_, IDOK), FALSE);
    Status(google_msg::kWaiting);
    worker_ = std::thread([this, client = std::move(*client)]() {
      // The shell's browser start may use COM on this thread.
      const HRESULT com =
          CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      result_ = Login(key_, client, window_, stop_);
      if (SUCCEEDED(com)) CoUninitialize();
      PostMessageW(window_, WM_LOGIN_DONE, 0, 0);
    });
  }
  void OnDone() {
    running_ = false;
    succeeded = result_.empty();
    Status(succeeded ? std::wstring(google_msg::kDone) : result_);
    EnableWindow(GetDlgItem(window_, IDOK), !succeeded);
  }

  std::string key_;
  HWND window_ = nullptr;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool running_ = false;
  std::wstring result_;
};

int Refresh(const std::string& key) {
  std::optional<Grant> grant = LoadGrant(key);
  if (!grant) return 1;
  OAuthClient client;
  client.clientId = grant->clientId;
  client.clientSecret = std::move(grant->clientSecret);
  client.tokenUri = grant->tokenUri;
  const HttpAnswer http = PostForm(client.tokenUri, RefreshBody(client, grant->refreshToken.str()));
  if (!http.reached || http.status != 200) return 1;
  TokenAnswer token = ParseTokenAnswer(http.body.str());
  if (!token.ok) return 1;
  if (!token.refreshToken.empty()) {  // the server replaced the grant
    grant->clientSecret = Secret(client.clientSecret.str());
    grant->refreshToken = std::move(token.refreshToken);
    if (!SaveGrant(key, *grant)) return 1;
  }
  return WriteToken(key, token).empty() ? 0 : 1;
}

}  // namespace
}  // namespace velmo::google

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  if (mode != L"--login" && mode != L"--refresh") return 2;
  const std::optional<std::string> key = velmo::GoogleAccountKey(argv[2]);
  if (!key) {
    if (mode == L"--login")
      MessageBoxW(nullptr, velmo::google_msg::kBadKey, L"Velmo Plus Google ログイン",
                  MB_OK | MB_ICONERROR);
    return 1;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  int code = 0;
  if (mode == L"--refresh") {
    code = velmo::google::Refresh(*key);
  } else {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    velmo::google::LoginWindow window(*key);
    window.Run();
    code = window.succeeded ? 0 : 1;
    CoUninitialize();
  }
  WSACleanup();
  return code;
}
