#include "core/marks.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// The states are plain numbers. As a status, 0 is header-only, 1 unread and 2 read; as a mark, 3
// is receive, 4 delete and 6 send, and 7 is a send error.
struct MarkRow {
  const char* name;
  MarkCommand command;
  bool sendBox;
  int status, mark, download;
  // Where this is false, the wanted status and mark equal the starting ones: a refused command
  // must not change the item.
  bool applied;
  int wantStatus, wantMark;
  // True just for a header-only item outside the send box that loses its receive mark.
  bool wantCut;
};

TEST(MarksTest, EachCommandOnAccountAndSendBoxItems) {
  // Clearing a mark copies Status back into Mark, so {2, 4} becomes {2, 2}. Reading moves Mark
  // along only if it mirrored the status: {1, 1} becomes {2, 2}, but {1, 3} becomes {2, 3}. A
  // toggle over a delete mark replaces it with a receive mark instead of clearing it.
  const MarkRow rows[] = {
      {"receive", MarkCommand::kReceive, false, 0, 0, 0, true, 0, 3, false},
      {"receive in send box is the send mark", MarkCommand::kReceive, true, 0, 0, 1, true, 0, 6,
       false},
      {"toggle sets", MarkCommand::kToggleReceive, false, 1, 1, 1, true, 1, 3, false},
      {"toggle clears, header-only is cut", MarkCommand::kToggleReceive, false, 0, 3, 0, true, 0, 0,
       true},
      {"toggle clears send mark, never cut", MarkCommand::kToggleReceive, true, 0, 6, 0, true, 0, 0,
       false},
      {"toggle over delete mark sets receive", MarkCommand::kToggleReceive, false, 2, 4, 1, true, 2,
       3, false},
      {"delete", MarkCommand::kDelete, false, 2, 2, 1, true, 2, 4, false},
      {"no delete mark in the send box", MarkCommand::kDelete, true, 0, 0, 1, false, 0, 0, false},
      {"unmark back to status", MarkCommand::kUnmark, false, 2, 4, 1, true, 2, 2, false},
      {"unmark of header-only is cut", MarkCommand::kUnmark, false, 0, 3, 0, true, 0, 0, true},
      {"unmark a send error keeps it", MarkCommand::kUnmark, true, 7, 6, 0, true, 7, 7, false},
      {"read keeps a receive mark", MarkCommand::kRead, false, 1, 3, 1, true, 2, 3, false},
      {"read follows status", MarkCommand::kRead, false, 1, 1, 1, true, 2, 2, false},
      {"unread", MarkCommand::kUnread, false, 2, 2, 1, true, 1, 1, false},
      {"unread skips header-only", MarkCommand::kUnread, false, 0, 0, 0, false, 0, 0, false},
      {"read not in the send box", MarkCommand::kRead, true, 1, 1, 1, false, 1, 1, false},
  };
  for (const MarkRow& row : rows) {
    MailItem item;
    item.Status = row.status;
    item.Mark = row.mark;
    item.Download = row.download;
    const MarkResult result = ApplyMarkCommand(item, row.sendBox, row.command);
    EXPECT_EQ(result.applied, row.applied) << row.name;
    EXPECT_EQ(item.Status, row.wantStatus) << row.name;
    EXPECT_EQ(item.Mark, row.wantMark) << row.name;
    EXPECT_EQ(result.cut, row.wantCut) << row.name;
  }
}

TEST(MarksTest, ReadSetsPreviewSeen) {
  MailItem item;
  // The table has no column for PreviewSeen, so this effect of the read command is checked
  // separately.
  item.Status = item.Mark = kItemUnread;
  ApplyMarkCommand(item, false, MarkCommand::kRead);
  EXPECT_EQ(item.PreviewSeen, 1);
}

TEST(MarksTest, ViewerAndOpenToggles) {
  struct Row {
    const char* name;
    bool viewer;  // else the list's open of a body-less item
    int mark;     // the viewer's button
    int status, before, after;
  };
  const Row rows[] = {
      {"viewer sets the delete mark", true, kItemDeleteMark, kItemRead, kItemRead, kItemDeleteMark},
      {"viewer takes it back to the status", true, kItemDeleteMark, kItemUnread, kItemDeleteMark,
       kItemUnread},
      {"viewer swaps delete for receive", true, kItemReceiveMark, kItemRead, kItemDeleteMark,
       kItemReceiveMark},
      {"open marks for receive", false, 0, kItemUnread, kItemUnread, kItemReceiveMark},
      {"open again leaves no mark", false, 0, kItemUnread, kItemReceiveMark, kItemNone},
  };
  for (const Row& row : rows) {
    MailItem item;
    item.Status = row.status;
    item.Mark = row.before;
    if (row.viewer)
      ToggleViewerMark(item, row.mark);
    else
      ToggleReceiveMarkOnOpen(item);
    EXPECT_EQ(item.Mark, row.after) << row.name;
    EXPECT_EQ(item.Status, row.status) << row.name;
  }
}

}  // namespace
}  // namespace velmo
