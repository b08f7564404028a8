// The sandboxed page for a message's HTML. The policy's hash is computed from the script
// text below at run time, so the two cannot drift apart.
#include "ui/html_page.h"

#include <cstdint>

#include "mime/transfer.h"
#include "store/attachment_save.h"
#include "store/file_output.h"
#include "store/sha256.h"

namespace velmo {
namespace {

constexpr std::uint64_t kMaxPageBytes = 4294967295ull;

// The script of the interactive form. Changing a single byte changes the policy's hash.
constexpr std::string_view kScript = R"js((function(){
var frame=document.getElementById("mail-frame"),data=document.getElementById("mail-data"),dialog=document.getElementById("link-confirm"),urlText=document.getElementById("link-url"),openLink=document.getElementById("link-open");
var confirmLinks=data.hasAttribute("data-confirm"),key="VelmoPlus.linkConfirmation.v1",font=16;
function inRange(v,lo,hi){return typeof v==="number"&&isFinite(v)&&v>=lo&&v<=hi;}
try{var saved=JSON.parse(localStorage.getItem(key));if(saved){if(inRange(saved.font,12,40))font=saved.font;if(inRange(saved.width,160,4096))dialog.style.width=saved.width+"px";if(inRange(saved.height,160,3072))dialog.style.height=saved.height+"px";}}catch(e){}
dialog.style.fontSize=font+"px";
function remember(){try{var r=dialog.getBoundingClientRect();localStorage.setItem(key,JSON.stringify({font:font,width:Math.round(r.width),height:Math.round(r.height)}));}catch(e){}}
function setFont(f){font=Math.min(40,Math.max(12,f));dialog.style.fontSize=font+"px";remember();}
document.getElementById("link-smaller").addEventListener("click",function(){setFont(font-2);});
document.getElementById("link-larger").addEventListener("click",function(){setFont(font+2);});
document.getElementById("link-cancel").addEventListener("click",function(){dialog.close();});
openLink.addEventListener("click",function(){dialog.close();});
if(window.ResizeObserver){new ResizeObserver(function(){if(dialog.open)remember();}).observe(dialog);}
function linkOf(node){if(node&&node.nodeType!==1)node=node.parentNode;return node&&node.closest?node.closest("a,area"):null;}
function onLink(e){var a=linkOf(e.target);if(!a)return;e.preventDefault();if(!e.isTrusted||(e.button!==0&&e.button!==1))return;var href=(a.getAttribute("href")||"").trim();if(!/^https?:\/\//i.test(href))return;var u;try{u=new URL(href);}catch(x){return;}if(u.protocol!=="http:"&&u.protocol!=="https:")return;if(confirmLinks){urlText.textContent=u.href;openLink.href=u.href;if(!dialog.open)dialog.showModal();}else{window.open(u.href,"_blank","noopener,noreferrer");}}
frame.addEventListener("load",function(){var d=frame.contentDocument;if(!d)return;d.addEventListener("click",onLink,true);d.addEventListener("auxclick",onLink,true);d.addEventListener("contextmenu",function(e){if(linkOf(e.target))e.preventDefault();},true);});
try{var bin=atob(data.textContent),bytes=new Uint8Array(bin.length);for(var i=0;i<bin.length;i++)bytes[i]=bin.charCodeAt(i);frame.srcdoc=new TextDecoder("utf-8").decode(bytes);}catch(e){}
})();)js";

// Starts with the ">" that ends the policy's meta tag; BuildHtmlPage writes the closing quote of
// the attribute just before it.
constexpr std::string_view kHeadEnd =
    "><title>Velmo HTML mail</title><style>html,body{margin:0;height:100%;background:white}"
    "iframe{display:block;width:100%;height:100%;border:0}</style></head><body>";

// "このリンクを開きますか？", "キャンセル" and "開く" as character references.
constexpr std::string_view kDialog =
    "<dialog id=\"link-confirm\" aria-labelledby=\"link-question\" style=\"box-sizing:border-box;"
    "width:75vw;height:55vh;min-width:260px;min-height:220px;max-width:90vw;max-height:85vh;"
    "resize:both;overflow:auto;font-size:16px\">"
    "<p id=\"link-question\">&#x3053;&#x306e;&#x30ea;&#x30f3;&#x30af;&#x3092;&#x958b;&#x304d;"
    "&#x307e;&#x3059;&#x304b;&#xff1f;</p>"
    "<p id=\"link-url\" dir=\"ltr\" style=\"overflow-wrap:anywhere;word-break:break-all;"
    "white-space:pre-wrap;height:calc(100% - 8em);min-height:3em;overflow:auto\"></p>"
    "<button type=\"button\" id=\"link-smaller\" aria-label=\"Smaller font\">A-</button>"
    "<button type=\"button\" id=\"link-larger\" aria-label=\"Larger font\">A+</button>"
    "<button type=\"button\" id=\"link-cancel\" autofocus>&#x30ad;&#x30e3;&#x30f3;&#x30bb;"
    "&#x30eb;</button>"
    "<a id=\"link-open\" target=\"_blank\" rel=\"noopener noreferrer\">&#x958b;&#x304f;</a>"
    "</dialog>";

}  // namespace

std::string_view HtmlPageScript() { return kScript; }

// The raw digest bytes, not their hex form, are base64-encoded, as a policy's hash source
// requires. An empty result makes HtmlPagePolicy give up.
std::string HtmlPageScriptDigest() {
  Sha256Digest digest{};
  if (!Sha256Of(kScript, digest)) return std::string();
  return "sha256-" + Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                                   digest.size()));
}

// Starts from a policy that denies by default and then adds what the options ask for. "frame-src
// data:" is what lets the static form load its frame, and the inline styles serve both the page's
// own style element and the mail's. A srcdoc frame inherits the page's policy, so it binds the
// mail in the interactive form too.
std::optional<std::string> HtmlPagePolicy(const HtmlPageOptions& options) {
  std::string policy =
      "default-src 'none'; object-src 'none'; frame-src data:; style-src 'unsafe-inline'; "
      "font-src data:; form-action 'none'; base-uri 'none'; img-src data:";
  // These sources extend the img-src list, so img-src has to stay the last directive of the text
  // above.
  if (options.remoteImages) policy += " https: http:";
  if (options.interactiveLinks) {
    const std::string digest = HtmlPageScriptDigest();
    if (digest.empty()) return std::nullopt;
    // With only this hash listed, an inline script with any other text is refused, as are inline
    // event handlers.
    policy += "; script-src '" + digest + "'";
  } else {
    policy += "; script-src 'none'";
  }
  return policy;
}

// Checks sizes first, then writes one of two forms: a static one with the mail in the frame's data
// URL, or an interactive one where the mail lies as base64 text in a hidden element and the page's
// script loads it into the frame.
std::optional<std::string> BuildHtmlPage(std::string_view mailHtmlUtf8,
                                         const HtmlPageOptions& options) {
  if (mailHtmlUtf8.size() > kMaxPageMailHtml) return std::nullopt;
  const std::optional<std::string> policy = HtmlPagePolicy(options);
  if (!policy) return std::nullopt;
  const std::string encoded = Base64Encode(mailHtmlUtf8);
  // Base64 turns each started group of 3 bytes into 4 characters, so 4 bytes must give (4 + 2) / 3
  // * 4 = 8. Any other length is taken as a failed encoding; an empty mail passes with 0.
  if (encoded.size() != (mailHtmlUtf8.size() + 2) / 3 * 4) return std::nullopt;
  // The 1024 covers the literal pieces of markup appended below, so that a single reservation
  // holds the page.
  const std::uint64_t estimate =
      encoded.size() + policy->size() + kScript.size() + kDialog.size() + kHeadEnd.size() + 1024;
  if (estimate > kMaxPageBytes) return std::nullopt;
  std::string page;
  page.reserve(static_cast<size_t>(estimate));
  // The policy comes in the head, before the frame and the script, because a policy in a meta
  // element does not govern content that precedes it.
  page +=
      "\xEF\xBB\xBF<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
      "content=\"no-referrer\"><meta http-equiv=\"Content-Security-Policy\" content=\"";
  // No escaping is needed: the policy uses single quotes, and base64 contains no double quote that
  // could end the attribute.
  page += *policy;
  page += '"';
  page += kHeadEnd;
  // The empty sandbox attribute applies every restriction, so the mail gets no scripts, forms or
  // popups, and its links open no new window.
  if (!options.interactiveLinks) {
    page +=
        "<iframe title=\"Mail content\" sandbox=\"\" referrerpolicy=\"no-referrer\" "
        "src=\"data:text/html;charset=utf-8;base64,";
    page += encoded;
    page += "\"></iframe></body></html>";
    return page;
  }
  // allow-same-origin lets the page's script reach the frame's document and attach its click
  // handlers. Without allow-scripts beside it, scripts of the mail still do not run.
  page +=
      "<iframe id=\"mail-frame\" title=\"Mail content\" sandbox=\"allow-same-origin\" "
      "referrerpolicy=\"no-referrer\"></iframe><div id=\"mail-data\" hidden";
  // The script tests only whether the attribute is present, so it carries no value.
  if (options.confirmLinks) page += " data-confirm";
  page += '>';
  // The base64 alphabet has neither "<" nor "&", so the text cannot close the element or form a
  // character reference.
  page += encoded;
  page += "</div>";
  page += kDialog;
  // The script runs as soon as it is parsed and looks up its elements by id, so it has to follow
  // the frame, the data and the dialog. Nothing, not even a line break, may be added between the
  // tags, or the hash in the policy no longer matches.
  page += "<script>";
  page += kScript;
  page += "</script></body></html>";
  return page;
}

HtmlOpenResult OpenHtmlPageOfItem(StoreUi& store, HWND owner, const MailItem& item,
                                  const HtmlPageOptions& options) {
  // The body is dereferenced below, so a missing one ends here as a failure.
  if (!item.Body) return HtmlOpenResult::kFailed;
  const DisplayText shown = GetItemDisplayText(item, false);
  const int html = FindHtmlPart(shown.parts);
  // A negative index means that the mail has no HTML part, which the caller can tell apart from a
  // failure.
  if (html < 0) return HtmlOpenResult::kNoHtml;
  const std::optional<std::string> page =
      BuildHtmlPage(GetPartHtmlUtf8(*item.Body, shown.parts[static_cast<size_t>(html)]), options);
  if (!page) return HtmlOpenResult::kFailed;
  return OpenInAttachmentFolder(store, owner, kHtmlPageFileName, *page) ? HtmlOpenResult::kOpened
                                                                        : HtmlOpenResult::kFailed;
}

}  // namespace velmo
