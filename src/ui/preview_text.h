#pragma once
// What the preview pane shows for a message, without the window: the chosen header lines,
// the notices for messages not fully received, the body text, the change hash, and which
// links may be opened.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/box_list.h"
#include "core/mail_item.h"

namespace velmo {

inline constexpr wchar_t kPreviewEmptyText[] = L"メールを選択すると、ここに本文が表示されます。";

// Header bits of QHeaderMask.
enum PreviewHeaderBit : int {
  kPreviewSubject = 1,
  kPreviewFrom = 2,
  kPreviewTo = 4,
  kPreviewDate = 8,
  kPreviewCc = 16,
  kPreviewBcc = 32,
  kPreviewReplyTo = 64,
};

// The body of a stored message as the pane shows it.
struct PreviewBody {
  std::wstring text;
  bool hasHtml = false;
  bool hasAttachments = false;
};
PreviewBody PreviewBodyOf(const MailItem& item, bool sendBox);

struct PreviewTextInput {
  const MailItem* item = nullptr;
  int headerMask = 0;
  bool sendBox = false;
  bool hasHtml = false;
  bool largeReady = false;  // an oversized IMAP item saved as a file that can be read
  bool largeTruncated = false;
  int largePreviewKB = 256;
  std::wstring body;
};

std::wstring PreviewHeaderLines(const MailItem& item, int headerMask);
// The notice before the body of a message that is not downloaded (empty otherwise).
std::wstring PreviewNotice(const PreviewTextInput& input);
std::wstring BuildPreviewText(const PreviewTextInput& input);

// FNV-1a over what the text depends on.
std::uint32_t PreviewContentHash(const MailItem& item, bool largeReady, int largePreviewKB,
                                 int headerMask);

// http or https with a host, and nothing that could end or escape a command line.
bool IsOpenableUrl(std::wstring_view text);

// A header-only item of an account box whose large-message file path qualifies; ready when the
// file is complete.
struct LargeState {
  bool candidate = false;
  bool ready = false;
  std::wstring path;
};
LargeState LargeStateOf(const std::wstring& dataFolder, const MailItem& item, int box);

// The viewer's text of a large message kept in its file: the saved notice, the preview line
// when the text was cut, then the text; the unreadable message when the file is no message.
std::wstring LargeMessageViewText(const std::wstring& path, int largePreviewKB);

// LargePreviewKB outside 1…4096 means 256.
int EffectiveLargePreviewKB(int setting);

}  // namespace velmo
