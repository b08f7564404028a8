// A stand-in for the WebView2 loader library, for tests only and never shipped: it exports
// the loader's entry point and implements the interfaces the HTML pane uses, so that the
// pane's real code path runs where no runtime exists. By itself it renders nothing: the tests
// raise the events through the Control of standin_control.h. When VELMO_WEBVIEW_ENGINE names
// the port of the engine driver (tests/browser/webview_engine.mjs), the page goes to a real
// headless Chromium instead, and the engine's navigations, requests, completions and script
// answers come back through the same handlers.
#define VELMO_WV2_SLOT_BODY \
  { return E_NOTIMPL; }
#include "engine_link.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin_control.h"
#include "ui/webview2_api.h"

using namespace velmo::wv2;
using velmo::standin::EngineLink;

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned v = (a << 16) | (b << 8) | c;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

template <class... Interfaces>
class Object : public Interfaces... {
 public:
  virtual ~Object() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  long refs_ = 1;
};

template <class T>
HRESULT Answer(T* self, REFIID iid, void** out, std::initializer_list<IID> iids) {
  if (!out) return E_POINTER;
  for (const IID& known : iids) {
    if (IsEqualIID(iid, known)) {
      *out = self;
      self->AddRef();
      return S_OK;
    }
  }
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

LPWSTR TaskCopy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

template <class T>
struct Held {
  T* p = nullptr;
  void Set(T* value) {
    if (value) value->AddRef();
    if (p) p->Release();
    p = value;
  }
  ~Held() { Set(nullptr); }
};

struct State {
  HRESULT environmentResult = S_OK, controllerResult = S_OK;
  bool deferred = false;
  int environments = 0;
  std::wstring userDataFolder;
  bool hasPage = false;
  std::wstring page;
  int navigations = 0, stops = 0;
  bool visible = true, closed = false;
  RECT bounds{};
  int settingsOn = 127;
  bool filterAll = false, filterAllKinds = false, laterInterfaces = true;
  Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environmentDone;
  Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerDone;
  HWND controllerParent = nullptr;
  Held<ICoreWebView2NavigationStartingEventHandler> starting;
  Held<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
  Held<ICoreWebView2PermissionRequestedEventHandler> permission;
  Held<ICoreWebView2WebResourceRequestedEventHandler> resource;
  Held<ICoreWebView2NavigationCompletedEventHandler> completed;
  Held<ICoreWebView2DownloadStartingEventHandler> download;
  Held<ICoreWebView2MoveFocusRequestedEventHandler> focus;
  Held<ICoreWebView2LaunchingExternalUriSchemeEventHandler> external;
  Held<ICoreWebView2Environment> environment;
  Held<ICoreWebView2> webView;
  Held<ICoreWebView2Controller> controller;
  // With a real engine behind: the line to it, the script answers awaited, what was decided.
  int enginePort = EngineLink::ConfiguredPort();
  std::unique_ptr<EngineLink> engine;
  int nextScript = 0;
  std::map<int, ICoreWebView2ExecuteScriptCompletedHandler*> scripts;
  std::wstring engineLog;
  bool settled = false;
  ~State() {
    for (auto& [id, handler] : scripts) handler->Release();
  }
};
State* g_state = nullptr;
State& S() {
  if (!g_state) g_state = new State;
  return *g_state;
}

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2Settings>(this, iid, out, {kIid});
  }
  HRESULT Put(int bit, BOOL on) {
    S().settingsOn = on ? (S().settingsOn | bit) : (S().settingsOn & ~bit);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return Put(1, v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return Put(2, v); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return Put(4, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return Put(8, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return Put(16, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return Put(32, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return Put(64, v); }
};

class StartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2NavigationStartingEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
  bool user_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2NewWindowRequestedEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
  bool user_;
};

class ExternalArgs final : public Object<ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  ExternalArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2LaunchingExternalUriSchemeEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
  bool user_;
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2PermissionRequestedEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE put_State(PermissionState s) override {
    state = s;
    return S_OK;
  }
  int state = kPermissionDefault;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2DownloadStartingEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override { return S_OK; }
  bool cancel = false;
};

class FocusArgs final : public Object<ICoreWebView2MoveFocusRequestedEventArgs> {
 public:
  explicit FocusArgs(int reason) : reason_(reason) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2MoveFocusRequestedEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Reason(MoveFocusReason* r) override {
    *r = static_cast<MoveFocusReason>(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  int reason_;
};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit CompletedArgs(bool success) : success_(success) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2NavigationCompletedEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    *v = success_;
    return S_OK;
  }

 private:
  bool success_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  explicit Response(int status) : status(status) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2WebResourceResponse>(this, iid, out, {kIid});
  }
  int status;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2WebResourceRequest>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::wstring uri, int context) : uri_(std::move(uri)), context_(context) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2WebResourceRequestedEventArgs>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** r) override {
    *r = new Request(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    status = r ? static_cast<Response*>(r)->status : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* c) override {
    *c = static_cast<WebResourceContext>(context_);
    return S_OK;
  }
  int status = 0;

 private:
  std::wstring uri_;
  int context_;
};

std::wstring TokenOf(const std::wstring& page) {
  const std::wstring marker = L"<meta name=\"velmo-view-token\" content=\"";
  const size_t at = page.find(marker);
  if (at == std::wstring::npos) return L"null";
  const size_t start = at + marker.size();
  const size_t end = page.find(L'"', start);
  return end == std::wstring::npos ? L"null" : L"\"" + page.substr(start, end - start) + L"\"";
}

class WebView final : public Object<ICoreWebView2_22> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (S().laterInterfaces &&
        (IsEqualIID(iid, ICoreWebView2_18::kIid) || IsEqualIID(iid, ICoreWebView2_22::kIid))) {
      return Answer<ICoreWebView2_22>(this, iid, out, {iid});
    }
    return Answer<ICoreWebView2_22>(
        this, iid, out,
        {ICoreWebView2::kIid, ICoreWebView2_2::kIid, ICoreWebView2_3::kIid, ICoreWebView2_4::kIid});
  }
  HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(
      ICoreWebView2LaunchingExternalUriSchemeEventHandler* h, EventRegistrationToken* t) override {
    S().external.Set(h);
    t->value = 8;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, WebResourceContext c, WebResourceRequestSourceKinds kinds) override {
    if (uri && std::wstring(uri) == L"*" && c == kContextAll && kinds == kSourceAll) {
      S().filterAll = true;
      S().filterAllKinds = true;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
    *s = new Settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    State& s = S();
    s.hasPage = true;
    s.page = html ? html : L"";
    ++s.navigations;
    if (!s.enginePort) return S_OK;
    if (!s.engine) s.engine = std::make_unique<EngineLink>();
    if (!s.engine->Connect(s.enginePort)) return E_FAIL;
    // The runtime reports the string's navigation under its data: URL first.
    const std::string url = "data:text/html;charset=utf-8;base64," + Base64(Utf8(s.page));
    if (Starting(Wide(url))) return S_OK;
    s.settled = false;
    const bool sent = s.engine->Send(std::string("scripts\t") + ((s.settingsOn & 1) ? "1" : "0")) &&
                      s.engine->Send("goto\t" + url);
    return sent ? S_OK : E_FAIL;
  }
  // Raises NavigationStarting for a navigation the page did not start by a user's gesture;
  // true when the host cancelled it.
  static bool Starting(const std::wstring& uri, bool user = false) {
    auto* args = new StartingArgs(uri, user);
    if (S().starting.p) S().starting.p->Invoke(S().webView.p, args);
    const bool cancel = args->cancel;
    args->Release();
    return cancel;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    S().starting.Set(h);
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    S().completed.Set(h);
    t->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    S().permission.Set(h);
    t->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    State& s = S();
    if (s.engine && s.engine->Connected()) {
      // The engine answers later, as the runtime does.
      const int id = ++s.nextScript;
      if (h) {
        h->AddRef();
        s.scripts[id] = h;
      }
      return s.engine->Send("eval\t" + std::to_string(id) + "\t" + Utf8(script ? script : L""))
                 ? S_OK
                 : E_FAIL;
    }
    if (h) h->Invoke(S_OK, answer.empty() ? TokenOf(s.page).c_str() : answer.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    ++S().stops;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    S().newWindow.Set(h);
    t->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    S().resource.Set(h);
    t->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          WebResourceContext c) override {
    if (uri && std::wstring(uri) == L"*" && c == kContextAll) S().filterAll = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    S().download.Set(h);
    t->value = 6;
    return S_OK;
  }
  std::wstring answer;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2Controller>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    S().visible = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    S().bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    S().focus.Set(h);
    t->value = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    S().closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** w) override {
    *w = S().webView.p;
    if (*w) (*w)->AddRef();
    return *w ? S_OK : E_FAIL;
  }
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer<ICoreWebView2Environment>(this, iid, out, {kIid});
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    S().controllerParent = parent;
    S().controllerDone.Set(h);
    if (!S().deferred) CompleteController();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream*, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (std::wstring(reason ? reason : L"") != L"Blocked" ||
        std::wstring(headers ? headers : L"") != L"Content-Type: text/plain") {
      status = -status;  // a wrong answer shows as a negative status
    }
    *out = new Response(status);
    return S_OK;
  }
  static void CompleteController() {
    State& s = S();
    auto* h = s.controllerDone.p;
    if (!h) return;
    h->AddRef();
    s.controllerDone.Set(nullptr);
    if (SUCCEEDED(s.controllerResult)) {
      auto* view = new WebView;
      s.webView.Set(view);
      view->Release();
      auto* c = new Controller;
      s.controller.Set(c);
      c->Release();
      h->Invoke(S_OK, c);
    } else {
      h->Invoke(s.controllerResult, nullptr);
    }
    h->Release();
  }
};

void CompleteEnvironment() {
  State& s = S();
  auto* h = s.environmentDone.p;
  if (!h) return;
  h->AddRef();
  s.environmentDone.Set(nullptr);
  if (SUCCEEDED(s.environmentResult)) {
    auto* e = new Environment;
    s.environment.Set(e);
    e->Release();
    h->Invoke(S_OK, e);
  } else {
    h->Invoke(s.environmentResult, nullptr);
  }
  h->Release();
}

class ControlImpl final : public velmo::standin::Control {
 public:
  void SetResults(HRESULT e, HRESULT c) override {
    S().environmentResult = e;
    S().controllerResult = c;
  }
  void SetDeferred(bool d) override { S().deferred = d; }
  void CompletePending() override {
    CompleteEnvironment();
    Environment::CompleteController();
  }
  void Reset() override {
    delete g_state;
    g_state = nullptr;
  }
  int EnvironmentsCreated() override { return S().environments; }
  const wchar_t* UserDataFolder() override { return S().userDataFolder.c_str(); }
  const wchar_t* LastPage() override { return S().hasPage ? S().page.c_str() : nullptr; }
  int Navigations() override { return S().navigations; }
  bool ControllerVisible() override { return S().visible; }
  RECT Bounds() override { return S().bounds; }
  bool Closed() override { return S().closed; }
  int Stops() override { return S().stops; }
  int SettingsOn() override { return S().settingsOn; }
  int Handlers() override {
    const State& s = S();
    return (s.starting.p != nullptr) + (s.newWindow.p != nullptr) + (s.permission.p != nullptr) +
           (s.resource.p != nullptr) + (s.completed.p != nullptr) + (s.download.p != nullptr) +
           (s.focus.p != nullptr) + (s.external.p != nullptr);
  }
  bool EngineRun(int timeoutMs) override {
    State& s = S();
    if (!s.engine) return false;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    while (!s.settled) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (GetTickCount64() >= end) return false;
      std::string line;
      if (!s.engine->Receive(line, 50)) {
        if (!s.engine->Connected()) return false;
        continue;
      }
      Dispatch(Fields(line));
    }
    return true;
  }
  const wchar_t* EngineLog() override { return S().engineLog.c_str(); }
  bool EngineClick(const char* selector) override {
    State& s = S();
    if (!s.engine || !selector) return false;
    s.settled = false;
    return s.engine->Send(std::string("click\t") + selector);
  }
  void Dispatch(const std::vector<std::string>& f) {
    State& s = S();
    const std::string& kind = f[0];
    if (kind == "navigate" && f.size() == 4) {
      const bool cancel = WebView::Starting(Wide(f[2]), f[3] == "1");
      s.engineLog += L"navigate " + Wide(f[2]) + (cancel ? L" cancelled\n" : L" allowed\n");
      s.engine->Send("answer\t" + f[1] + (cancel ? "\tcancel" : "\tallow"));
    } else if (kind == "newwindow" && f.size() == 4) {
      const bool handled = RaiseNewWindow(Wide(f[2]).c_str(), f[3] == "1");
      s.engineLog += L"new window " + Wide(f[2]) + (handled ? L" handled\n" : L" left\n");
      s.engine->Send("answer\t" + f[1] + "\tcancel");
    } else if (kind == "resource" && f.size() == 4) {
      // As with the runtime, only a request the host's filter covers reaches its handler.
      const int status =
          s.filterAll ? RaiseResource(Wide(f[3]).c_str(), std::atoi(f[2].c_str())) : 0;
      s.engineLog +=
          L"resource " + Wide(f[2]) + L" " + Wide(f[3]) + L" " + std::to_wstring(status) + L"\n";
      s.engine->Send("answer\t" + f[1] + (status == 0 ? "\tallow" : "\tblock"));
    } else if (kind == "completed" && f.size() == 2) {
      auto* args = new CompletedArgs(f[1] == "1");
      if (s.completed.p) s.completed.p->Invoke(s.webView.p, args);
      args->Release();
    } else if (kind == "result" && f.size() >= 3) {
      const auto found = s.scripts.find(std::atoi(f[1].c_str()));
      if (found == s.scripts.end()) return;
      ICoreWebView2ExecuteScriptCompletedHandler* h = found->second;
      s.scripts.erase(found);
      h->Invoke(S_OK, Wide(f[2]).c_str());
      h->Release();
    } else if (kind == "settled") {
      s.settled = true;
    } else {
      s.engineLog += L"engine: " + Wide(f.size() > 1 ? f[1] : kind) + L"\n";
      if (kind == "error") s.settled = true;
    }
  }
  void SetLaterInterfaces(bool offered) override { S().laterInterfaces = offered; }
  bool FilterAllSourceKinds() override { return S().filterAllKinds; }
  bool RaiseExternalScheme(const wchar_t* uri, bool user) override {
    auto* args = new ExternalArgs(uri ? uri : L"", user);
    if (S().external.p) S().external.p->Invoke(S().webView.p, args);
    const bool cancel = args->cancel;
    args->Release();
    return cancel;
  }
  bool FilterAllContexts() override { return S().filterAll; }
  bool RaiseNavigationStarting(const wchar_t* uri, bool user) override {
    auto* args = new StartingArgs(uri ? uri : L"", user);
    if (S().starting.p) S().starting.p->Invoke(S().webView.p, args);
    const bool cancel = args->cancel;
    args->Release();
    return cancel;
  }
  bool RaiseNewWindow(const wchar_t* uri, bool user) override {
    auto* args = new NewWindowArgs(uri ? uri : L"", user);
    if (S().newWindow.p) S().newWindow.p->Invoke(S().webView.p, args);
    const bool handled = args->handled;
    args->Release();
    return handled;
  }
  int RaiseResource(const wchar_t* uri, int context) override {
    auto* args = new ResourceArgs(uri ? uri : L"", context);
    if (S().resource.p) S().resource.p->Invoke(S().webView.p, args);
    const int status = args->status;
    args->Release();
    return status;
  }
  int RaisePermission() override {
    auto* args = new PermissionArgs;
    if (S().permission.p) S().permission.p->Invoke(S().webView.p, args);
    const int state = args->state;
    args->Release();
    return state;
  }
  bool RaiseDownload() override {
    auto* args = new DownloadArgs;
    if (S().download.p) S().download.p->Invoke(S().webView.p, args);
    const bool cancel = args->cancel;
    args->Release();
    return cancel;
  }
  void RaiseNavigationCompleted(bool success, const wchar_t* answer) override {
    if (auto* view = static_cast<WebView*>(S().webView.p)) view->answer = answer ? answer : L"";
    auto* args = new CompletedArgs(success);
    if (S().completed.p) S().completed.p->Invoke(S().webView.p, args);
    args->Release();
  }
  bool RaiseMoveFocus(int reason) override {
    auto* args = new FocusArgs(reason);
    if (S().focus.p) S().focus.p->Invoke(S().controller.p, args);
    const bool handled = args->handled;
    args->Release();
    return handled;
  }
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  State& s = S();
  if (!handler) return E_POINTER;
  ++s.environments;
  s.userDataFolder = userDataFolder ? userDataFolder : L"";
  s.environmentDone.Set(handler);
  if (!s.deferred) CompleteEnvironment();
  return S_OK;
}

extern "C" __declspec(dllexport) velmo::standin::Control* __cdecl VelmoWebViewStandin() {
  static ControlImpl control;
  return &control;
}
