#pragma once
// A long text put into a read-only text control a piece at a time: the first screen at once,
// the rest in short timer slices that give way to input. Wine's rich edit lays out a few
// megabytes in seconds, and the window would stay frozen that long if it got them at once.
#include <windows.h>
// After windows.h, which it needs.
#include <richedit.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Where the reader is in a text control: kept while pieces are appended.
struct TextPlace {
  CHARRANGE selection{};
  POINT scroll{};
  int firstLine = 0;
};
TextPlace TextPlaceOf(HWND control);

// The first piece is at most about firstPiece characters, each later one about piece; a piece
// ends after a line end, so that a link is never split. A line longer than a piece is taken
// whole up to longLine: the control would lay it out again for every piece of it.
struct TextFeedLimits {
  size_t firstPiece = 16384;
  size_t piece = 32768;
  size_t longLine = 262144;
};

class TextFeed {
 public:
  explicit TextFeed(TextFeedLimits limits = TextFeedLimits()) : limits_(limits) {}
  TextFeed(const TextFeed&) = delete;
  TextFeed& operator=(const TextFeed&) = delete;
  ~TextFeed();

  // Replaces the control's text, starting at the top with resetPosition, else keeping the
  // selection and scroll position (the text up to the selection goes in at once).
  bool Start(HWND control, std::wstring text, bool resetPosition);
  // The same with the place taken from another control (one being replaced), or none.
  bool Start(HWND control, std::wstring text, const TextPlace* keep);
  // The control keeps what it has; nothing more is appended.
  void Stop();

  bool Complete() const { return shown_ >= total_; }
  // Characters of the text in the control so far (in the text's own positions).
  size_t Shown() const { return shown_; }
  // Appends until at least `position` characters are in the control (all with npos).
  void FeedTo(size_t position);
  // One slice of work; false when the text is complete.
  bool Step();
  // The viewer shows no caret; moving the selection to append would bring it back.
  void SetHideCaret(bool hide) { hideCaret_ = hide; }

  static constexpr size_t kMaxText = 0x3FFFFFFF;

 private:
  static void CALLBACK OnTimer(HWND window, UINT, UINT_PTR id, DWORD);
  void AppendPiece();
  void Finish();
  static void FindLinks(std::wstring_view piece, LONG pieceStart, std::vector<CHARRANGE>& links);
  bool IsLink(LONG position) const;
  void NoteLinks(std::wstring_view piece, LONG pieceStart);
  void MarkLinksInView();
  static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data);
  void BeginBatch(TextPlace& place) const;
  void EndBatch(const TextPlace& place, bool repaintAll) const;
  size_t PieceEnd(size_t from, size_t limit) const;

  TextFeedLimits limits_;
  HWND control_ = nullptr;
  bool rich_ = false;
  bool hideCaret_ = false;
  std::wstring text_;
  size_t shown_ = 0, total_ = 0;
  size_t controlShown_ = 0;  // the same as shown_ in the control's positions
  enum class LinkMarking { kUnknown, kByControl, kInView };
  LinkMarking links_ = LinkMarking::kUnknown;
  std::vector<CHARRANGE> pendingLinks_;  // in the control's positions, in order
  bool subclassed_ = false;
};

// A control holding a long text is replaced, not emptied: Wine's rich edit control takes
// time growing with the square of the text to drop it (about 30 s for 1 MB), against a
// tenth of a second per megabyte to be destroyed. This hides the control and destroys it
// once the new one has painted.
void RetireTextControl(HWND control);

}  // namespace velmo
