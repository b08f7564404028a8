// The shell's state rules and the start-up's pure parts: idle and busy, the command line,
// the hand-over bounds, the program folder, the toolbar strip per scale.
#include "shell/shell_state.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/command_line.h"
#include "shell/main_window_children.h"
#include "shell/startup.h"

namespace velmo {
namespace {

TEST(ShellState, IdleAndBusyForReorganising) {
  const struct {
    const char* name;
    void (*set)(ShellState&, CycleState&);
    bool idle;
    bool busy;
  } rows[] = {
      {"fresh", [](ShellState&, CycleState&) {}, true, false},
      {"session starting (no box yet)", [](ShellState&, CycleState& r) { r.SessionRunning = true; },
       false, true},
      {"cycle stepping", [](ShellState&, CycleState& r) { r.CycleActive = true; }, false, true},
      {"chain run between sessions", [](ShellState&, CycleState& r) { r.ChainRun = true; }, true,
       true},
      {"exit running", [](ShellState& s, CycleState&) { s.ExitInProgress = true; }, true, true},
      {"fetch pending", [](ShellState& s, CycleState&) { s.Fetch = FetchRequest{}; }, true, true},
      {"push folder check", [](ShellState& s, CycleState&) { s.PushFolderBox = 2; }, true, true},
      {"error box open", [](ShellState&, CycleState& r) { r.ModalErrorOpen = true; }, true, true},
  };
  for (const auto& row : rows) {
    ShellState state;
    CycleState run;
    row.set(state, run);
    EXPECT_EQ(IsIdle(run), row.idle) << row.name;
    EXPECT_EQ(IsBusyForReorganising(state, run), row.busy) << row.name;
  }
}

TEST(ShellState, RunningSessionBoxStandsInForAStartingSession) {
  CycleState run;
  run.SessionBox = 3;  // left over from the last session
  EXPECT_EQ(RunningSessionBox(run), -1);
  run.SessionRunning = true;
  EXPECT_EQ(RunningSessionBox(run), 3);
  run.SessionBox = -1;  // a prompt of the starting session is open
  EXPECT_EQ(RunningSessionBox(run), kSendBoxIndex);
}

TEST(CommandLine, AccountSwitchAndComposerText) {
  // A quoted name may hold blanks and runs to the end of the text if its quote is not closed. An
  // unknown switch such as /x:other is dropped up to the next blank and leaves the account unset.
  const struct {
    const wchar_t* text;
    const wchar_t* account;  // null: no switch
    const wchar_t* rest;
  } rows[] = {
      {L"", nullptr, L""},
      {L"   ", nullptr, L""},
      {L"mailto:a@example.jp", nullptr, L"mailto:a@example.jp"},
      {L"  a@example.jp, b@example.jp", nullptr, L"a@example.jp, b@example.jp"},
      {L"/a:Work mailto:a@example.jp?subject=x", L"Work", L"mailto:a@example.jp?subject=x"},
      {L"/A:\"Name with blank\"   mailto:b@example.jp", L"Name with blank", L"mailto:b@example.jp"},
      {L"/a:\"Only\"", L"Only", L""},
      {L"/a:Solo", L"Solo", L""},
      {L"/a:\"Unclosed name", L"Unclosed name", L""},
      {L"/x:other mailto:c@example.jp", nullptr, L"mailto:c@example.jp"},
      {L"/q", nullptr, L""},
      // Only the first switch is looked at; a second one belongs to the composer text.
      {L"/a:One /a:Two", L"One", L"/a:Two"},
  };
  for (const auto& row : rows) {
    const ParsedCommandLine parsed = ParseCommandLine(row.text);
    if (row.account) {
      ASSERT_TRUE(parsed.Account.has_value()) << row.text;
      EXPECT_EQ(*parsed.Account, row.account) << row.text;
    } else {
      EXPECT_FALSE(parsed.Account.has_value()) << row.text;
    }
    EXPECT_EQ(parsed.Rest, row.rest) << row.text;
  }
}

TEST(CommandLine, AccountNameIsCutAt255Characters) {
  // Of 300 characters 255 are kept; the other 45 must be swallowed and not spill into Rest.
  const std::wstring name(300, L'n');
  const ParsedCommandLine parsed = ParseCommandLine(L"/a:" + name + L" x@example.jp");
  ASSERT_TRUE(parsed.Account.has_value());
  EXPECT_EQ(parsed.Account->size(), kMaxSwitchAccountName);
  EXPECT_EQ(parsed.Rest, L"x@example.jp");
}

TEST(CommandLine, HandOverDataBounds) {
  const wchar_t text[] = L"mailto:a@example.jp";
  EXPECT_FALSE(CommandLineFromCopyData(nullptr, 10));
  // One byte is less than a single wchar_t.
  EXPECT_FALSE(CommandLineFromCopyData(text, 1));
  EXPECT_FALSE(CommandLineFromCopyData(text, kMaxCopyDataBytes + 1));
  // The size counts the terminating zero: 20 characters, 40 bytes. The result must hold only the
  // 19 before it, or the comparison fails.
  EXPECT_EQ(*CommandLineFromCopyData(text, sizeof(text)), text);
  // Cut after cbData / 2 characters even without a terminating zero.
  EXPECT_EQ(*CommandLineFromCopyData(text, 6 * sizeof(wchar_t)), L"mailto");
  // The byte limit itself is still accepted; one byte more was refused above.
  const std::wstring largest(kMaxCopyDataBytes / 2, L'x');
  EXPECT_EQ(CommandLineFromCopyData(largest.data(), kMaxCopyDataBytes)->size(), largest.size());
}

TEST(Startup, ProgramFolderRules) {
  EXPECT_EQ(*ProgramFolderFromModulePath(L"C:\\Velmo\\VelmoP64.exe"), L"C:\\Velmo\\");
  // A forward slash also separates folders, but the one that ends the result is written as a
  // backslash.
  EXPECT_EQ(*ProgramFolderFromModulePath(L"Z:/tmp/run/VelmoP64.exe"), L"Z:/tmp/run\\");
  EXPECT_FALSE(ProgramFolderFromModulePath(L""));
  EXPECT_FALSE(ProgramFolderFromModulePath(std::wstring(255, L'a')));
  // The root gives 3 characters, the name 189 and the closing backslash 1, which makes 193. One d
  // less, as below, is the longest folder accepted.
  const std::wstring deep = L"C:\\" + std::wstring(189, L'd') + L"\\x.exe";  // folder 193
  EXPECT_FALSE(ProgramFolderFromModulePath(deep));
  const std::wstring fits = L"C:\\" + std::wstring(188, L'd') + L"\\x.exe";  // folder 192
  EXPECT_EQ(ProgramFolderFromModulePath(fits)->size(), 192u);
}

TEST(Startup, ToolbarStripFollowsTheDisplayScale) {
  // The steps lie at 150 and 300, each belonging to the larger strip: 149 still gives 16 pixels,
  // 150 gives 32.
  const struct {
    int percent, bitmap, size;
  } rows[] = {{100, 116, 16}, {149, 116, 16}, {150, 193, 32}, {200, 193, 32},
              {299, 193, 32}, {300, 194, 48}, {400, 194, 48}};
  for (const auto& row : rows) {
    EXPECT_EQ(ToolbarBitmapForScale(row.percent), row.bitmap) << row.percent;
    EXPECT_EQ(ToolbarImageSizeForScale(row.percent), row.size) << row.percent;
  }
}

}  // namespace
}  // namespace velmo
