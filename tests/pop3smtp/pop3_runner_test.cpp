// The runner over real sockets: a scripted POP3 server on 127.0.0.1 in a thread of its own,
// a client that runs the session to its end with its hidden window.
#include "pop3smtp/pop3_runner.h"

#include <winsock2.h>

#include <functional>
#include <string>

#include "mime/codepage.h"
#include "net/messages.h"
#include "pop3smtp/pop3_messages.h"
#include "pop3smtp/pop3_test_support.h"
#include "runner_test_support.h"

namespace velmo::pop3test {
namespace {

using runnertest::Drive;
using runnertest::MiniServer;

std::string MultiReply(const std::string& text) { return "+OK\r\n" + text + ".\r\n"; }

void LoginScript(MiniServer& s) {
  s.Send("+OK ready\r\n");
  s.Reply("+OK\r\n");
  s.Reply("+OK logged in\r\n");
}

class RunnerTest : public Pop3Fixture {
 protected:
  Pop3RunResult Run(Pop3Mode mode, int port) {
    box.Server = L"127.0.0.1";
    box.Port = port;
    return RunPop3SessionToEnd(box, mode, setup, Pop3RunOptions(), [this](const Pop3Event& e) {
      if (e.kind == Pop3EventKind::kStatus) statuses.push_back(e.text);
    });
  }
  std::vector<std::wstring> statuses;
};

TEST_F(RunnerTest, CheckRunsToTheServersCloseWithRepliesInPieces) {
  MiniServer server([](MiniServer& s) {
    LoginScript(s);
    s.Reply("+OK 2 240\r\n");
    s.Reply(MultiReply("1 u1\r\n2 u2\r\n"));
    for (int n = 1; n <= 2; ++n) {
      s.Reply("+OK " + std::to_string(n) + " 120\r\n");
      s.ReadLine();
      // The reply one byte at a time: lines cross every read.
      for (char c : MultiReply(MessageText(n))) s.Send(std::string(1, c));
    }
    s.Reply("+OK bye\r\n");
  });
  const Pop3RunResult result = Run(Pop3Mode::kCheck, server.port());
  EXPECT_TRUE(result.ok) << std::string(result.error.begin(), result.error.end());
  EXPECT_EQ(result.newMail, 2);
  ASSERT_EQ(box.ItemCount(), 2);
  EXPECT_EQ(box.Items[1]->Uidl, L"u2");
  EXPECT_EQ(box.Items[1]->Body, "line 1\r\nline 2\r\n");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), L"PASS ****"), statuses.end());
}

// Over a real socket: a server that announces PIPELINING and answers nothing until every
// message's LIST and RETR arrived, then answers them all in one block.
TEST_F(RunnerTest, PipeliningServerReceivesEveryCommandBeforeItAnswers) {
  const int count = 10;
  std::vector<std::string> early;
  MiniServer server([&](MiniServer& s) {
    LoginScript(s);
    s.Reply("+OK " + std::to_string(count) + " 1200\r\n");
    std::string uidls;
    for (int n = 1; n <= count; ++n) uidls += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    s.Reply(MultiReply(uidls));
    s.Reply(MultiReply("TOP\r\nUIDL\r\nPIPELINING\r\n"));
    std::string replies;
    for (int n = 1; n <= count; ++n) {
      early.push_back(s.ReadLine());
      early.push_back(s.ReadLine());
      replies += "+OK " + std::to_string(n) + " 120\r\n" + MultiReply(MessageText(n, 3));
    }
    s.Send(replies);
    s.Reply("+OK bye\r\n");
  });
  setup.options.ListDownload = 1;
  const Pop3RunResult result = Run(Pop3Mode::kCheck, server.port());
  EXPECT_TRUE(result.ok) << ToUtf8(result.error);
  EXPECT_EQ(result.newMail, count);
  std::vector<std::string> expected;
  for (int n = 1; n <= count; ++n) {
    expected.push_back("LIST " + std::to_string(n));
    expected.push_back("RETR " + std::to_string(n));
  }
  EXPECT_EQ(early, expected);
  ASSERT_EQ(box.ItemCount(), count);
  for (int n = 1; n <= count; ++n) {
    EXPECT_EQ(box.Items[n - 1]->Body, "line 1\r\nline 2\r\nline 3\r\n");
    EXPECT_EQ(box.Items[n - 1]->Uidl, L"u" + std::to_wstring(n));
  }
}

TEST_F(RunnerTest, FailureSendsQuitAndReportsTheSessionText) {
  std::vector<std::string> seen;
  {
    MiniServer server([&seen](MiniServer& s) {
      s.Send("+OK ready\r\n");
      s.Reply("+OK\r\n");
      s.Reply("-ERR [AUTH] Authentication failed.\r\n");
      s.ReadLine();
      seen = s.received;
    });
    const Pop3RunResult result = Run(Pop3Mode::kCheck, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              std::wstring(pop3_text::kLoginFailed) + L"-ERR [AUTH] Authentication failed.");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"USER alice", "PASS secret", "QUIT"}));
}

// A connection lost in the middle of a RETR or of the DELE sequence changes nothing in the
// list: marks stay, nothing is renumbered.
TEST_F(RunnerTest, DropDuringRetrOrDeleKeepsTheList) {
  FillBox(3);
  box.Items[0]->Mark = kItemReceiveMark;
  {
    MiniServer server([](MiniServer& s) {
      LoginScript(s);
      s.ReadLine();
      s.Send("+OK\r\nFrom: a\r\n");  // and gone
    });
    const Pop3RunResult result = Run(Pop3Mode::kExecute, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, net_text::kDisconnected);
  }
  EXPECT_EQ(box.Items[0]->Mark, kItemReceiveMark);
  EXPECT_EQ(box.Items[0]->Download, 0);

  box.Items[0]->Mark = kItemNone;
  box.Items[1]->Mark = kItemDeleteMark;
  box.Items[2]->Mark = kItemDeleteMark;
  {
    MiniServer server([](MiniServer& s) {
      LoginScript(s);
      s.Reply("+OK 2 u2\r\n");
      s.Reply("+OK deleted\r\n");
      s.ReadLine();  // UIDL 3, and gone
    });
    const Pop3RunResult result = Run(Pop3Mode::kExecute, server.port());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.deleted, 0);
  }
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(box.Items[1]->Mark, kItemDeleteMark);
  EXPECT_EQ(box.MailCnt, 3);
}

TEST_F(RunnerTest, RefusedConnectionAndUnknownServer) {
  Pop3RunResult result = Run(Pop3Mode::kCheck, runnertest::ClosedPort());
  EXPECT_EQ(result.error, net_text::kConnectFailed);

  box.Server.reset();
  box.ServerAddress = 0;  // the cached address goes when the server is edited
  result = RunPop3SessionToEnd(box, Pop3Mode::kCheck, setup, Pop3RunOptions(), nullptr);
  EXPECT_EQ(result.error, net_text::kNoServerName);
}

// The runner as the main window drives it: a short inactivity time-out and the stop command.
class DrivenRunnerTest : public RunnerTest {
 protected:
  // Starts the session against the port and runs it to its end; stops it once the status
  // line shows stopAt (when given).
  Pop3RunResult Drive(Pop3Mode mode, int port, UINT timeoutMs, const wchar_t* stopAt = nullptr) {
    box.Server = L"127.0.0.1";
    box.Port = port;
    Pop3Runner runner;
    runnertest::Drive<Pop3Runner> drive(runner, timeoutMs);
    runner.onEvent = [&](const Pop3Event& e) {
      if (e.kind != Pop3EventKind::kStatus) return;
      statuses.push_back(e.text);
      if (stopAt && e.text == stopAt) drive.StopSoon();
    };
    std::wstring error;
    if (!runner.Start(drive.Handle(), box, false, mode, setup, false, error)) {
      Pop3RunResult failed;
      failed.error = error;
      return failed;
    }
    elapsed = drive.RunToEnd();
    return runner.Result();
  }
  ULONGLONG elapsed = 0;
};

// A server that answers QUIT but keeps the connection: the deletions were committed with
// that answer, so the run ends there, successfully, without waiting for the time-out.
TEST_F(DrivenRunnerTest, QuitAnsweredButConnectionKeptEndsNormally) {
  FillBox(2);
  box.Items[1]->Mark = kItemDeleteMark;
  bool closedByClient = false;
  Pop3RunResult result;
  {
    MiniServer server([&](MiniServer& s) {
      LoginScript(s);
      s.Reply("+OK 2 u2\r\n");
      s.Reply("+OK deleted\r\n");
      s.Reply("+OK bye\r\n");
      closedByClient = s.ClientClosedWithin(20000);
    });
    result = Drive(Pop3Mode::kExecute, server.port(), 20000);
  }
  EXPECT_TRUE(result.ok) << ToUtf8(result.error);
  EXPECT_EQ(result.deleted, 1);
  EXPECT_TRUE(closedByClient);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_EQ(box.ItemCount(), 1);
}

// The stop command ends the run as stopped, never as a clean finish, whether the server
// answers RSET and QUIT and closes, answers and stays, or never answers at all.
TEST_F(DrivenRunnerTest, StopEndsAsStoppedWhateverTheServerDoes) {
  enum class After { kAnswersAndCloses, kAnswersAndStays, kSilent };
  for (const After after : {After::kAnswersAndCloses, After::kAnswersAndStays, After::kSilent}) {
    SCOPED_TRACE(static_cast<int>(after));
    statuses.clear();
    std::vector<std::string> seen;
    Pop3RunResult result;
    {
      MiniServer server([&](MiniServer& s) {
        LoginScript(s);
        s.ReadLine();  // STAT, never answered
        if (after != After::kSilent) {
          s.Reply("+OK\r\n");
          s.Reply("+OK bye\r\n");
        } else {
          s.ReadLine();
          s.ReadLine();
        }
        if (after != After::kAnswersAndCloses) s.ClientClosedWithin(20000);
        seen = s.received;
      });
      result = Drive(Pop3Mode::kCheck, server.port(), 1000, L"STAT");
    }
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.error, L"");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"USER alice", "PASS secret", "STAT", "RSET", "QUIT"}));
  }
}

// A server that never answers: the inactivity time-out ends the run with its message; one
// that drops the connection: the disconnect message.
TEST_F(DrivenRunnerTest, SilentServerTimesOutDroppedConnectionIsReported) {
  {
    MiniServer server([](MiniServer& s) { s.ClientClosedWithin(20000); });
    const Pop3RunResult result = Drive(Pop3Mode::kCheck, server.port(), 300);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.error, net_text::kTimedOut);
  }
  {
    MiniServer server([](MiniServer& s) {
      LoginScript(s);
      s.ReadLine();  // STAT, and gone
    });
    const Pop3RunResult result = Drive(Pop3Mode::kCheck, server.port(), 20000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, net_text::kDisconnected);
  }
}

}  // namespace
}  // namespace velmo::pop3test
