#pragma once
// The option sheet "オプション": ten pages over the application-wide settings, all created
// with the sheet; each stores its values into the options at OK.
#include <windows.h>

#include <string>
#include <vector>

namespace velmo {

struct PushCountsView {
  int watching = 0, connected = 0, failed = 0;
};

// What the pages need of the program around them: the main window's list and fonts, the
// address book, the password protection and the push watchers.
class OptionSheetHost {
 public:
  virtual ~OptionSheetHost() = default;
  // The name of every account, in box-list order.
  virtual std::vector<std::wstring> AccountNames() = 0;
  virtual void ApplyListStyle() = 0;
  // Standard column widths and order, LvStyle 9 and LvStyleEx 1072, onto the list.
  virtual void ResetListView() = 0;
  virtual void CsvExchange(HWND owner, bool import) = 0;
  virtual void LegacyAddressBook(HWND owner) = 0;
  virtual void ChangeProtection(HWND owner) = 0;
  virtual PushCountsView PushCounts() = 0;
  // The viewer, list, status-bar and menu fonts as the options now hold them, at once.
  virtual void ApplyFonts() = 0;
};

// Runs the sheet modally; true when it was closed with OK.
bool EditOptions(HWND owner, OptionSheetHost& host);

}  // namespace velmo
