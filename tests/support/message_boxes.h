#pragma once
// Answers the message boxes ("#32770" windows) a test's own thread opens: while a BoxAnswerer
// lives, a timer presses `button` on each visible box and keeps its caption and text.
#include <windows.h>

#include <string>
#include <vector>

namespace velmo::test {

// The thread's visible "#32770" window with this title (any title when null), or null.
HWND FindThreadDialog(const wchar_t* title = nullptr);
// The thread's visible message box, or null.
HWND FindMessageBox();
// A message box's text (its static control 0xFFFF).
std::wstring MessageBoxText(HWND box);

class BoxAnswerer {
 public:
  explicit BoxAnswerer(int button, UINT periodMs = 50);
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  int button;
  std::vector<std::wstring> captions;
  std::vector<std::wstring> texts;
  std::vector<HWND> owners;
  std::vector<RECT> rects;
  int Asked() const { return static_cast<int>(texts.size()); }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
  UINT_PTR timer_ = 0;
  BoxAnswerer* outer_ = nullptr;
};

}  // namespace velmo::test
