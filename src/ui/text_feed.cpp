#include "ui/text_feed.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <string_view>

#include "ui/viewer_search.h"

namespace velmo {
namespace {

constexpr wchar_t kFeedProperty[] = L"VelmoTextFeed";
constexpr UINT_PTR kFeedTimer = 0x7E57;
constexpr UINT_PTR kFeedSubclass = 0x7E57;
constexpr UINT_PTR kRetireTimer = 0x7E58;
// A slice gives way to waiting input at once and otherwise ends after this long, so that a
// key or a click waits at most about this much.
constexpr DWORD kSliceMs = 40;

bool IsRichEdit(HWND control) {
  wchar_t cls[32] = {};
  GetClassNameW(control, cls, 32);
  return lstrcmpiW(cls, L"RICHEDIT50W") == 0;
}

bool InputWaiting() { return HIWORD(GetQueueStatus(QS_INPUT)) != 0; }

// The length of the http or https prefix the text begins with (case-free), else 0.
size_t StartsWithWebPrefix(std::wstring_view text) {
  for (std::wstring_view prefix : {std::wstring_view(L"http://"), std::wstring_view(L"https://")}) {
    if (text.size() < prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i) same = towlower(text[i]) == prefix[i];
    if (same) return prefix.size();
  }
  return 0;
}

void CALLBACK DestroyOnTimer(HWND window, UINT, UINT_PTR, DWORD) { DestroyWindow(window); }

}  // namespace

TextFeed::~TextFeed() { Stop(); }

void TextFeed::Finish() {
  if (control_ && IsWindow(control_)) {
    KillTimer(control_, kFeedTimer);
    if (GetPropW(control_, kFeedProperty) == this) RemovePropW(control_, kFeedProperty);
  }
  std::wstring().swap(text_);
}

void TextFeed::Stop() {
  Finish();
  if (subclassed_ && control_ && IsWindow(control_))
    RemoveWindowSubclass(control_, &TextFeed::ControlProc, kFeedSubclass);
  subclassed_ = false;
  pendingLinks_.clear();
  links_ = LinkMarking::kUnknown;
  control_ = nullptr;
  shown_ = total_ = controlShown_ = 0;
}

TextPlace TextPlaceOf(HWND control) {
  TextPlace p;
  if (IsRichEdit(control)) {
    SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&p.selection));
    SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&p.scroll));
  } else {
    DWORD start = 0, end = 0;
    SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    p.selection = {static_cast<LONG>(start), static_cast<LONG>(end)};
    p.firstLine = static_cast<int>(SendMessageW(control, EM_GETFIRSTVISIBLELINE, 0, 0));
  }
  return p;
}

void TextFeed::BeginBatch(TextPlace& place) const {
  place = TextPlaceOf(control_);
  SendMessageW(control_, WM_SETREDRAW, FALSE, 0);
}

void TextFeed::EndBatch(const TextPlace& p, bool repaintAll) const {
  if (rich_) {
    CHARRANGE selection = p.selection;
    SendMessageW(control_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    POINT scroll = p.scroll;
    SendMessageW(control_, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
  } else {
    SendMessageW(control_, EM_SETSEL, static_cast<WPARAM>(p.selection.cpMin),
                 static_cast<LPARAM>(p.selection.cpMax));
    const int now = static_cast<int>(SendMessageW(control_, EM_GETFIRSTVISIBLELINE, 0, 0));
    SendMessageW(control_, EM_LINESCROLL, 0, p.firstLine - now);
  }
  SendMessageW(control_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(control_, nullptr, repaintAll);
  if (hideCaret_ && GetFocus() == control_) HideCaret(control_);
}

bool TextFeed::Start(HWND control, std::wstring text, bool resetPosition) {
  if (resetPosition || !control) return Start(control, std::move(text), nullptr);
  const TextPlace keep = TextPlaceOf(control);
  return Start(control, std::move(text), &keep);
}

bool TextFeed::Start(HWND control, std::wstring text, const TextPlace* keep) {
  Stop();
  if (!control || text.size() > kMaxText) return false;
  control_ = control;
  rich_ = IsRichEdit(control);
  TextPlace unused;
  BeginBatch(unused);
  text_ = std::move(text);
  total_ = text_.size();
  shown_ = PieceEnd(0, limits_.firstPiece);
  controlShown_ = rich_ ? ControlPosition(text_, shown_) : shown_;
  const bool ok = SetWindowTextW(control_, text_.substr(0, shown_).c_str()) != FALSE;
  TextPlace start;
  if (ok && keep) {
    // The same message shown again: the text up to the old selection goes in now.
    const size_t end = static_cast<size_t>(std::max<LONG>(keep->selection.cpMax, 0));
    const size_t upTo = rich_ ? TextPosition(text_, end) : end;
    while (!Complete() && shown_ < upTo) AppendPiece();
    start = *keep;
  }
  EndBatch(start, true);
  if (!ok) {
    Stop();
    return false;
  }
  if (Complete()) {
    Finish();
  } else {
    if (rich_)
      subclassed_ = SetWindowSubclass(control_, &TextFeed::ControlProc, kFeedSubclass,
                                      reinterpret_cast<DWORD_PTR>(this)) != FALSE;
    SetPropW(control_, kFeedProperty, this);
    SetTimer(control_, kFeedTimer, USER_TIMER_MINIMUM, &TextFeed::OnTimer);
  }
  return true;
}

size_t TextFeed::PieceEnd(size_t from, size_t limit) const {
  const size_t size = text_.size();
  if (size - from <= limit) return size;
  // After the last line end of the piece, else after the end of a long line, else a blank.
  const std::wstring_view piece(text_.data() + from, limit);
  size_t end = from + limit;
  const size_t lineEnd = piece.find_last_of(L'\n');
  if (lineEnd != std::wstring_view::npos) {
    end = from + lineEnd + 1;
  } else if (const size_t next = text_.find(L'\n', from + limit);
             next != std::wstring::npos && next - from < limits_.longLine) {
    end = next + 1;
  } else if (const size_t blank = piece.find_last_of(L" \t"); blank != std::wstring_view::npos) {
    end = from + blank + 1;
  }
  // Never between CR and LF, nor inside a surrogate pair.
  if (end < size && end > from + 1 && text_[end] == L'\n' && text_[end - 1] == L'\r') --end;
  if (end < size && end > from + 1 && text_[end] >= 0xDC00 && text_[end] <= 0xDFFF) --end;
  return end;
}

void TextFeed::AppendPiece() {
  const size_t end = PieceEnd(shown_, limits_.piece);
  const std::wstring piece = text_.substr(shown_, end - shown_);
  const LONG length = static_cast<LONG>(controlShown_);
  if (rich_) {
    CHARRANGE atEnd{length, length};
    SendMessageW(control_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atEnd));
  } else {
    SendMessageW(control_, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  }
  SendMessageW(control_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()));
  if (rich_) NoteLinks(piece, length);
  controlShown_ += piece.size();
  // The rich edit control holds a line end as one character.
  if (rich_) {
    for (size_t i = 0; i + 1 < piece.size(); ++i)
      if (piece[i] == L'\r' && piece[i + 1] == L'\n') --controlShown_;
  }
  shown_ = end;
}

// The links of a piece by the rule the control uses for a whole text: a word that begins
// with a web address prefix, up to the next blank or line end.
void TextFeed::FindLinks(std::wstring_view piece, LONG pieceStart, std::vector<CHARRANGE>& links) {
  LONG position = pieceStart;  // the control's position of piece[i]
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == L'\r' && i + 1 < piece.size() && piece[i + 1] == L'\n') continue;
    const LONG here = position++;
    if (i > 0 && !iswspace(piece[i - 1])) continue;
    const std::wstring_view rest = piece.substr(i);
    const size_t prefix = StartsWithWebPrefix(rest);
    if (prefix == 0) continue;
    size_t length = prefix;
    while (length < rest.size() && !iswspace(rest[length])) ++length;
    if (length == prefix) continue;
    links.push_back({here, here + static_cast<LONG>(length)});
    // A link holds no line end, so the control's positions advance one by one.
    position += static_cast<LONG>(length) - 1;
    i += length - 1;
  }
}

bool TextFeed::IsLink(LONG position) const {
  CHARRANGE one{position, position + 1};
  SendMessageW(control_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_LINK;
  SendMessageW(control_, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return (format.dwEffects & CFE_LINK) != 0;
}

// Some rich edit controls look for links only around the caret after an insertion. Whether
// this one does is seen at the first link of an appended piece; if it left that plain, the
// links of the pieces wait until they come into view (each costs as much as a piece).
void TextFeed::NoteLinks(std::wstring_view piece, LONG pieceStart) {
  if (links_ == LinkMarking::kByControl) return;
  const size_t before = pendingLinks_.size();
  FindLinks(piece, pieceStart, pendingLinks_);
  if (links_ == LinkMarking::kUnknown && pendingLinks_.size() > before) {
    links_ = IsLink(pendingLinks_[before].cpMin) ? LinkMarking::kByControl : LinkMarking::kInView;
    if (links_ == LinkMarking::kByControl) pendingLinks_.clear();
  }
}

void TextFeed::MarkLinksInView() {
  if (pendingLinks_.empty()) return;
  RECT client{};
  GetClientRect(control_, &client);
  POINTL topLeft{0, 0}, bottomRight{client.right, client.bottom};
  const LONG first = static_cast<LONG>(
      SendMessageW(control_, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&topLeft)));
  const LONG last = static_cast<LONG>(
      SendMessageW(control_, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&bottomRight)));
  auto begin = std::lower_bound(pendingLinks_.begin(), pendingLinks_.end(), first,
                                [](const CHARRANGE& r, LONG at) { return r.cpMax < at; });
  auto end = begin;
  while (end != pendingLinks_.end() && end->cpMin <= last) ++end;
  if (begin == end) return;
  const std::vector<CHARRANGE> shown(begin, end);
  pendingLinks_.erase(begin, end);
  TextPlace place;
  BeginBatch(place);
  for (CHARRANGE range : shown) {
    if (IsLink(range.cpMin)) continue;
    // A plain-text control takes no link format from outside; the link put in again with
    // the caret after it is found as if it had been typed.
    std::wstring link(static_cast<size_t>(range.cpMax - range.cpMin) + 1, L'\0');
    TEXTRANGEW text{range, link.data()};
    link.resize(static_cast<size_t>(
        SendMessageW(control_, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&text))));
    SendMessageW(control_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    SendMessageW(control_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(link.c_str()));
  }
  EndBatch(place, false);
}

LRESULT CALLBACK TextFeed::ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR, DWORD_PTR data) {
  auto* feed = reinterpret_cast<TextFeed*>(data);
  if (message == WM_PAINT && feed->control_ == window) feed->MarkLinksInView();
  return DefSubclassProc(window, message, wParam, lParam);
}

void TextFeed::FeedTo(size_t position) {
  if (Complete() || shown_ >= position) return;
  TextPlace before;
  BeginBatch(before);
  while (!Complete() && shown_ < position) AppendPiece();
  EndBatch(before, false);
  if (Complete()) Finish();
}

bool TextFeed::Step() {
  if (Complete()) return false;
  const DWORD started = GetTickCount();
  TextPlace before;
  BeginBatch(before);
  do {
    AppendPiece();
  } while (!Complete() && GetTickCount() - started < kSliceMs && !InputWaiting());
  EndBatch(before, false);
  if (!Complete()) return true;
  Finish();
  return false;
}

void CALLBACK TextFeed::OnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  auto* feed = static_cast<TextFeed*>(GetPropW(window, kFeedProperty));
  if (id != kFeedTimer || !feed || feed->control_ != window) {
    KillTimer(window, id);
    return;
  }
  feed->Step();
}

void RetireTextControl(HWND control) {
  if (!control) return;
  ShowWindow(control, SW_HIDE);
  SetWindowLongPtrW(control, GWLP_ID, 0);
  // Timers come after painting: the new text is on the screen by then.
  if (!SetTimer(control, kRetireTimer, USER_TIMER_MINIMUM, &DestroyOnTimer)) DestroyWindow(control);
}

}  // namespace velmo
