#pragma once
// The WebView2 runtime's COM interfaces, as far as the HTML pane uses them, declared from the
// public WebView2 Win32 API reference, release 1.0.1150.38 (ICoreWebView2 up to _4, its
// controller, environment, settings, the eight events and the web resource objects), and
// from release 1.0.2365.46 the two later extensions the host asks for when the runtime offers
// them: ICoreWebView2_18 (LaunchingExternalUriScheme) and ICoreWebView2_22 (the resource
// filter with request source kinds). Slots the host never calls keep their place in the table
// under a Slot_ name and take no arguments: only their count matters, because nothing ever
// calls them.
#include <objidl.h>
#include <windows.h>

namespace velmo::wv2 {

struct EventRegistrationToken {
  __int64 value;
};

enum WebResourceContext : int {
  kContextAll = 0,
  kContextDocument = 1,
  kContextStylesheet = 2,
  kContextImage = 3,
  kContextMedia = 4,
  kContextFont = 5,
  kContextScript = 6,
};

// Bit flags; all sources is every bit.
enum WebResourceRequestSourceKinds : int {
  kSourceNone = 0,
  kSourceDocument = 1,
  kSourceSharedWorker = 2,
  kSourceServiceWorker = 4,
  kSourceAll = -1,
};

enum PermissionState : int { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
enum MoveFocusReason : int { kFocusProgrammatic = 0, kFocusNext = 1, kFocusPrevious = 2 };

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// A test stand-in that implements the interfaces gives the slots a body of its own.
#ifndef VELMO_WV2_SLOT_BODY
#define VELMO_WV2_SLOT_BODY = 0
#endif
#define VELMO_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE Slot_##name() VELMO_WV2_SLOT_BODY

struct ICoreWebView2Settings : IUnknown {
  static constexpr IID kIid = {
      0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  VELMO_WV2_SLOT(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_IsWebMessageEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_AreDefaultScriptDialogsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  VELMO_WV2_SLOT(get_AreHostObjectsAllowed);
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  VELMO_WV2_SLOT(get_IsZoomControlEnabled);
  VELMO_WV2_SLOT(put_IsZoomControlEnabled);
  VELMO_WV2_SLOT(get_IsBuiltInErrorPageEnabled);
  VELMO_WV2_SLOT(put_IsBuiltInErrorPageEnabled);
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  VELMO_WV2_SLOT(get_IsRedirected);
  VELMO_WV2_SLOT(get_RequestHeaders);
  VELMO_WV2_SLOT(get_Cancel);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  VELMO_WV2_SLOT(get_NavigationId);
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  VELMO_WV2_SLOT(get_WebErrorStatus);
  VELMO_WV2_SLOT(get_NavigationId);
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VELMO_WV2_SLOT(put_NewWindow);
  VELMO_WV2_SLOT(get_NewWindow);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  VELMO_WV2_SLOT(get_Handled);
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  VELMO_WV2_SLOT(GetDeferral);
  VELMO_WV2_SLOT(get_WindowFeatures);
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
  VELMO_WV2_SLOT(get_Uri);
  VELMO_WV2_SLOT(get_PermissionKind);
  VELMO_WV2_SLOT(get_IsUserInitiated);
  VELMO_WV2_SLOT(get_State);
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
  VELMO_WV2_SLOT(GetDeferral);
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr IID kIid = {
      0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VELMO_WV2_SLOT(put_Uri);
  VELMO_WV2_SLOT(get_Method);
  VELMO_WV2_SLOT(put_Method);
  VELMO_WV2_SLOT(get_Content);
  VELMO_WV2_SLOT(put_Content);
  VELMO_WV2_SLOT(get_Headers);
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr IID kIid = {
      0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  VELMO_WV2_SLOT(get_Content);
  VELMO_WV2_SLOT(put_Content);
  VELMO_WV2_SLOT(get_Headers);
  VELMO_WV2_SLOT(get_StatusCode);
  VELMO_WV2_SLOT(put_StatusCode);
  VELMO_WV2_SLOT(get_ReasonPhrase);
  VELMO_WV2_SLOT(put_ReasonPhrase);
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  VELMO_WV2_SLOT(get_Response);
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  VELMO_WV2_SLOT(GetDeferral);
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  static constexpr IID kIid = {
      0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};
  VELMO_WV2_SLOT(get_DownloadOperation);
  VELMO_WV2_SLOT(get_Cancel);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  VELMO_WV2_SLOT(get_ResultFilePath);
  VELMO_WV2_SLOT(put_ResultFilePath);
  VELMO_WV2_SLOT(get_Handled);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  VELMO_WV2_SLOT(GetDeferral);
};

struct ICoreWebView2MoveFocusRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x2d6aa13b, 0x3839, 0x4a15, {0x92, 0xfc, 0xd8, 0x8b, 0x3c, 0x0d, 0x9c, 0x9d}};
  virtual HRESULT STDMETHODCALLTYPE get_Reason(MoveFocusReason* reason) = 0;
  VELMO_WV2_SLOT(get_Handled);
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// The reference lists the members alphabetically; the order here is the declaration order
// (URI, origin, user gesture, cancel, deferral). Its identifier could not be confirmed from
// the reference pages: a runtime that does not answer it simply leaves the event unhandled,
// and NavigationStarting still cancels the navigation.
struct ICoreWebView2LaunchingExternalUriSchemeEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x07d1a6c3, 0x7175, 0x4ba1, {0x93, 0x06, 0xe5, 0x93, 0xca, 0x07, 0xe4, 0x6c}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VELMO_WV2_SLOT(get_InitiatingOrigin);
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  VELMO_WV2_SLOT(get_Cancel);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  VELMO_WV2_SLOT(GetDeferral);
};

// Handlers: IUnknown and one Invoke.
#define VELMO_WV2_HANDLER(Name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7, ...) \
  struct Name : IUnknown {                                                       \
    static constexpr IID kIid = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};  \
    virtual HRESULT STDMETHODCALLTYPE Invoke(__VA_ARGS__) = 0;                   \
  }

VELMO_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                  0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d, HRESULT result,
                  ICoreWebView2Environment* environment);
VELMO_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                  0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c, HRESULT result,
                  ICoreWebView2Controller* controller);
VELMO_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d,
                  0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3, ICoreWebView2* sender,
                  ICoreWebView2NavigationStartingEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93,
                  0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c, ICoreWebView2* sender,
                  ICoreWebView2NavigationCompletedEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97,
                  0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51, ICoreWebView2* sender,
                  ICoreWebView2NewWindowRequestedEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2PermissionRequestedEventHandler, 0x15e1c6a3, 0xc72a, 0x4df3, 0x91,
                  0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd, ICoreWebView2* sender,
                  ICoreWebView2PermissionRequestedEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                  0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71, ICoreWebView2* sender,
                  ICoreWebView2WebResourceRequestedEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2DownloadStartingEventHandler, 0xefedc989, 0xc396, 0x41ca, 0x83, 0xf7,
                  0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24, ICoreWebView2* sender,
                  ICoreWebView2DownloadStartingEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2MoveFocusRequestedEventHandler, 0x69035451, 0x6dc7, 0x4cb8, 0x9b,
                  0xce, 0xb2, 0xbd, 0x70, 0xad, 0x28, 0x9f, ICoreWebView2Controller* sender,
                  ICoreWebView2MoveFocusRequestedEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2LaunchingExternalUriSchemeEventHandler, 0x74f712e0, 0x8165, 0x43a9,
                  0xa1, 0x3f, 0x0c, 0xce, 0x59, 0x7e, 0x75, 0xdf, ICoreWebView2* sender,
                  ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
VELMO_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99,
                  0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc, HRESULT result, LPCWSTR resultJson);

#undef VELMO_WV2_HANDLER

struct ICoreWebView2 : IUnknown {
  static constexpr IID kIid = {
      0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  VELMO_WV2_SLOT(get_Source);
  VELMO_WV2_SLOT(Navigate);
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_NavigationStarting);
  VELMO_WV2_SLOT(add_ContentLoading);
  VELMO_WV2_SLOT(remove_ContentLoading);
  VELMO_WV2_SLOT(add_SourceChanged);
  VELMO_WV2_SLOT(remove_SourceChanged);
  VELMO_WV2_SLOT(add_HistoryChanged);
  VELMO_WV2_SLOT(remove_HistoryChanged);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_NavigationCompleted);
  VELMO_WV2_SLOT(add_FrameNavigationStarting);
  VELMO_WV2_SLOT(remove_FrameNavigationStarting);
  VELMO_WV2_SLOT(add_FrameNavigationCompleted);
  VELMO_WV2_SLOT(remove_FrameNavigationCompleted);
  VELMO_WV2_SLOT(add_ScriptDialogOpening);
  VELMO_WV2_SLOT(remove_ScriptDialogOpening);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_PermissionRequested);
  VELMO_WV2_SLOT(add_ProcessFailed);
  VELMO_WV2_SLOT(remove_ProcessFailed);
  VELMO_WV2_SLOT(AddScriptToExecuteOnDocumentCreated);
  VELMO_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  VELMO_WV2_SLOT(CapturePreview);
  VELMO_WV2_SLOT(Reload);
  VELMO_WV2_SLOT(PostWebMessageAsJson);
  VELMO_WV2_SLOT(PostWebMessageAsString);
  VELMO_WV2_SLOT(add_WebMessageReceived);
  VELMO_WV2_SLOT(remove_WebMessageReceived);
  VELMO_WV2_SLOT(CallDevToolsProtocolMethod);
  VELMO_WV2_SLOT(get_BrowserProcessId);
  VELMO_WV2_SLOT(get_CanGoBack);
  VELMO_WV2_SLOT(get_CanGoForward);
  VELMO_WV2_SLOT(GoBack);
  VELMO_WV2_SLOT(GoForward);
  VELMO_WV2_SLOT(GetDevToolsProtocolEventReceiver);
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_NewWindowRequested);
  VELMO_WV2_SLOT(add_DocumentTitleChanged);
  VELMO_WV2_SLOT(remove_DocumentTitleChanged);
  VELMO_WV2_SLOT(get_DocumentTitle);
  VELMO_WV2_SLOT(AddHostObjectToScript);
  VELMO_WV2_SLOT(RemoveHostObjectFromScript);
  VELMO_WV2_SLOT(OpenDevToolsWindow);
  VELMO_WV2_SLOT(add_ContainsFullScreenElementChanged);
  VELMO_WV2_SLOT(remove_ContainsFullScreenElementChanged);
  VELMO_WV2_SLOT(get_ContainsFullScreenElement);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_WebResourceRequested);
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  WebResourceContext context) = 0;
  VELMO_WV2_SLOT(RemoveWebResourceRequestedFilter);
  VELMO_WV2_SLOT(add_WindowCloseRequested);
  VELMO_WV2_SLOT(remove_WindowCloseRequested);
};

struct ICoreWebView2_2 : ICoreWebView2 {
  static constexpr IID kIid = {
      0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
  VELMO_WV2_SLOT(add_WebResourceResponseReceived);
  VELMO_WV2_SLOT(remove_WebResourceResponseReceived);
  VELMO_WV2_SLOT(NavigateWithWebResourceRequest);
  VELMO_WV2_SLOT(add_DOMContentLoaded);
  VELMO_WV2_SLOT(remove_DOMContentLoaded);
  VELMO_WV2_SLOT(get_CookieManager);
  VELMO_WV2_SLOT(get_Environment);
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
  static constexpr IID kIid = {
      0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
  VELMO_WV2_SLOT(TrySuspend);
  VELMO_WV2_SLOT(Resume);
  VELMO_WV2_SLOT(get_IsSuspended);
  VELMO_WV2_SLOT(SetVirtualHostNameToFolderMapping);
  VELMO_WV2_SLOT(ClearVirtualHostNameToFolderMapping);
};

struct ICoreWebView2_4 : ICoreWebView2_3 {
  static constexpr IID kIid = {
      0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
  VELMO_WV2_SLOT(add_FrameCreated);
  VELMO_WV2_SLOT(remove_FrameCreated);
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
      ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_DownloadStarting);
};

// ICoreWebView2_5 to _17: only their slot counts matter here (members per the reference:
// 2, 1, 1, 7, 9, 2, 3, 3, 1, 3, 4, 3, 1).
// Slot names carry the interface's number, so that a later step adds slots instead of
// overriding an earlier step's.
#define VELMO_WV2_S(n, x) VELMO_WV2_SLOT(n##_##x)
#define VELMO_WV2_SLOTS_1(n) VELMO_WV2_S(n, a);
#define VELMO_WV2_SLOTS_2(n) VELMO_WV2_SLOTS_1(n) VELMO_WV2_S(n, b);
#define VELMO_WV2_SLOTS_3(n) VELMO_WV2_SLOTS_2(n) VELMO_WV2_S(n, c);
#define VELMO_WV2_SLOTS_4(n) VELMO_WV2_SLOTS_3(n) VELMO_WV2_S(n, d);
#define VELMO_WV2_SLOTS_7(n)              \
  VELMO_WV2_SLOTS_4(n) VELMO_WV2_S(n, e); \
  VELMO_WV2_S(n, f);                      \
  VELMO_WV2_S(n, g);
#define VELMO_WV2_SLOTS_9(n)              \
  VELMO_WV2_SLOTS_7(n) VELMO_WV2_S(n, h); \
  VELMO_WV2_S(n, i);
// A step the host never asks for by identifier.
#define VELMO_WV2_STEP(n, base, count)              \
  struct ICoreWebView2_##n : ICoreWebView2_##base { \
    VELMO_WV2_SLOTS_##count(n)                      \
  }

VELMO_WV2_STEP(5, 4, 2);
VELMO_WV2_STEP(6, 5, 1);
VELMO_WV2_STEP(7, 6, 1);
VELMO_WV2_STEP(8, 7, 7);
VELMO_WV2_STEP(9, 8, 9);
VELMO_WV2_STEP(10, 9, 2);
VELMO_WV2_STEP(11, 10, 3);
VELMO_WV2_STEP(12, 11, 3);
VELMO_WV2_STEP(13, 12, 1);
VELMO_WV2_STEP(14, 13, 3);
VELMO_WV2_STEP(15, 14, 4);
VELMO_WV2_STEP(16, 15, 3);
VELMO_WV2_STEP(17, 16, 1);

// The identifiers of _18 and _22 could not be confirmed from the reference pages, which do
// not print them; a runtime that does not answer one keeps the host on the older path.
struct ICoreWebView2_18 : ICoreWebView2_17 {
  static constexpr IID kIid = {
      0x7a626017, 0x28be, 0x49b2, {0xb8, 0x65, 0x3b, 0xa2, 0xb3, 0x52, 0x2d, 0x90}};
  virtual HRESULT STDMETHODCALLTYPE
  add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* handler,
                                 EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_LaunchingExternalUriScheme);
};

// _19, _20 and _21: 2, 1 and 1 members.
VELMO_WV2_STEP(19, 18, 2);
VELMO_WV2_STEP(20, 19, 1);
VELMO_WV2_STEP(21, 20, 1);

struct ICoreWebView2_22 : ICoreWebView2_21 {
  static constexpr IID kIid = {
      0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}};
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, WebResourceContext context, WebResourceRequestSourceKinds kinds) = 0;
  VELMO_WV2_SLOT(RemoveWebResourceRequestedFilterWithRequestSourceKinds);
};

#undef VELMO_WV2_STEP
#undef VELMO_WV2_SLOTS_9
#undef VELMO_WV2_SLOTS_7
#undef VELMO_WV2_SLOTS_4
#undef VELMO_WV2_SLOTS_3
#undef VELMO_WV2_SLOTS_2
#undef VELMO_WV2_SLOTS_1
#undef VELMO_WV2_S

struct ICoreWebView2Controller : IUnknown {
  static constexpr IID kIid = {
      0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  VELMO_WV2_SLOT(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  VELMO_WV2_SLOT(get_Bounds);
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  VELMO_WV2_SLOT(get_ZoomFactor);
  VELMO_WV2_SLOT(put_ZoomFactor);
  VELMO_WV2_SLOT(add_ZoomFactorChanged);
  VELMO_WV2_SLOT(remove_ZoomFactorChanged);
  VELMO_WV2_SLOT(SetBoundsAndZoomFactor);
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
      ICoreWebView2MoveFocusRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VELMO_WV2_SLOT(remove_MoveFocusRequested);
  VELMO_WV2_SLOT(add_GotFocus);
  VELMO_WV2_SLOT(remove_GotFocus);
  VELMO_WV2_SLOT(add_LostFocus);
  VELMO_WV2_SLOT(remove_LostFocus);
  VELMO_WV2_SLOT(add_AcceleratorKeyPressed);
  VELMO_WV2_SLOT(remove_AcceleratorKeyPressed);
  VELMO_WV2_SLOT(get_ParentWindow);
  VELMO_WV2_SLOT(put_ParentWindow);
  VELMO_WV2_SLOT(NotifyParentWindowPositionChanged);
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  static constexpr IID kIid = {
      0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
  VELMO_WV2_SLOT(get_BrowserVersionString);
  VELMO_WV2_SLOT(add_NewBrowserVersionAvailable);
  VELMO_WV2_SLOT(remove_NewBrowserVersionAvailable);
};

#undef VELMO_WV2_SLOT
#undef VELMO_WV2_SLOT_BODY

// The loader library's entry point; the options argument is always null here.
using CreateEnvironmentWithOptionsFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kCreateEnvironmentEntry[] = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace velmo::wv2
