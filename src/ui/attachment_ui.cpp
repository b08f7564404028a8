#include "ui/attachment_ui.h"

#include <objbase.h>
#include <shlobj.h>

#include <cwchar>

#include "mime/codepage.h"
#include "mime/large_mail_reader.h"
#include "store/attachment_save.h"
#include "store/file_names.h"
#include "store/file_output.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/dialogs/dialog_font.h"

namespace velmo {

namespace {

constexpr wchar_t kAppCaption[] = L"Velmo Plus";
constexpr wchar_t kErrorCaption[] = L"エラー";
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;

// "a.tar.gz" gives "gz". A name without a dot, one whose sole dot is its first character, such as
// ".profile", and one ending in a dot all give an empty string.
std::wstring ExtensionOfName(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? std::wstring() : name.substr(dot + 1);
}

void ZoneMarkError(HWND owner, AttachmentPrompts& prompts) {
  prompts.Ask(owner, attach_msg::kZoneMarkFailed, kErrorCaption, kErrorBox);
}

// COM for the folder chooser of this thread, released again only if taken here.
class ComForThread {
 public:
  // S_FALSE, for a thread that already has COM in this mode, is a success too and needs its own
  // CoUninitialize. If the thread uses another mode the call fails, nothing is released, and the
  // folder chooser falls back to its older style.
  ComForThread() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComForThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForThread(const ComForThread&) = delete;
  ComForThread& operator=(const ComForThread&) = delete;
  bool Ready() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

void ShowSaveAllResult(HWND window, const SaveAllResult& result, AttachmentPrompts& prompts) {
  prompts.Ask(window, SaveAllSummary(result), kAppCaption,
              MB_OK | (result.failed ? MB_ICONWARNING : MB_ICONINFORMATION));
  if (result.markFailed) ZoneMarkError(window, prompts);
}

// Dialog 184, built in memory: the name, the type and size, "open" or "save as".
class DialogTemplate {
 public:
  // Writes the header of a DLGTEMPLATE in the order Windows reads it: style, extended style, item
  // count, position, size, menu, class, caption, then font size and face, which are present
  // because of DS_SETFONT. items must equal the number of Item() calls that follow.
  DialogTemplate(const wchar_t* caption, short cx, short cy, WORD items) {
    Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    Dword(0);
    data_.push_back(items);
    Short(0);
    Short(0);
    Short(cx);
    Short(cy);
    data_.push_back(0);  // no menu
    data_.push_back(0);  // default class
    Text(caption);
    data_.push_back(9);
    Text(L"MS UI Gothic");
  }

  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom,
            const wchar_t* text) {
    if (data_.size() % 2) data_.push_back(0);  // items start on a DWORD boundary
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Short(x);
    Short(y);
    Short(cx);
    Short(cy);
    data_.push_back(id);
    // 0xFFFF announces a predefined class given by its atom; without it the next word would be
    // read as the start of a class name.
    data_.push_back(0xFFFF);
    data_.push_back(classAtom);
    Text(text);
    data_.push_back(0);  // no creation data
  }

  // Take the pointer after the last Item() call, since a growing vector may move its data. It must
  // not be used once the object is gone.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

 private:
  void Dword(DWORD value) {
    data_.push_back(LOWORD(value));
    data_.push_back(HIWORD(value));
  }
  void Short(short value) { data_.push_back(static_cast<WORD>(value)); }
  void Text(const wchar_t* text) {
    for (; *text; ++text) data_.push_back(static_cast<WORD>(*text));
    data_.push_back(0);
  }

  std::vector<WORD> data_;
};

struct DialogTexts {
  const std::wstring* name;
  const std::wstring* typeAndSize;
  HFONT listFont;
};

INT_PTR CALLBACK OpenOrSaveProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* texts = reinterpret_cast<const DialogTexts*>(lParam);
      ApplyListFontToDialog(dialog, texts->listFont);
      CentreOnOwner(dialog);
      SetDlgItemTextW(dialog, kAttachmentNameText, texts->name->c_str());
      SetDlgItemTextW(dialog, kAttachmentTypeText, texts->typeAndSize->c_str());
      CheckRadioButton(dialog, kAttachmentOpenRadio, kAttachmentSaveRadio, kAttachmentSaveRadio);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        EndDialog(dialog, IsDlgButtonChecked(dialog, kAttachmentOpenRadio) == BST_CHECKED ? 1 : 2);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int WindowsAttachmentPrompts::Ask(HWND owner, const std::wstring& text, const std::wstring& caption,
                                  UINT type) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// Menu ids run from 1, because TrackPopupMenu with TPM_RETURNCMD returns 0 for a dismissed menu.
// Subtracting 1 turns the third name's id 3 into index 2, and a dismissal into -1.
int WindowsAttachmentPrompts::ChooseAttachment(HWND owner, const std::vector<std::wstring>& names,
                                               POINT anchor) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    AppendMenuW(menu, MF_STRING, i + 1, MenuText(names[i]).c_str());
  const int chosen = static_cast<int>(
      TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY, anchor.x,
                     anchor.y, 0, owner, nullptr));
  DestroyMenu(menu);
  return chosen - 1;
}

// folder is assigned on success alone. BIF_NEWDIALOGSTYLE needs COM on the thread, hence newStyle.
// The item list returned by the shell belongs to this function and is freed whether or not it
// could be turned into a path.
bool WindowsAttachmentPrompts::ChooseFolder(HWND owner, const std::wstring& title, bool newStyle,
                                            std::wstring& folder) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | (newStyle ? BIF_NEWDIALOGSTYLE : 0);
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return false;
  wchar_t path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(list, path) != FALSE;
  CoTaskMemFree(list);
  if (ok) folder = path;
  return ok;
}

OpenOrSave WindowsAttachmentPrompts::AskOpenOrSave(HWND owner, const std::wstring& name,
                                                   const std::wstring& typeAndSize) {
  DialogTemplate dialog(attach_msg::kDialogCaption, 240, 96, 6);
  dialog.Item(SS_LEFT | SS_NOPREFIX, 8, 8, 224, 10, kAttachmentNameText, 0x0082, L"");
  dialog.Item(SS_LEFT | SS_NOPREFIX, 8, 22, 224, 10, kAttachmentTypeText, 0x0082, L"");
  dialog.Item(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 16, 40, 200, 12, kAttachmentOpenRadio,
              0x0080, L"開く");
  dialog.Item(BS_AUTORADIOBUTTON, 16, 54, 200, 12, kAttachmentSaveRadio, 0x0080,
              L"名前を付けて保存する");
  dialog.Item(BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 124, 74, 50, 14, IDOK, 0x0080, L"OK");
  dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 182, 74, 50, 14, IDCANCEL, 0x0080, L"キャンセル");
  DialogTexts texts{&name, &typeAndSize, listFont_ ? listFont_() : nullptr};
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), owner,
                                                 OpenOrSaveProc, reinterpret_cast<LPARAM>(&texts));
  if (result == 1) return OpenOrSave::kOpen;
  if (result == 2) return OpenOrSave::kSave;
  return OpenOrSave::kCancel;
}

POINT AttachmentMenuAnchor(HWND toolbar) {
  POINT point{0, 0};
  RECT rect{};
  // A toolbar without this button answers -1. Then, or if the rectangle cannot be had, the menu
  // opens at the mouse pointer, which GetCursorPos already gives in screen coordinates.
  const LRESULT index = SendMessageW(toolbar, TB_COMMANDTOINDEX, kSaveAttachmentCommand, 0);
  if (index >= 0 && SendMessageW(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(&rect))) {
    point = {rect.left, rect.bottom};
    ClientToScreen(toolbar, &point);
  } else {
    GetCursorPos(&point);
  }
  return point;
}

std::wstring MenuText(const std::wstring& name) {
  std::wstring text;
  for (const wchar_t c : name) {
    if (c == L'&') text += L'&';
    text += c;
  }
  return text;
}

// 1023 gives "1023 byte", 1024 gives "1 KB" and 2047 still "1 KB", as the division rounds down.
// The type is cut at 200 characters so that it fits the 300-character buffer with the number and
// unit. Without a content type the text begins with the comma.
std::wstring TypeAndSizeText(const std::optional<std::string>& contentType, size_t size) {
  const std::wstring type = contentType ? FromSystem(*contentType) : std::wstring();
  wchar_t text[300];
  if (size < 1024)
    std::swprintf(text, std::size(text), L"%.200ls, %d %ls", type.c_str(), static_cast<int>(size),
                  L"byte");
  else
    std::swprintf(text, std::size(text), L"%.200ls, %d %ls", type.c_str(),
                  static_cast<int>(size / 1024), L"KB");
  return text;
}

bool SaveAttachments(HWND window, const MailItem& item, bool all, AttachmentPrompts& prompts,
                     POINT menuAnchor) {
  const AttachmentList list = CollectAttachments(item);
  if (!list.ok) {
    prompts.Ask(window, list.error, kAppCaption, kErrorBox);
    return false;
  }
  if (list.entries.empty()) return true;
  if (all) {
    ComForThread com;
    std::wstring folder;
    if (!prompts.ChooseFolder(window, attach_msg::kChooseFolderTitle, com.Ready(), folder))
      return true;
    const SaveAllResult result = SaveEntriesInFolder(folder, list.entries);
    ShowSaveAllResult(window, result, prompts);
    return result.ok();
  }
  size_t chosen = 0;
  if (list.entries.size() >= 2) {
    std::vector<std::wstring> names;
    for (const AttachmentEntry& entry : list.entries) names.push_back(entry.name);
    const int index = prompts.ChooseAttachment(window, names, menuAnchor);
    // Covers the -1 of a dismissed menu and keeps an index from another AttachmentPrompts
    // implementation inside the list.
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return true;
    chosen = static_cast<size_t>(index);
  }
  const AttachmentEntry& entry = list.entries[chosen];
  if (!SaveBufferAs(prompts.Store(), window, entry.name, ExtensionOfName(entry.name), entry.data)) {
    prompts.Ask(window, attach_msg::kSaveFailed, kErrorCaption, kErrorBox);
    return false;
  }
  return true;
}

bool SaveLargeAttachments(HWND window, const std::wstring& path, bool all,
                          AttachmentPrompts& prompts, POINT menuAnchor) {
  std::unique_ptr<LargeMailReader> reader = OpenLargeMail(path);
  if (!reader) {
    prompts.Ask(window, kLargeMailUnreadable, kErrorCaption, kErrorBox);
    return false;
  }
  const std::vector<LargeAttachment> list = LargeAttachments(*reader);
  if (list.empty()) return true;
  if (all) {
    ComForThread com;
    std::wstring folder;
    if (!prompts.ChooseFolder(window, attach_msg::kChooseFolderTitle, com.Ready(), folder))
      return true;
    const SaveAllResult result = SaveLargePartsInFolder(*reader, folder);
    ShowSaveAllResult(window, result, prompts);
    return result.ok();
  }
  size_t chosen = 0;
  if (list.size() >= 2) {
    std::vector<std::wstring> names;
    for (const LargeAttachment& attachment : list) names.push_back(attachment.name);
    const int index = prompts.ChooseAttachment(window, names, menuAnchor);
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return true;
    chosen = static_cast<size_t>(index);
  }
  // Goes in as the suggested name and comes back as the chosen path.
  std::wstring target = list[chosen].name;
  if (!ChooseFile(prompts.Store(), window, target, ExtensionOfName(target), std::wstring(), false))
    return true;
  // A true result is treated as the failure here, the reverse of the neighbouring calls. chosen
  // counts attachments, so partIndex is needed to find the entry in reader->Parts().
  if (WriteLargePartAtomically(*reader, reader->Parts()[list[chosen].partIndex], target, true)) {
    prompts.Ask(window, attach_msg::kSaveFailed, kErrorCaption, kErrorBox);
    return false;
  }
  // The file is written by now, so a failed mark is reported but the save still counts as done.
  if (!MarkFromInternet(target)) ZoneMarkError(window, prompts);
  return true;
}

bool OpenAttachment(HWND viewer, const MailItem& item, int partIndex,
                    const AttachmentOpenSettings& settings, AttachmentPrompts& prompts) {
  if (!item.Body) return false;
  const DisplayText shown = GetItemDisplayText(item, false);
  // partIndex counts the parts of this display text, so the text is built again here to resolve
  // it. part refers into shown, which has to outlive it.
  if (partIndex < 0 || static_cast<size_t>(partIndex) >= shown.parts.size()) return false;
  const MimePart& part = shown.parts[static_cast<size_t>(partIndex)];
  const std::string data = DecodeForOpening(*item.Body, part);
  std::wstring name = OpenedAttachmentName(part, data);
  const OpenOrSave choice =
      prompts.AskOpenOrSave(viewer, name, TypeAndSizeText(part.ContentType, data.size()));
  if (choice == OpenOrSave::kCancel) return true;
  if (choice == OpenOrSave::kSave) {
    if (!SaveBufferAs(prompts.Store(), viewer, name, ExtensionOfName(name), data)) {
      prompts.Ask(viewer, attach_msg::kSaveFailed, kErrorCaption, kErrorBox);
      return false;
    }
    return true;
  }
  // A dangerous extension is asked about whatever the settings say; AttachWarning set to 1 extends
  // the question to other files. No is the default button.
  const wchar_t* question = nullptr;
  if (IsDangerousExtension(name))
    question = attach_msg::kDangerousQuestion;
  else if (settings.AttachWarning == 1)
    question = attach_msg::kWarningQuestion;
  if (question && prompts.Ask(viewer, name + L"\n\n" + question, attach_msg::kOpenCaption,
                              MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
    return true;
  // Done after the dialogs, so the user has seen the plain name. "report.pdf" becomes
  // "_attach_report.pdf"; the prefix leaves the extension unchanged.
  if (settings.AttachDelete == 1) name.insert(0, L"_attach_");
  if (!OpenInAttachmentFolder(prompts.Store(), viewer, name, data)) {
    prompts.Ask(viewer, attach_msg::kSaveFailed, kErrorCaption, kErrorBox);
    return false;
  }
  return true;
}

bool DeleteAttachmentsAfterAsking(HWND viewer, MailItem& item, AttachmentPrompts& prompts) {
  if (prompts.Ask(viewer, attach_msg::kDeleteQuestion, attach_msg::kDeleteCaption,
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  return DeleteAttachments(item);
}

}  // namespace velmo
