/*
 * Carries out the command that switches the mail storage format: MigrateStorage refuses while
 * other work runs, asks for the format, hands the switch to SwitchStorage and reports how it
 * ended. Its callback passes the steps to ProgressWindow, which keeps the owner window disabled
 * meanwhile. MigrateStorage runs no message loop of its own during the switch, so the progress
 * window has to paint itself at once after a change of text.
 */
#include "ui/migration_command.h"

#include "store/messages.h"
#include "store/store_settings.h"

namespace velmo {
namespace {

constexpr wchar_t kProgressClass[] = L"VelmoMigrationProgress";

class ProgressWindow {
 public:
  explicit ProgressWindow(HWND owner) : owner_(owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kProgressClass;
    RegisterClassExW(&wc);  // already registered on a second run: fine
    HDC dc = GetDC(owner);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(owner, dc);
    // Sizes are given for 96 dpi; at 144 dpi the width of 550 becomes 825.
    const int width = MulDiv(550, dpi, 96);
    const int height = MulDiv(155, dpi, 96);
    RECT frame{};
    if (!owner || !GetWindowRect(owner, &frame))
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &frame, 0);
    const int x = frame.left + ((frame.right - frame.left) - width) / 2;
    const int y = frame.top + ((frame.bottom - frame.top) - height) / 2;
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, store_msg::kMigrateWindowTitle,
                              WS_POPUP | WS_CAPTION | WS_VISIBLE, x, y, width, height, owner,
                              nullptr, instance, nullptr);
    // Without a window the switch still runs: the owner stays enabled and Show does nothing.
    if (!window_) return;
    RECT client{};
    GetClientRect(window_, &client);
    const int margin = MulDiv(12, dpi, 96);
    text_ = CreateWindowExW(0, L"STATIC", store_msg::kMigratePreparing, WS_CHILD | WS_VISIBLE,
                            margin, margin, client.right - 2 * margin, client.bottom - 2 * margin,
                            window_, nullptr, instance, nullptr);
    if (text_)
      SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                   TRUE);
    // Blocks the owner so that the user cannot start another command there during the switch; done
    // only once there is a window to show for it.
    if (owner_) EnableWindow(owner_, FALSE);
    UpdateWindow(window_);
  }
  ~ProgressWindow() { Close(); }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  void Show(const std::wstring& text) {
    if (!text_) return;
    SetWindowTextW(text_, text.c_str());
    UpdateWindow(window_);
  }
  void Close() {
    // The owner is enabled before the window goes, or Windows could activate some other window
    // instead. The cleared handles let the destructor call Close a second time without effect.
    if (owner_) EnableWindow(owner_, TRUE);
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    text_ = nullptr;
    owner_ = nullptr;
  }

 private:
  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  HWND text_ = nullptr;
};

// Puts the texts in place of the successive "%s" of the pattern.
std::wstring Format(const wchar_t* pattern, const std::wstring& a, const std::wstring& b = {}) {
  std::wstring out = pattern;
  size_t from = 0;
  for (const std::wstring* value : {&a, &b}) {
    const size_t at = out.find(L"%s", from);
    if (at == std::wstring::npos) break;
    out.replace(at, 2, *value);
    // The search goes on behind the inserted text, so a "%s" inside a name stays as it is: "%s /
    // %s" with "%s" and "x" gives "%s / x".
    from = at + value->size();
  }
  return out;
}

std::wstring TargetText(const std::wstring& name) {
  return name.empty() ? std::wstring(store_msg::kMigrateWholeStorage) : name;
}

}  // namespace

void MigrateStorage(HWND window, MigrationPeers& peers, StoreRecord& record) {
  if (peers.Busy()) {
    peers.Ask(window, store_msg::kMigrateBusy, store_msg::kAppCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (peers.DataFolderChangePending()) {
    peers.Ask(window, store_msg::kMigrateRestartFirst, store_msg::kAppCaption,
              MB_OK | MB_ICONINFORMATION);
    return;
  }
  const bool currentPerMessage = PerMessageStoreInForce(CurrentStoreSettings());
  const int answer = peers.Ask(
      window,
      Format(store_msg::kMigrateQuestion,
             currentPerMessage ? store_msg::kKindMaildir : store_msg::kKindDat),
      store_msg::kMigrateQuestionCaption, MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONQUESTION);
  // Cancel, which is the default button, ends here, as does a result that is neither yes nor no.
  if (answer != IDYES && answer != IDNO) return;
  const bool toPerMessage = answer == IDYES;
  // Busy is asked again because work may have started while the question was open. Choosing the
  // format already in use changes nothing.
  if (toPerMessage == currentPerMessage || peers.Busy()) return;

  // The workers are stopped only after the last early return, so a cancelled command leaves them
  // running.
  peers.StopPushWorkers();
  ProgressWindow progress(window);
  const MigrationProgress report = [&progress](const std::wstring& step, const std::wstring& name) {
    if (step == kStepRecordName)
      progress.Show(store_msg::kMigrateRecording);
    else
      progress.Show(StepDisplayText(step) + L"\r\n\r\n" +
                    Format(store_msg::kMigrateTarget, TargetText(name)));
  };
  SwitchReport result;
  const SwitchResult outcome = SwitchStorage(toPerMessage, peers.Boxes(), record, report, result);
  // Closed before the result box, so that box gets an enabled owner.
  progress.Close();
  switch (outcome) {
    case SwitchResult::kCopyFailed:
      peers.Ask(window,
                Format(store_msg::kMigrateFailed, TargetText(result.currentName),
                       StepDisplayText(result.currentStep)),
                store_msg::kAppCaption, MB_OK | MB_ICONERROR);
      break;
    case SwitchResult::kRecordFailed:
      peers.Ask(window, store_msg::kMigrateRecordFailed, store_msg::kAppCaption,
                MB_OK | MB_ICONERROR);
      break;
    case SwitchResult::kDone:
      peers.Ask(window, store_msg::kMigrateDone, store_msg::kAppCaption,
                MB_OK | MB_ICONINFORMATION);
      break;
  }
}

}  // namespace velmo
