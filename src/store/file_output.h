#pragma once
// Writing files that come from mail where the user chose, or into the attachment folder, and
// marking them as downloaded from the Internet.
#include <windows.h>

#include <string>
#include <string_view>

#include "store/store_ui.h"

namespace velmo {

// The Zone.Identifier stream content (zone 3, Internet).
inline constexpr std::string_view kZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Writes the zone mark; false when the volume has no named streams or the write fails.
bool MarkFromInternet(const std::wstring& path);
// True when the path's volume reports named streams, and when it cannot be examined.
bool VolumeSupportsStreams(const std::wstring& path);
// After MarkFromInternet failed, before opening: asks on a volume without streams, else
// tells the user that opening was stopped. True = open anyway.
bool ConfirmOpenUnmarked(StoreUi& ui, HWND window, const std::wstring& path);

// The dialog's path capacity (characters, terminating NUL included).
inline constexpr size_t kDialogPathCapacity = 256;
// The open or save dialog through ui, the path cut to the dialog's capacity; false when
// cancelled or nothing usable was chosen. An empty filter means all files.
bool ChooseFile(StoreUi& ui, HWND owner, std::wstring& path, const std::wstring& defaultExtension,
                const std::wstring& filter, bool open);
// Asks where to save, writes and marks the bytes. Cancel is success; false when the file
// could not be written.
bool SaveBufferAs(StoreUi& ui, HWND owner, const std::wstring& suggestedName,
                  const std::wstring& defaultExtension, std::string_view bytes);
// True when an "AttachPath" value stays inside the data folder: relative, no drive, stream
// or device colon, no "." or ".." part, no empty part.
bool IsSafeAttachPath(std::wstring_view value);
// The attachment folder (data folder + "AttachPath"); empty when the setting is empty or
// would lead outside the data folder.
std::wstring AttachmentFolder(const std::wstring& dataFolder, const std::wstring& attachPath);
// Writes the bytes under name into the attachment folder and opens the file. False when
// nothing could be written; an "AttachPath" leading outside the data folder is refused with
// a message.
bool OpenInAttachmentFolder(StoreUi& ui, HWND owner, const std::wstring& name,
                            std::string_view bytes);

}  // namespace velmo
