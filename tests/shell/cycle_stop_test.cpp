// The stop command during each kind of run, the session time-out and the log file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "shell/cycle_fakes.h"
#include "store/log_file.h"

namespace velmo::test {
namespace {

using Trace = std::vector<std::string>;

// Checks how runs end from outside: by the stop command in each kind of run and by the session
// time-out, then the minute count of the automatic check and the text of the log file. A stop row
// starts a run whose sessions hang, gives it some timer ticks, stops it and pumps the rest
// through. What matters is the trace after the stop, the end report and the timers still set. The
// log test writes a real file in the temp folder and matches its whole text.
struct StopRow {
  const char* name;
  std::function<void(CycleRig&)> arrange;
  std::function<bool(Cycle&)> start;
  int ticksBeforeStop;  // stepping ticks before the stop (the session hangs meanwhile)
};

TEST(CycleStopTest, StopEndsEveryKindOfRunWithoutNotification) {
  const StopRow rows[] = {
      {"check one", nullptr, [](Cycle& c) { return c.CheckOne(2); }, 0},
      {"cyclic check", nullptr, [](Cycle& c) { return c.CyclicCheck(false); }, 0},
      {"automatic check",
       [](CycleRig& r) {
         // With an interval of one minute, the single timer call in start is enough to begin the
         // check.
         r.options.AutoCheck = 1;
         r.options.AutoCheckTime = 1;
       },
       [](Cycle& c) {
         c.OnTimer(kAutoCheckTimer);
         return true;
       },
       1},
      {"execute one", [](CycleRig& r) { AddItem(*r.boxes.Box(2), kItemReceiveMark); },
       [](Cycle& c) { return c.ExecuteOne(2, false); }, 0},
      {"cyclic execute", [](CycleRig& r) { AddItem(*r.boxes.Box(2), kItemDeleteMark); },
       [](Cycle& c) { return c.CyclicExecute(false); }, 0},
      {"send cycle", [](CycleRig& r) { AddItem(r.boxes.SendBox(), kItemSendMark, L"a"); },
       [](Cycle& c) { return c.ExecuteOne(kSendBoxIndex, false); }, 2},
      {"send now while waiting after POP before SMTP",
       [](CycleRig& r) {
         r.boxes.Box(2)->PopBeforeSmtp = 1;
         r.sessions.receive[2].hang = false;
         AddItem(r.boxes.SendBox(), kItemSendMark, L"a");
       },
       [](Cycle& c) { return c.SendNow(c.State().SendNowItem ? nullptr : nullptr) || true; }, 0},
      {"fetch", [](CycleRig& r) { AddItem(*r.boxes.Box(2), kItemNone); },
       [](Cycle&) { return true; }, 0},
  };
  for (const StopRow& row : rows) {
    CycleRig rig(2);
    // Set before arrange runs, so that a row can lift the hang for its own sessions, as the POP
    // before SMTP row does.
    for (int box : {2, 3}) rig.sessions.receive[box].hang = true;
    rig.sessions.send[2].hang = true;
    if (row.arrange) row.arrange(rig);
    // Fetching and sending now need an item out of this rig's boxes, so these rows are started
    // here and not through row.start.
    if (std::string(row.name) == "fetch") {
      FetchRequest request;
      request.box = 2;
      request.item = rig.boxes.Box(2)->ItemAt(0);
      ASSERT_TRUE(rig.C().FetchBody(request)) << row.name;
    } else if (std::string(row.name).rfind("send now", 0) == 0) {
      ASSERT_TRUE(rig.C().SendNow(rig.boxes.SendBox().ItemAt(0))) << row.name;
    } else {
      ASSERT_TRUE(row.start(rig.C())) << row.name;
    }
    // Ticks are given by hand, and only to stepping timers that are set. The loop relies on their
    // ids lying between the two named ones.
    for (int i = 0; i < row.ticksBeforeStop; ++i)
      for (int id = kSendCycleTimer; id <= kExecuteCycleTimer; ++id)
        if (rig.host.timers.count(id)) rig.C().OnTimer(id);
    // Entries up to here belong to the start of the run and may name sessions; only later ones are
    // held against the stop.
    const size_t before = rig.trace.size();
    rig.C().Stop();
    rig.Pump();
    EXPECT_TRUE(rig.host.runEnded) << row.name;
    // A stopped run reports -1 even if it was a check, which otherwise reports 0 or more.
    EXPECT_EQ(rig.host.lastEnd.newMailCount, -1) << row.name;
    EXPECT_TRUE(rig.host.lastEnd.stopped) << row.name;
    EXPECT_FALSE(rig.C().Busy()) << row.name;
    for (int id :
         {kSendCycleTimer, kSendNowTimer, kCheckCycleTimer, kExecuteCycleTimer, kTimeoutTimer})
      EXPECT_EQ(rig.host.timers.count(id), 0u) << row.name << " timer " << id;
    // Nothing starts after the stop, and nothing is reported.
    for (size_t i = before; i < rig.trace.size(); ++i) {
      // Only new sessions and error reports are ruled out; the entries for the session's end may
      // still come.
      EXPECT_EQ(rig.trace[i].find("recv"), std::string::npos) << row.name;
      EXPECT_EQ(rig.trace[i].find("send "), std::string::npos) << row.name;
      EXPECT_EQ(rig.trace[i].find("error"), std::string::npos) << row.name;
    }
  }
}

TEST(CycleStopTest, TimeOutEndsTheSessionWithItsMessage) {
  CycleRig rig(2);
  rig.options.TimeoutInterval = 0;  // counts as one minute
  rig.sessions.receive[2].hang = true;
  ASSERT_TRUE(rig.C().CyclicCheck(false));
  ASSERT_EQ(rig.host.timers[kTimeoutTimer], 60000u);
  rig.C().OnSessionActivity();  // activity starts the interval again
  EXPECT_EQ(rig.host.timers[kTimeoutTimer], 60000u);
  // The expired timer makes the hanging session fail like any other. Errors are not ignored here,
  // so the cycle stops and b is not checked.
  rig.C().OnTimer(kTimeoutTimer);
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"recv a", "end failed", "run end 0",
                              "error box エラー - a: タイムアウトしました"}));
  // Without a session the timer only stops itself.
  rig.host.timers[kTimeoutTimer] = 60000;
  rig.C().OnTimer(kTimeoutTimer);
  EXPECT_EQ(rig.host.timers.count(kTimeoutTimer), 0u);
}

TEST(CycleStopTest, AutomaticCheckCountsMinutes) {
  CycleRig rig(1);
  rig.options.AutoCheck = 1;
  // The timer ticks once a minute whatever the interval is: ticks one and two only count, and the
  // third starts the run.
  rig.options.AutoCheckTime = 3;
  rig.C().RestartAutoCheck();
  EXPECT_EQ(rig.host.timers[kAutoCheckTimer], 60000u);
  rig.C().OnTimer(kAutoCheckTimer);
  rig.C().OnTimer(kAutoCheckTimer);
  rig.Pump();
  EXPECT_TRUE(rig.trace.empty());
  rig.C().OnTimer(kAutoCheckTimer);
  // Read before Pump, while the automatic run is still going.
  EXPECT_TRUE(rig.C().State().AutoRun);
  rig.Pump();
  EXPECT_EQ(rig.trace, (Trace{"recv a", "end", "run end 0"}));
  rig.options.AutoCheck = 0;
  // With the option off, the next tick removes the timer without a call to RestartAutoCheck.
  rig.C().OnTimer(kAutoCheckTimer);
  EXPECT_EQ(rig.host.timers.count(kAutoCheckTimer), 0u);
}

std::string ReadFile(const std::wstring& path) {
  // Binary mode keeps each CR LF as written, which the log pattern depends on. A file that cannot
  // be opened gives an empty string.
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CycleLogTest, SessionHeadersStatusLinesAndErrors) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"velmo_cycle_log\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Sessions are added one after another to the same file, so a leftover file would break the
  // match of the whole text.
  DeleteFileW((folder + kLogFileName).c_str());

  CycleRig rig(2);
  rig.options.SocLog = 1;
  rig.options.SocIgnoreError = 1;
  rig.options.DataFolder = folder;
  rig.boxes.Box(3)->Name = L"仕事";
  rig.sessions.receive[3].ok = false;
  // The line feeds inside the error text must reach the log unchanged; only the end of the entry
  // is CR LF.
  rig.sessions.receive[3].error = L"ユーザ名かパスワードが間違っています\n\n-ERR";
  AddItem(rig.boxes.SendBox(), kItemSendMark, L"a");
  rig.C().CyclicCheck(false);
  rig.Pump();
  rig.C().ExecuteOne(kSendBoxIndex, false);
  rig.Pump();

  const std::string log = ReadFile(folder + kLogFileName);
  // The two fields after the dashes may hold any text, so the match does not depend on when the
  // test runs.
  const std::string header = "\r\n-------------------------------- [^\r\n]+ [^\r\n]+ \\(";
  const std::regex shape("^" + header + "recv\\)\r\n\\[a\\] PASS \\*\\*\\*\\*\r\n" + header +
                         "recv\\)\r\n\\[仕事\\] PASS \\*\\*\\*\\*\r\n"
                         "ユーザ名かパスワードが間違っています\n\n-ERR\r\n" +
                         header + "send\\)\r\n$");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  DeleteFileW((folder + kLogFileName).c_str());
  // Removes empty folders only, so the log has to be deleted first.
  RemoveDirectoryW(folder.c_str());

  // SocLog off: no file.
  CycleRig quiet(1);
  quiet.options.DataFolder = folder;
  quiet.C().CheckOne(2);
  quiet.Pump();
  EXPECT_EQ(GetFileAttributesW((folder + kLogFileName).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velmo::test
