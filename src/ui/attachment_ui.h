#pragma once
// The user's side of attachments: choosing one from a menu, the folder for all, the
// open-or-save dialog, the warnings before opening, and every message box on the way.
#include <windows.h>

#include <string>
#include <vector>

#include "core/mail_item.h"
#include "store/store_ui.h"

namespace velmo {

inline constexpr int kSaveAttachmentCommand = 42011;  // the toolbar button the menu hangs from
inline constexpr int kAttachmentDialogId = 184;
inline constexpr int kAttachmentOpenRadio = 1087;
inline constexpr int kAttachmentSaveRadio = 1088;
inline constexpr int kAttachmentNameText = 1089;
inline constexpr int kAttachmentTypeText = 1090;

enum class OpenOrSave { kCancel, kOpen, kSave };

// The interactive pieces; the real ones are Windows dialogs, tests answer them directly.
struct AttachmentPrompts {
  virtual ~AttachmentPrompts() = default;
  virtual int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  // Index of the chosen name, -1 when the menu was dismissed.
  virtual int ChooseAttachment(HWND owner, const std::vector<std::wstring>& names,
                               POINT anchor) = 0;
  // newStyle: COM is initialised for the thread.
  virtual bool ChooseFolder(HWND owner, const std::wstring& title, bool newStyle,
                            std::wstring& folder) = 0;
  virtual OpenOrSave AskOpenOrSave(HWND owner, const std::wstring& name,
                                   const std::wstring& typeAndSize) = 0;
  // The file dialogs and shell calls of the storage layer.
  virtual StoreUi& Store() = 0;
};

// Menus, the folder chooser, dialog 184 and MessageBoxW.
class WindowsAttachmentPrompts : public AttachmentPrompts {
 public:
  explicit WindowsAttachmentPrompts(StoreUi& store) : store_(store) {}
  int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
  int ChooseAttachment(HWND owner, const std::vector<std::wstring>& names, POINT anchor) override;
  bool ChooseFolder(HWND owner, const std::wstring& title, bool newStyle,
                    std::wstring& folder) override;
  OpenOrSave AskOpenOrSave(HWND owner, const std::wstring& name,
                           const std::wstring& typeAndSize) override;
  StoreUi& Store() override { return store_; }

 private:
  StoreUi& store_;
};

// Bottom-left corner of the save-attachment toolbar button, in screen coordinates.
POINT AttachmentMenuAnchor(HWND toolbar);
// "&" doubled so that a menu shows it.
std::wstring MenuText(const std::wstring& name);
// "%.200s, %d %s": the content type and the size in bytes ("byte") or KB.
std::wstring TypeAndSizeText(const std::optional<std::string>& contentType, size_t size);

// In-memory message: all = every attachment into a chosen folder; else one, chosen from
// the menu when there are several, through the save dialog. True on success.
bool SaveAttachments(HWND window, const MailItem& item, bool all, AttachmentPrompts& prompts,
                     POINT menuAnchor);
// The same for a large message kept in a file.
bool SaveLargeAttachments(HWND window, const std::wstring& path, bool all,
                          AttachmentPrompts& prompts, POINT menuAnchor);

struct AttachmentOpenSettings {
  int AttachWarning = 0;
  int AttachDelete = 0;
};
// The viewer's attachment command for the part at partIndex (of GetItemDisplayText).
bool OpenAttachment(HWND viewer, const MailItem& item, int partIndex,
                    const AttachmentOpenSettings& settings, AttachmentPrompts& prompts);

// The viewer's delete-attachments command: asks "削除" (Yes/No), then keeps only the first
// text part. False when the user said no or the message has no text part.
bool DeleteAttachmentsAfterAsking(HWND viewer, MailItem& item, AttachmentPrompts& prompts);

}  // namespace velmo
