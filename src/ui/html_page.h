#pragma once
// The page that shows a message's HTML in the browser: the mail is isolated in a sandboxed
// frame under a content security policy; in the interactive form a script of the page
// itself (never of the mail) opens http and https links, optionally after asking.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/mail_item.h"
#include "store/store_ui.h"

namespace velmo {

inline constexpr size_t kMaxPageMailHtml = 4194304;
inline constexpr wchar_t kHtmlPageFileName[] = L"_attach_mail_view.html";

struct HtmlPageOptions {
  bool remoteImages = false;
  bool interactiveLinks = false;
  bool confirmLinks = true;
};

// The exact text of the interactive form's script element.
std::string_view HtmlPageScript();
// "sha256-" + base64 of the script's SHA-256; empty when hashing failed.
std::string HtmlPageScriptDigest();
// The content security policy for the options.
std::optional<std::string> HtmlPagePolicy(const HtmlPageOptions& options);
// The page as bytes; none when the mail HTML is too large or the page cannot be built.
std::optional<std::string> BuildHtmlPage(std::string_view mailHtmlUtf8,
                                         const HtmlPageOptions& options);

enum class HtmlOpenResult { kOpened, kNoHtml, kFailed };
// Wraps the message's HTML part into the page, writes it into the attachment folder and
// opens it. The caller has checked that the item has its body.
HtmlOpenResult OpenHtmlPageOfItem(StoreUi& store, HWND owner, const MailItem& item,
                                  const HtmlPageOptions& options);

}  // namespace velmo
