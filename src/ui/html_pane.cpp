#include "ui/html_pane.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <functional>
#include <utility>

#include "ui/html_pane_policy.h"
#include "ui/link_confirm.h"
#include "ui/webview2_api.h"

namespace velmo {

using namespace wv2;

namespace {

constexpr wchar_t kPaneClass[] = L"Velmo_HTML_Preview";
constexpr wchar_t kPreparing[] = L"HTML表示を準備しています...";

// An owned interface pointer.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Out() {
    Reset();
    return &p_;
  }
  void Set(T* p) {
    if (p) p->AddRef();
    Reset();
    p_ = p;
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// One handler object around a function; the runtime owns it through its reference count.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Callback() = default;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

// Hands out a new handler with one reference held by the returned owner.
template <class Interface, class... Args, class F>
void MakeHandler(Com<Interface>& out, F fn) {
  *out.Out() = new Callback<Interface, Args...>(std::function<HRESULT(Args...)>(std::move(fn)));
}

// A string the runtime allocated.
struct TaskString {
  LPWSTR text = nullptr;
  ~TaskString() {
    if (text) CoTaskMemFree(text);
  }
};

}  // namespace

struct PaneState {
  HWND parent = nullptr;
  HWND window = nullptr;
  bool closing = false;
  bool hasContent = false;
  bool environmentStarting = false;
  bool remoteImages = false;
  bool comInitialised = false;
  bool verified = false;
  std::uint32_t viewId = 0;
  bool linksEnabled = false;
  bool confirmLinks = false;
  bool confirming = false;
  std::wstring pageText;
  std::wstring userDataFolder;
  std::wstring expectedUrl;
  std::wstring pendingLink;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> webView;
  std::weak_ptr<PaneState> self;
  HtmlLinkOpener opener;

  ~PaneState() {
    closing = true;
    if (controller) controller->Close();
    webView.Reset();
    controller.Reset();
    environment.Reset();
    if (window && IsWindow(window)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
    if (comInitialised) CoUninitialize();
  }
};

namespace {

using Weak = std::weak_ptr<PaneState>;

// The state while it lives and is not closing; handlers do nothing otherwise.
std::shared_ptr<PaneState> Alive(const Weak& weak) {
  auto s = weak.lock();
  return s && !s->closing ? s : nullptr;
}

void PostFailed(PaneState& s) {
  if (s.parent) PostMessageW(s.parent, WM_HTML_PREVIEW_FAILED, s.viewId, 0);
}

void SizeController(PaneState& s) {
  if (!s.controller || !s.window) return;
  RECT client{};
  GetClientRect(s.window, &client);
  s.controller->put_Bounds(client);
}

bool LoadPage(PaneState& s) {
  s.verified = false;
  if (!s.webView || !s.controller) return false;
  SizeController(s);
  s.controller->put_IsVisible(FALSE);
  s.expectedUrl = HtmlPaneExpectedUrl(s.pageText);
  InvalidateRect(s.window, nullptr, TRUE);
  return SUCCEEDED(s.webView->NavigateToString(s.pageText.c_str()));
}

// A user's click that may go to the browser: remembered, and taken up by the pane's window.
void RequestLink(PaneState& s, const wchar_t* uri, bool userInitiated) {
  if (!uri || !userInitiated || !IsPaneLinkUri(uri)) return;
  if (!s.verified || !s.linksEnabled || s.confirming) return;
  const bool wasPending = !s.pendingLink.empty();
  s.pendingLink = uri;
  if (!wasPending) PostMessageW(s.window, WM_HTML_LINK_REQUEST, 0, 0);
}

void OnLinkRequest(PaneState& state) {
  std::shared_ptr<PaneState> keep = state.self.lock();
  if (!keep) return;
  PaneState& s = *keep;
  const std::wstring url = std::exchange(s.pendingLink, std::wstring());
  if (url.empty() || s.closing || !s.verified || !s.linksEnabled || s.confirming) return;
  const std::uint32_t view = s.viewId;
  s.confirming = true;
  const bool confirmed = !s.confirmLinks || ConfirmLink(s.parent, url);
  s.confirming = false;
  if (!confirmed || s.closing || !s.verified || s.viewId != view) return;
  if (s.opener) {
    s.opener(s.parent, url);
  } else {
    ShellExecuteW(s.parent, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

void OnTokenResult(const Weak& weak, std::uint32_t view, const wchar_t* json) {
  auto s = Alive(weak);
  if (!s || !s->hasContent || s->viewId != view || !PaneTokenMatches(json, view)) return;
  s->verified = true;
  if (s->controller) s->controller->put_IsVisible(TRUE);
  InvalidateRect(s->window, nullptr, TRUE);
}

HRESULT OnNavigationCompleted(const Weak& weak, ICoreWebView2NavigationCompletedEventArgs* args) {
  auto s = Alive(weak);
  if (!s || !args || !s->webView) return S_OK;
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (!success || !s->hasContent) return S_OK;
  const std::uint32_t view = s->viewId;
  Com<ICoreWebView2ExecuteScriptCompletedHandler> done;
  MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      done, [weak, view](HRESULT hr, LPCWSTR json) {
        if (SUCCEEDED(hr)) OnTokenResult(weak, view, json);
        return S_OK;
      });
  s->webView->ExecuteScript(kPaneTokenScript, done.Get());
  return S_OK;
}

HRESULT OnNavigationStarting(const Weak& weak, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return S_OK;
  auto s = Alive(weak);
  TaskString uri;
  BOOL user = TRUE;
  args->get_Uri(&uri.text);
  args->get_IsUserInitiated(&user);
  if (s && AllowPaneNavigation(uri.text, user != FALSE, s->expectedUrl)) return S_OK;
  args->put_Cancel(TRUE);
  if (s) RequestLink(*s, uri.text, user != FALSE);
  return S_OK;
}

// What the page wanted opened (a new window, an external scheme) comes to the pane as a
// link request; the page itself never opens it.
template <typename Args>
void RequestLinkOf(const Weak& weak, Args* args) {
  auto s = Alive(weak);
  if (!s) return;
  TaskString uri;
  BOOL user = FALSE;
  args->get_Uri(&uri.text);
  args->get_IsUserInitiated(&user);
  RequestLink(*s, uri.text, user != FALSE);
}

HRESULT OnNewWindow(const Weak& weak, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return S_OK;
  args->put_Handled(TRUE);
  RequestLinkOf(weak, args);
  return S_OK;
}

HRESULT OnExternalScheme(const Weak& weak, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  if (!args) return S_OK;
  args->put_Cancel(TRUE);
  RequestLinkOf(weak, args);
  return S_OK;
}

HRESULT OnResource(const Weak& weak, ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args) return S_OK;
  auto s = weak.lock();
  Com<ICoreWebView2WebResourceRequest> request;
  TaskString uri;
  WebResourceContext context = kContextAll;
  if (SUCCEEDED(args->get_Request(request.Out())) && request) request->get_Uri(&uri.text);
  args->get_ResourceContext(&context);
  const std::wstring_view u = uri.text ? std::wstring_view(uri.text) : std::wstring_view();
  if (s && !s->closing &&
      LetPaneResourceThrough(u, context == kContextImage, s->remoteImages, s->hasContent)) {
    return S_OK;
  }
  // Without the environment no answer can be made: the request is then left to the policy.
  if (!s || !s->environment) return S_OK;
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(s->environment->CreateWebResourceResponse(
          nullptr, 403, L"Blocked", L"Content-Type: text/plain", response.Out())) &&
      response) {
    args->put_Response(response.Get());
  }
  return S_OK;
}

HRESULT OnMoveFocus(const Weak& weak, ICoreWebView2MoveFocusRequestedEventArgs* args) {
  auto s = Alive(weak);
  if (!s || !args) return S_OK;
  MoveFocusReason reason = kFocusNext;
  args->get_Reason(&reason);
  HWND next = GetNextDlgTabItem(s->parent, s->window, reason == kFocusPrevious);
  if (next && next != s->window) {
    args->put_Handled(TRUE);
    SetFocus(next);
  }
  return S_OK;
}

void AddHandlers(PaneState& s) {
  const Weak weak = s.self;
  EventRegistrationToken token{};
  Com<ICoreWebView2MoveFocusRequestedEventHandler> focus;
  MakeHandler<ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller*,
              ICoreWebView2MoveFocusRequestedEventArgs*>(
      focus, [weak](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* a) {
        return OnMoveFocus(weak, a);
      });
  s.controller->add_MoveFocusRequested(focus.Get(), &token);

  Com<ICoreWebView2NavigationStartingEventHandler> starting;
  MakeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
      starting, [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        return OnNavigationStarting(weak, a);
      });
  s.webView->add_NavigationStarting(starting.Get(), &token);

  Com<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
  MakeHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
      newWindow, [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        return OnNewWindow(weak, a);
      });
  s.webView->add_NewWindowRequested(newWindow.Get(), &token);

  Com<ICoreWebView2_18> webView18;
  if (SUCCEEDED(s.webView->QueryInterface(ICoreWebView2_18::kIid,
                                          reinterpret_cast<void**>(webView18.Out()))) &&
      webView18) {
    Com<ICoreWebView2LaunchingExternalUriSchemeEventHandler> external;
    MakeHandler<ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(
        external, [weak](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* a) {
          return OnExternalScheme(weak, a);
        });
    webView18->add_LaunchingExternalUriScheme(external.Get(), &token);
  }

  Com<ICoreWebView2PermissionRequestedEventHandler> permission;
  MakeHandler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2PermissionRequestedEventArgs*>(
      permission, [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
        if (a) a->put_State(kPermissionDeny);
        return S_OK;
      });
  s.webView->add_PermissionRequested(permission.Get(), &token);

  Com<ICoreWebView2WebResourceRequestedEventHandler> resource;
  MakeHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
      resource, [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
        return OnResource(weak, a);
      });
  s.webView->add_WebResourceRequested(resource.Get(), &token);

  Com<ICoreWebView2NavigationCompletedEventHandler> completed;
  MakeHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>(
      completed, [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
        return OnNavigationCompleted(weak, a);
      });
  s.webView->add_NavigationCompleted(completed.Get(), &token);

  Com<ICoreWebView2_4> webView4;
  if (SUCCEEDED(s.webView->QueryInterface(ICoreWebView2_4::kIid,
                                          reinterpret_cast<void**>(webView4.Out()))) &&
      webView4) {
    Com<ICoreWebView2DownloadStartingEventHandler> download;
    MakeHandler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                ICoreWebView2DownloadStartingEventArgs*>(
        download, [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) {
          if (a) {
            a->put_Cancel(TRUE);
            a->put_Handled(TRUE);
          }
          return S_OK;
        });
    webView4->add_DownloadStarting(download.Get(), &token);
  }
}

void Configure(PaneState& s) {
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(s.webView->get_Settings(settings.Out())) && settings) {
    settings->put_IsScriptEnabled(FALSE);
    settings->put_IsWebMessageEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }
  AddHandlers(s);
  // Workers and frames of other origins are covered only by the filter with source kinds.
  Com<ICoreWebView2_22> webView22;
  if (SUCCEEDED(s.webView->QueryInterface(ICoreWebView2_22::kIid,
                                          reinterpret_cast<void**>(webView22.Out()))) &&
      webView22 &&
      SUCCEEDED(webView22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"*", kContextAll,
                                                                               kSourceAll))) {
    return;
  }
  s.webView->AddWebResourceRequestedFilter(L"*", kContextAll);
}

HRESULT OnController(const Weak& weak, HRESULT result, ICoreWebView2Controller* controller) {
  auto s = Alive(weak);
  if (!s) return S_OK;
  s->environmentStarting = false;
  if (FAILED(result) || !controller) {
    PostFailed(*s);
    return S_OK;
  }
  s->controller.Set(controller);
  if (FAILED(controller->get_CoreWebView2(s->webView.Out())) || !s->webView) {
    s->controller->Close();
    s->controller.Reset();
    PostFailed(*s);
    return S_OK;
  }
  Configure(*s);
  s->controller->put_IsVisible(FALSE);
  if (s->hasContent && !LoadPage(*s)) PostFailed(*s);
  return S_OK;
}

HRESULT OnEnvironment(const Weak& weak, HRESULT result, ICoreWebView2Environment* environment) {
  auto s = Alive(weak);
  if (!s) return S_OK;
  if (FAILED(result) || !environment) {
    s->environmentStarting = false;
    PostFailed(*s);
    return S_OK;
  }
  s->environment.Set(environment);
  Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
  MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
              ICoreWebView2Controller*>(
      done, [weak](HRESULT hr, ICoreWebView2Controller* c) { return OnController(weak, hr, c); });
  if (FAILED(environment->CreateCoreWebView2Controller(s->window, done.Get()))) {
    s->environmentStarting = false;
    PostFailed(*s);
  }
  return S_OK;
}

// The loader beside the executable, found without the ordinary search path.
HMODULE LoadWebViewLoader() {
  static HMODULE loader = nullptr;
  if (loader) return loader;
  wchar_t exe[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path(exe, n);
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return nullptr;
  path.resize(slash + 1);
  path += sizeof(void*) == 8 ? L"WebView2Loader64.dll" : L"WebView2Loader.dll";
  if (path.size() >= MAX_PATH) return nullptr;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  loader = LoadLibraryExW(path.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return loader;
}

bool StartRuntime(PaneState& s) {
  HMODULE loader = LoadWebViewLoader();
  if (!loader) return false;
  const auto create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, kCreateEnvironmentEntry)));
  if (!create) return false;
  const Weak weak = s.self;
  Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
  MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>(
      done, [weak](HRESULT hr, ICoreWebView2Environment* e) { return OnEnvironment(weak, hr, e); });
  s.environmentStarting = true;
  if (FAILED(create(nullptr, s.userDataFolder.c_str(), nullptr, done.Get()))) {
    s.environmentStarting = false;
    return false;
  }
  return true;
}

void Paint(HWND window, const PaneState* s) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(window, &ps);
  RECT client{};
  GetClientRect(window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  if (!s || !s->verified) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(dc, kPreparing, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
  }
  EndPaint(window, &ps);
}

LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<PaneState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (s) SizeController(*s);
      return 0;
    case WM_SETFOCUS:
      if (s && s->controller) s->controller->MoveFocus(kFocusProgrammatic);
      return 0;
    case WM_PAINT:
      Paint(window, s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_HTML_LINK_REQUEST:
      if (s) OnLinkRequest(*s);
      return 0;
    case WM_NCDESTROY:
      // Destroyed with its parent: the state must not use the handle again.
      if (s) s->window = nullptr;
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterPaneClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExW(instance, kPaneClass, &wc)) return true;
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PaneProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kPaneClass;
  return RegisterClassExW(&wc) != 0;
}

std::wstring DefaultUserDataFolder() {
  wchar_t base[260] = {};
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, 260);
  if (n == 0 || n > 259) return {};
  return std::wstring(base, n) + L"\\VelmoCustom\\WebView2";
}

}  // namespace

HtmlPaneHandle HtmlPaneCreate(HWND parent, const std::wstring& userDataFolder,
                              HtmlLinkOpener opener) {
  auto s = std::make_shared<PaneState>();
  s->self = s;
  s->opener = std::move(opener);
  s->parent = parent;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  s->comInitialised = SUCCEEDED(com);
  s->userDataFolder = userDataFolder.empty() ? DefaultUserDataFolder() : userDataFolder;
  if (s->userDataFolder.empty()) return nullptr;
  const int made = SHCreateDirectoryExW(nullptr, s->userDataFolder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    return nullptr;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterPaneClass(instance)) return nullptr;
  s->window = CreateWindowExW(
      0, kPaneClass, L"HTML preview",
      WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | WS_TABSTOP, 0, 0, 1, 1, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHtmlPaneId)), instance, nullptr);
  if (!s->window) return nullptr;
  SetWindowLongPtrW(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s.get()));
  return s;
}

bool HtmlPaneShow(const HtmlPaneHandle& pane, std::string_view utf8Html, bool remoteImages,
                  bool linksEnabled, bool confirmLinks, std::uint32_t viewId) {
  if (!pane || pane->closing) return false;
  PaneState& s = *pane;
  std::optional<std::wstring> page = BuildHtmlPanePage(utf8Html, remoteImages, viewId);
  if (!page) return false;
  s.pageText = std::move(*page);
  s.remoteImages = remoteImages;
  s.linksEnabled = linksEnabled;
  s.confirmLinks = confirmLinks;
  s.viewId = viewId;
  s.hasContent = true;
  s.verified = false;
  ShowWindow(s.window, SW_SHOWNA);
  InvalidateRect(s.window, nullptr, TRUE);
  if (s.webView) {
    if (!LoadPage(s)) {
      s.environmentStarting = false;
      PostFailed(s);
    }
    return true;
  }
  if (s.environmentStarting) return true;
  return StartRuntime(s);
}

void HtmlPaneHide(const HtmlPaneHandle& pane) {
  if (!pane) return;
  PaneState& s = *pane;
  s.hasContent = false;
  s.verified = false;
  s.pendingLink.clear();
  s.pageText.clear();
  if (s.webView) s.webView->Stop();
  if (s.controller) s.controller->put_IsVisible(FALSE);
  if (s.window) ShowWindow(s.window, SW_HIDE);
}

void HtmlPaneDestroy(HtmlPaneHandle& pane) {
  if (!pane) return;
  HtmlPaneHide(pane);
  pane->closing = true;
  if (pane->controller) pane->controller->Close();
  pane->webView.Reset();
  pane->controller.Reset();
  pane->environment.Reset();
  if (pane->window) {
    SetWindowLongPtrW(pane->window, GWLP_USERDATA, 0);
    DestroyWindow(std::exchange(pane->window, nullptr));
  }
  if (std::exchange(pane->comInitialised, false)) CoUninitialize();
  pane.reset();
}

HWND HtmlPaneWindow(const HtmlPaneHandle& pane) { return pane ? pane->window : nullptr; }

const std::wstring* HtmlPanePageText(const HtmlPaneHandle& pane) {
  return pane && pane->hasContent ? &pane->pageText : nullptr;
}

bool HtmlPaneVerified(const HtmlPaneHandle& pane) { return pane && pane->verified; }

}  // namespace velmo
