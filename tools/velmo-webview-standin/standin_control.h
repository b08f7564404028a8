#pragma once
// The test side of the web view stand-in loader: tests reach it through the DLL's export
// "VelmoWebViewStandin" and raise, one by one, the events a real engine would raise.
#include <windows.h>

namespace velmo::standin {

struct Control {
  // Start-up: results of the environment and controller creation, and whether their
  // completions wait for CompletePending (as with a real runtime) or run at once.
  virtual void SetResults(HRESULT environment, HRESULT controller) = 0;
  virtual void SetDeferred(bool deferred) = 0;
  virtual void CompletePending() = 0;
  virtual void Reset() = 0;

  // What the host did.
  virtual int EnvironmentsCreated() = 0;
  virtual const wchar_t* UserDataFolder() = 0;
  virtual const wchar_t* LastPage() = 0;  // the last NavigateToString text, or null
  virtual int Navigations() = 0;
  virtual bool ControllerVisible() = 0;
  virtual RECT Bounds() = 0;
  virtual bool Closed() = 0;
  virtual int Stops() = 0;
  // Settings still on, as bits: 1 scripts, 2 web messages, 4 host objects, 8 developer
  // tools, 16 script dialogs, 32 context menus, 64 status bar.
  virtual int SettingsOn() = 0;
  virtual int Handlers() = 0;  // of the eight events, how many have a handler
  virtual bool FilterAllContexts() = 0;

  // Events; each answers what the host's handler decided.
  virtual bool RaiseNavigationStarting(const wchar_t* uri, bool user) = 0;  // cancelled
  virtual bool RaiseNewWindow(const wchar_t* uri, bool user) = 0;           // handled
  virtual int RaiseResource(const wchar_t* uri, int context) = 0;           // status, 0 left alone
  virtual int RaisePermission() = 0;                                        // state set
  virtual bool RaiseDownload() = 0;                                         // cancelled
  // The token script is answered from the page (its first token meta element) unless an
  // answer is given.
  virtual void RaiseNavigationCompleted(bool success, const wchar_t* scriptAnswer) = 0;
  virtual bool RaiseMoveFocus(int reason) = 0;  // handled

  // The later interfaces (_18 external schemes, _22 the filter with source kinds) are offered
  // unless turned off before the controller is made, as an older runtime would.
  virtual void SetLaterInterfaces(bool offered) = 0;
  virtual bool FilterAllSourceKinds() = 0;
  virtual bool RaiseExternalScheme(const wchar_t* uri, bool user) = 0;  // cancelled

  // With a real engine (VELMO_WEBVIEW_ENGINE set): handles what the engine reports for the
  // page last given, pumping this thread's messages, until the page has settled; false on a
  // timeout or a lost line. The log lists each navigation and request and the host's answer.
  virtual bool EngineRun(int timeoutMs) = 0;
  virtual const wchar_t* EngineLog() = 0;
  // A user's click on the element the CSS selector names; EngineRun then waits for its effects.
  virtual bool EngineClick(const char* selector) = 0;

  // Every later event from a released host must do nothing: the stand-in keeps the
  // handlers it was given until Reset.
};

using ControlFn = Control*(__cdecl*)();

}  // namespace velmo::standin
