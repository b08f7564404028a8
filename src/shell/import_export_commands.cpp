// "メッセージの取り込み..." (42018) and "メッセージの書き出し..." (42019) in the File menu, and
// .eml files dropped on the mail list: the dialogs, the progress window with its Cancel, and
// the summary. The work itself is the store's (mail_import, mail_export).
#include "shell/import_export_commands.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "core/box_list.h"
#include "res/moving_ids.h"
#include "shell/command_handlers.h"
#include "shell/engine_bridge.h"
#include "shell/main_window.h"
#include "shell/shell_state.h"
#include "store/file_names.h"
#include "store/mail_export.h"
#include "store/mail_import.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/mail_list.h"

namespace velmo {
namespace {

constexpr wchar_t kInfoCaption[] = L"Velmo Plus";
constexpr wchar_t kErrorCaption[] = L"エラー";
constexpr wchar_t kImportingText[] = L"メッセージを取り込んでいます...";
constexpr wchar_t kExportingText[] = L"メッセージを書き出しています...";
constexpr wchar_t kImportFilter[] =
    L"メールファイル (*.eml;*.mbox;*.mbx)\0*.eml;*.mbox;*.mbx\0すべてのファイル (*.*)\0*.*\0";
constexpr wchar_t kMboxFilter[] = L"mbox ファイル (*.mbox)\0*.mbox\0すべてのファイル (*.*)\0*.*\0";
constexpr wchar_t kChooseImportFolder[] = L"取り込む .eml ファイルのあるフォルダーを選んでください";
constexpr wchar_t kChooseExportFolder[] = L"書き出し先のフォルダーを選んでください";
constexpr wchar_t kNothingSelected[] = L"書き出すメッセージが選択されていません";
constexpr ULONGLONG kRepaintMs = 100;

// The progress window: modeless over a disabled main window, so that nothing else starts
// while a box is being filled; its Cancel is read between messages.
class ProgressWindow {
 public:
  ProgressWindow(HWND owner, const wchar_t* text) : owner_(owner) {
    EnableWindow(owner_, FALSE);
    window_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MOVING_PROGRESS),
                                 owner_, Proc, reinterpret_cast<LPARAM>(this));
    if (!window_) return;
    SetDlgItemTextW(window_, IDC_MOVING_TEXT, text);
    SendDlgItemMessageW(window_, IDC_MOVING_BAR, PBM_SETRANGE32, 0, 1000);
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  ~ProgressWindow() {
    EnableWindow(owner_, TRUE);
    if (window_) DestroyWindow(window_);
    SetForegroundWindow(owner_);
  }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // False once the user cancelled.
  bool Step(std::uint64_t done, std::uint64_t total) {
    const ULONGLONG now = GetTickCount64();
    if (now - lastPaint_ >= kRepaintMs) {
      lastPaint_ = now;
      const LPARAM permille = total ? static_cast<LPARAM>(done * 1000 / total) : 0;
      if (window_) SendDlgItemMessageW(window_, IDC_MOVING_BAR, PBM_SETPOS, permille, 0);
      Pump();
    }
    return !cancelled_;
  }

 private:
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        cancelled_ = true;
        return;
      }
      if (window_ && IsDialogMessageW(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      return TRUE;
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self && message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      self->cancelled_ = true;
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      return TRUE;
    }
    return FALSE;
  }

  HWND owner_;
  HWND window_ = nullptr;
  bool cancelled_ = false;
  ULONGLONG lastPaint_ = 0;
};

void FillBoxChoices(HWND combo, const BoxList& boxes, bool forImport, int selected) {
  for (int i = 0; i < boxes.Count(); ++i) {
    if (forImport && !AcceptsImport(*boxes.Box(i), i)) continue;
    const int row = static_cast<int>(
        SendMessageW(combo, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(AccountEntryLabel(*boxes.Box(i)).c_str())));
    SendMessageW(combo, CB_SETITEMDATA, row, i);
    if (i == selected) SendMessageW(combo, CB_SETCURSEL, row, 0);
  }
  if (SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR) SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

int ChosenBox(HWND combo) {
  const LRESULT row = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  return row == CB_ERR ? -1 : static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, row, 0));
}

class ImportDialog final : public DialogBase {
 public:
  ImportDialog(const BoxList& boxes, int shown) : box(shown), boxes_(boxes) {}
  int box;
  bool folder = false;
  bool skipDuplicates = false;

 private:
  bool OnInit() override {
    FillBoxChoices(Item(IDC_MOVING_BOX), boxes_, true, box);
    CheckRadioButton(Dialog(), IDC_IMPORT_FILES, IDC_IMPORT_FOLDER, IDC_IMPORT_FILES);
    CheckDlgButton(Dialog(), IDC_IMPORT_SKIP_DUPLICATES, BST_CHECKED);
    return true;
  }
  void OnOk() override {
    box = ChosenBox(Item(IDC_MOVING_BOX));
    folder = IsDlgButtonChecked(Dialog(), IDC_IMPORT_FOLDER) == BST_CHECKED;
    skipDuplicates = IsDlgButtonChecked(Dialog(), IDC_IMPORT_SKIP_DUPLICATES) == BST_CHECKED;
    End(IDOK);
  }
  const BoxList& boxes_;
};

enum class ExportScope { kSelection, kBox, kAll };

class ExportDialog final : public DialogBase {
 public:
  ExportDialog(const BoxList& boxes, int shown, bool hasSelection)
      : box(shown), boxes_(boxes), hasSelection_(hasSelection) {}
  int box;
  ExportScope scope = ExportScope::kBox;
  bool mbox = true;

 private:
  bool OnInit() override {
    FillBoxChoices(Item(IDC_MOVING_BOX), boxes_, false, box);
    EnableWindow(Item(IDC_EXPORT_SELECTION), hasSelection_);
    CheckRadioButton(Dialog(), IDC_EXPORT_SELECTION, IDC_EXPORT_ALL,
                     hasSelection_ ? IDC_EXPORT_SELECTION : IDC_EXPORT_BOX);
    CheckRadioButton(Dialog(), IDC_EXPORT_MBOX, IDC_EXPORT_EML, IDC_EXPORT_MBOX);
    return true;
  }
  void OnOk() override {
    box = ChosenBox(Item(IDC_MOVING_BOX));
    scope = IsDlgButtonChecked(Dialog(), IDC_EXPORT_SELECTION) == BST_CHECKED
                ? ExportScope::kSelection
            : IsDlgButtonChecked(Dialog(), IDC_EXPORT_ALL) == BST_CHECKED ? ExportScope::kAll
                                                                          : ExportScope::kBox;
    mbox = IsDlgButtonChecked(Dialog(), IDC_EXPORT_MBOX) == BST_CHECKED;
    End(IDOK);
  }
  const BoxList& boxes_;
  bool hasSelection_;
};

// The files chosen in the open dialog (several allowed); empty when cancelled.
std::vector<std::wstring> ChooseImportFiles(HWND owner) {
  std::vector<wchar_t> buffer(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kImportFilter;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = L"開く";
  ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&ofn)) return {};
  std::vector<std::wstring> names;
  for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) names.emplace_back(p);
  if (names.size() == 1) return names;
  std::wstring folder = names.front();
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  std::vector<std::wstring> files;
  for (size_t i = 1; i < names.size(); ++i) files.push_back(folder + names[i]);
  return files;
}

bool ChooseFolder(HWND owner, const wchar_t* title, std::wstring& folder) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return false;
  wchar_t path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(list, path) != FALSE;
  CoTaskMemFree(list);
  folder = path;
  return ok && !folder.empty();
}

bool ChooseMboxFile(HWND owner, std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kMboxFilter;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrDefExt = L"mbox";
  ofn.lpstrTitle = L"保存";
  ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&ofn)) return false;
  path = buffer.data();
  return true;
}

// The box is saved now when the settings ask for it; otherwise at exit, as every box.
void SaveAfterImport(MainWindow& w, int box) {
  if (!CurrentOptions().AutoSave) return;
  const bool saved = box < kFirstAccountIndex ? SaveFixedBoxesNow(w.Boxes())
                                              : SaveSettingsNow(w.Handle(), w.Boxes());
  if (!saved) w.ShowError(L"保存に失敗しました");
}

void ShowSummary(MainWindow& w, const std::wstring& text, bool problems) {
  MessageBoxW(w.Handle(), text.c_str(), problems ? kErrorCaption : kInfoCaption,
              MB_OK | (problems ? MB_ICONWARNING : MB_ICONINFORMATION));
}

void RunImport(MainWindow& w, int boxIndex, const std::vector<std::wstring>& paths,
               bool skipDuplicates) {
  MailBox* box = w.Boxes().Box(boxIndex);
  if (!box || paths.empty()) return;
  const int before = box->ItemCount();
  ImportOptions options;
  options.skipDuplicates = skipDuplicates;
  ImportReport report;
  {
    ProgressWindow progress(w.Handle(), kImportingText);
    MailImporter importer(*box, options, [&](const ImportStatus& status) {
      const std::uint64_t count = static_cast<std::uint64_t>(status.fileCount);
      const std::uint64_t part = status.fileSize ? status.fileDone * 1000 / status.fileSize : 1000;
      return progress.Step(static_cast<std::uint64_t>(status.fileIndex) * 1000 + part,
                           count * 1000);
    });
    importer.ImportFiles(ImportFileList(paths));
    report = importer.Report();
  }
  if (box->ItemCount() != before) {
    if (MailList* list = w.List(); list && list->ShownBox() == boxIndex)
      list->FillMailList(boxIndex);
    SaveAfterImport(w, boxIndex);
  }
  w.RefreshCommandStates();
  const bool problems =
      report.damaged || report.unreadableFiles || report.boxFull || report.outOfMemory;
  ShowSummary(w, ImportSummary(report), problems);
}

std::vector<const MailItem*> ItemsOf(const MailBox& box) {
  std::vector<const MailItem*> items;
  for (const ItemPtr& item : box.Items)
    if (item) items.push_back(item.get());
  return items;
}

// One file or folder name per box for the every-box export.
std::wstring BoxFileStem(const MailBox& box, int index) {
  std::wstring name = std::to_wstring(index) + L" " + AccountEntryLabel(box);
  LimitFileName(name);
  return name;
}

}  // namespace

void ImportMailCommand(MainWindow& w, const CommandCall&) {
  MailList* list = w.List();
  const int shown = list ? list->ShownBox() : kSaveBoxIndex;
  const MailBox* shownBox = w.Boxes().Box(shown);
  ImportDialog dialog(w.Boxes(),
                      shownBox && AcceptsImport(*shownBox, shown) ? shown : kSaveBoxIndex);
  if (dialog.RunModal(IDD_IMPORT_MAIL, w.Handle()) != IDOK || dialog.box < 0) return;
  std::vector<std::wstring> paths;
  if (dialog.folder) {
    std::wstring folder;
    if (!ChooseFolder(w.Handle(), kChooseImportFolder, folder)) return;
    paths.push_back(folder);
  } else {
    paths = ChooseImportFiles(w.Handle());
  }
  RunImport(w, dialog.box, paths, dialog.skipDuplicates);
}

void ExportMailCommand(MainWindow& w, const CommandCall&) {
  MailList* list = w.List();
  const int shown = list ? list->ShownBox() : kSaveBoxIndex;
  std::vector<const MailItem*> selection;
  if (list)
    for (int row : list->SelectedRows())
      if (const MailItem* item = list->ItemOfRow(row)) selection.push_back(item);
  ExportDialog dialog(w.Boxes(), shown, !selection.empty());
  if (dialog.RunModal(IDD_EXPORT_MAIL, w.Handle()) != IDOK) return;
  // What goes where: one list of items per target.
  std::vector<std::pair<std::vector<const MailItem*>, std::wstring>> jobs;
  std::wstring target;
  if (dialog.scope == ExportScope::kAll) {
    if (!ChooseFolder(w.Handle(), kChooseExportFolder, target)) return;
    for (int i = 0; i < w.Boxes().Count(); ++i) {
      const MailBox& box = *w.Boxes().Box(i);
      jobs.emplace_back(ItemsOf(box),
                        target + L"\\" + BoxFileStem(box, i) + (dialog.mbox ? L".mbox" : L""));
    }
  } else {
    std::vector<const MailItem*> items = selection;
    if (dialog.scope == ExportScope::kBox) {
      const MailBox* box = w.Boxes().Box(dialog.box);
      if (!box) return;
      items = ItemsOf(*box);
    }
    if (items.empty()) {
      w.ShowError(kNothingSelected);
      return;
    }
    const bool chosen = dialog.mbox ? ChooseMboxFile(w.Handle(), target)
                                    : ChooseFolder(w.Handle(), kChooseExportFolder, target);
    if (!chosen) return;
    jobs.emplace_back(std::move(items), target);
  }
  ExportReport total;
  {
    ProgressWindow progress(w.Handle(), kExportingText);
    int all = 0, done = 0;
    for (const auto& job : jobs) all += static_cast<int>(job.first.size());
    for (const auto& job : jobs) {
      ExportReport report;
      const ExportProgress step = [&](int n, int) {
        return progress.Step(static_cast<std::uint64_t>(done + n), static_cast<std::uint64_t>(all));
      };
      if (dialog.mbox)
        ExportMbox(job.first, job.second, step, report);
      else
        ExportEmlFolder(job.first, job.second, step, report);
      done += static_cast<int>(job.first.size());
      total.written += report.written;
      total.skipped += report.skipped;
      total.failed += report.failed;
      if (!report.error.empty()) total.error = report.error;
      if (report.cancelled) {
        total.cancelled = true;
        break;
      }
    }
  }
  ShowSummary(w, ExportSummary(total), total.failed > 0 || !total.error.empty());
}

bool ImportDroppedFiles(MainWindow& w, WPARAM dropHandle) {
  const HDROP drop = reinterpret_cast<HDROP>(dropHandle);
  MailList* list = w.List();
  POINT point{};
  DragQueryPoint(drop, &point);
  std::vector<std::wstring> files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length, L'\0');
    DragQueryFileW(drop, i, name.data(), length + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && _wcsicmp(name.c_str() + dot, L".eml") == 0)
      files.push_back(name);
  }
  DragFinish(drop);
  // Only onto the list, and only into a box that takes received mail.
  if (!list || files.empty() || !IsIdle(w.RunState())) return false;
  RECT rect{};
  GetWindowRect(list->Window(), &rect);
  MapWindowPoints(nullptr, w.Handle(), reinterpret_cast<POINT*>(&rect), 2);
  if (!PtInRect(&rect, point)) return false;
  const int box = list->ShownBox();
  if (!w.Boxes().Box(box) || !AcceptsImport(*w.Boxes().Box(box), box)) return false;
  RunImport(w, box, files, false);
  return true;
}

}  // namespace velmo
