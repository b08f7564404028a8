#include "store/migration.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "store/box_file.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store/messages.h"
#include "store/paths.h"
#include "store/store_settings.h"
#include "store/store_ui.h"

namespace velmo {
namespace {

constexpr int kMaxTerminators = 1000000;
constexpr size_t kCountBlock = 32768;

int NonNullCount(const MailBox& box) {
  int count = 0;
  for (const ItemPtr& item : box.Items)
    if (item) ++count;
  return count;
}

std::wstring SourceFolder(const StoreSettings& settings, bool& perMessage) {
  perMessage = settings.MaildirMode == 1 && !settings.MailboxStore.empty();
  if (settings.MailboxStore.empty()) {
    std::wstring folder = settings.DataFolder;
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
  }
  std::wstring folder;
  if (!StoreFolderPath(settings.DataFolder, perMessage, settings.MailboxStore, folder))
    return std::wstring();
  return folder;
}

// Loads one box found in the source storage and checks it is whole.
bool ReadSourceBox(bool perMessage, const std::wstring& source, const std::wstring& name,
                   MailBox& scratch) {
  if (perMessage) {
    std::wstring folder;
    return JoinPath(source, name, folder) && StoreLoadBox(folder, scratch, false);
  }
  const int terminators = CountTerminators(source, name);
  return terminators >= 0 && LoadDataFileAt(source, name, scratch, false) &&
         NonNullCount(scratch) == terminators;
}

}  // namespace

std::wstring StepDisplayText(const std::wstring& step) {
  struct Pair {
    const wchar_t* name;
    const wchar_t* text;
  };
  static constexpr Pair kSteps[] = {
      {kStepOpenSourceName, store_msg::kStepOpenSource},
      {kStepCreateDestinationName, store_msg::kStepCreateDestination},
      {kStepEnumerateName, store_msg::kStepEnumerate},
      {kStepReadSourceName, store_msg::kStepReadSource},
      {kStepWriteDestinationName, store_msg::kStepWriteDestination},
      {kStepReadDestinationIndexName, store_msg::kStepReadDestinationIndex},
      {kStepReadDestinationDatName, store_msg::kStepReadDestinationDat},
      {kStepCompareName, store_msg::kStepCompare},
  };
  for (const Pair& pair : kSteps)
    if (step == pair.name) return pair.text;
  return step;
}

int CountTerminators(const std::wstring& folder, const std::wstring& fileName) {
  std::wstring path;
  if (!JoinPath(folder, fileName, path) || QueryPath(path) != PathKind::kFile) return -1;
  FileHandle file = OpenForReading(path);
  if (!file.Valid()) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return -1;
  if (size.QuadPart == 0) return 0;
  if (size.QuadPart <= 2) return -1;
  std::vector<unsigned char> block(kCountBlock);
  std::uint64_t window = 0;  // the last five bytes
  std::uint64_t seen = 0;    // bytes after the mark
  std::uint64_t offset = 0;
  int count = 0;
  constexpr std::uint64_t kTerminator = 0x0D0A2E0D0Aull;  // CR LF "." CR LF
  constexpr std::uint64_t kMask = 0xFFFFFFFFFFull;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
      return -1;
    if (got == 0) break;
    size_t i = 0;
    if (offset == 0 && got >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF) i = 3;
    offset += got;
    for (; i < got; ++i) {
      const unsigned char c = block[i];
      if (c == 0) return -1;
      window = ((window << 8) | c) & kMask;
      ++seen;
      if (seen >= 5 && window == kTerminator && ++count > kMaxTerminators) return -1;
    }
  }
  if (count > 0) return seen >= 5 && window == kTerminator ? count : -1;
  return seen == 0 ? 0 : -1;
}

bool SameContent(const MailBox& source, const MailBox& copy) {
  size_t at = 0;
  for (const ItemPtr& item : source.Items) {
    if (!item) continue;
    if (at >= copy.Items.size()) return false;
    const MailItem* other = copy.Items[at++].get();
    if (!other || item->Mark != other->Mark || item->Status != other->Status) return false;
    const std::string_view a = item->Body ? std::string_view(*item->Body) : std::string_view();
    const std::string_view b = other->Body ? std::string_view(*other->Body) : std::string_view();
    if (a != b) return false;
  }
  return at == copy.Items.size();
}

bool CopyAndVerifyBox(bool toPerMessage, const std::wstring& destination,
                      const std::wstring& fileName, MailBox& box, std::wstring& currentStep,
                      const MigrationProgress& progress) {
  auto step = [&](const wchar_t* name) {
    currentStep = name;
    if (progress) progress(currentStep, fileName);
  };
  step(kStepWriteDestinationName);
  std::wstring boxFolder;
  if (toPerMessage) {
    if (!JoinPath(destination, fileName, boxFolder) || !StoreSaveBox(boxFolder, box, kSaveBodies))
      return false;
  } else if (!SaveDataFileAt(destination, fileName, box, kSaveBodies)) {
    return false;
  }
  MailBox copy;
  copy.ReceiveProtocol = box.ReceiveProtocol;
  step(toPerMessage ? kStepReadDestinationIndexName : kStepReadDestinationDatName);
  const bool read = toPerMessage ? StoreLoadBox(boxFolder, copy, false)
                                 : LoadDataFileAt(destination, fileName, copy, false);
  if (!read) return false;
  step(kStepCompareName);
  const bool same = SameContent(box, copy);
  FreeItems(copy.Items);
  return same;
}

bool CopyAllBoxes(bool toPerMessage, const BoxList& boxes, int count, std::wstring& newStoreName,
                  std::wstring& currentName, std::wstring& currentStep,
                  const MigrationProgress& progress) {
  const StoreSettings settings = CurrentStoreSettings();
  auto step = [&](const wchar_t* name) {
    currentStep = name;
    if (progress) progress(currentStep, currentName);
  };
  currentName.clear();
  step(kStepOpenSourceName);
  bool sourcePerMessage = false;
  const std::wstring source = SourceFolder(settings, sourcePerMessage);
  if (source.empty() || !IsRealDirectory(source)) return false;

  step(kStepCreateDestinationName);
  std::wstring base;
  std::wstring destination;
  newStoreName = L"g" + GuidHex16();
  if (!JoinPath(settings.DataFolder, toPerMessage ? kMessageStoreFolder : kFileStoreFolder, base) ||
      !EnsureDirectory(base) ||
      !StoreFolderPath(settings.DataFolder, toPerMessage, newStoreName, destination) ||
      !CreateDirectoryW(destination.c_str(), nullptr) || !IsRealDirectory(destination))
    return false;

  step(kStepEnumerateName);
  std::wstring query;
  if (!JoinPath(source, L"*", query)) return false;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(query.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  } else {
    std::unique_ptr<void, decltype(&FindClose)> guard(search, &FindClose);
    do {
      const std::wstring name = found.cFileName;
      const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!IsValidDataFileName(name) || isFolder != sourcePerMessage) continue;
      currentName = name;
      step(kStepReadSourceName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
      MailBox scratch;
      scratch.ReceiveProtocol = 1;  // so that every stored flag is read
      const bool ok = ReadSourceBox(sourcePerMessage, source, name, scratch) &&
                      CopyAndVerifyBox(toPerMessage, destination, name, scratch, currentStep,
                                       progress);
      FreeItems(scratch.Items);
      if (!ok) return false;
      step(kStepEnumerateName);
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) return false;
  }

  // Then every box from memory, which holds the newest state.
  for (int index = 0; index < count && index < boxes.Count(); ++index) {
    MailBox& box = *boxes.Box(index);
    currentName = BoxFileName(box, index);
    // A name that is not a valid data file name never lives in a store folder.
    if (!IsValidDataFileName(currentName)) continue;
    std::wstring sourceBox;
    if (sourcePerMessage) {
      step(kStepReadSourceName);
      if (!JoinPath(source, currentName, sourceBox) || !LoadStoredBodies(sourceBox, box))
        return false;
    }
    if (!CopyAndVerifyBox(toPerMessage, destination, currentName, box, currentStep, progress))
      return false;
  }
  currentName.clear();
  return true;
}

MigrationHooks& CurrentMigrationHooks() {
  static MigrationHooks hooks;
  return hooks;
}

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
    from = at + value->size();
  }
  return out;
}

std::wstring TargetText(const std::wstring& name) {
  return name.empty() ? std::wstring(store_msg::kMigrateWholeStorage) : name;
}

}  // namespace

void MigrateStorage(HWND window) {
  MigrationHooks& hooks = CurrentMigrationHooks();
  if (!hooks.boxes) return;
  if (hooks.busy && hooks.busy()) {
    StoreMessageBox(window, store_msg::kMigrateBusy, store_msg::kAppCaption,
                    MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (hooks.dataFolderChangePending && hooks.dataFolderChangePending()) {
    StoreMessageBox(window, store_msg::kMigrateRestartFirst, store_msg::kAppCaption,
                    MB_OK | MB_ICONINFORMATION);
    return;
  }
  StoreSettings& settings = CurrentStoreSettings();
  const bool currentPerMessage = settings.MaildirMode == 1 && !settings.MailboxStore.empty();
  const int answer = StoreMessageBox(
      window,
      Format(store_msg::kMigrateQuestion,
             currentPerMessage ? store_msg::kKindMaildir : store_msg::kKindDat),
      store_msg::kMigrateQuestionCaption, MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONQUESTION);
  if (answer != IDYES && answer != IDNO) return;
  const bool toPerMessage = answer == IDYES;
  if (toPerMessage == currentPerMessage || (hooks.busy && hooks.busy())) return;

  if (hooks.stopPushWorkers) hooks.stopPushWorkers();
  ProgressWindow progress(window);
  const MigrationProgress report = [&progress](const std::wstring& step, const std::wstring& name) {
    progress.Show(StepDisplayText(step) + L"\r\n\r\n" +
                  Format(store_msg::kMigrateTarget, TargetText(name)));
  };
  std::wstring newStore, currentName, currentStep;
  if (!CopyAllBoxes(toPerMessage, *hooks.boxes, hooks.boxes->Count(), newStore, currentName,
                    currentStep, report)) {
    progress.Close();
    StoreMessageBox(window,
                    Format(store_msg::kMigrateFailed, TargetText(currentName),
                           StepDisplayText(currentStep)),
                    store_msg::kAppCaption, MB_OK | MB_ICONERROR);
    return;
  }
  const std::wstring oldStore = settings.MailboxStore;
  const int oldMode = settings.MaildirMode;
  settings.MailboxStore = newStore;
  settings.MaildirMode = toPerMessage ? 1 : 0;
  if (hooks.applyStore) hooks.applyStore(settings.MailboxStore, settings.MaildirMode);
  progress.Show(store_msg::kMigrateRecording);
  const bool recorded = hooks.writeSettings && hooks.writeSettings();
  progress.Close();
  if (recorded) {
    StoreMessageBox(window, store_msg::kMigrateDone, store_msg::kAppCaption,
                    MB_OK | MB_ICONINFORMATION);
    return;
  }
  settings.MailboxStore = oldStore;
  settings.MaildirMode = oldMode;
  if (hooks.applyStore) hooks.applyStore(oldStore, oldMode);
  StoreMessageBox(window, store_msg::kMigrateRecordFailed, store_msg::kAppCaption,
                  MB_OK | MB_ICONERROR);
}

}  // namespace velmo
