// The stand-in's lock waits, as SQL Server's locking READ COMMITTED makes a
// statement wait for another session's open transaction: between processes
// it waits up to its LOCK_TIMEOUT (1222, the transaction stays), goes on as
// soon as the other transaction ends, and a cycle of waits ends one session
// (1205, or -3 from sp_getapplock); within one process a wait could never end,
// so the statement fails at once, naming both connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string AppLock(const std::string& resource, const std::string& timeout = "") {
  return "DECLARE @r int; EXEC @r = sp_getapplock @Resource = '" + resource +
         "', @LockMode = 'Exclusive', @LockOwner = 'Session'" +
         (timeout.empty() ? "" : ", @LockTimeout = " + timeout) + "; SELECT @r";
}

class StandinLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    install.scenario().Setup(
        "create table Agents (AgentID int identity(1,1) primary key, Name nvarchar(50) null)");
    install.scenario().Setup(
        "insert into Agents (Name) values (N'Ann') insert into Agents (Name) values (N'Bob') "
        "insert into Agents (Name) values (N'Cy')");
  }
  std::string cs() { return install.ConnectionString(); }

  // A second process on the scenario: one "rc native value" line per command.
  RunResult Client(const std::vector<std::string>& commands) {
    std::vector<std::string> args = {cs()};
    args.insert(args.end(), commands.begin(), commands.end());
    return install.RunProgram(QUILLET_SESSION_CLIENT, args);
  }

  // The outcome of the call that sent `text` (the last such call).
  TranscriptLine ResultOf(const std::string& text) const {
    TranscriptLine found;
    for (const ExecCall& call : install.transcript().Execs())
      if (call.text == text && !call.results.empty()) found = call.results.back();
    return found;
  }

  // Whether a call of `text` has reached the stand-in, after the first `from` calls.
  bool Sent(const std::string& text, std::size_t from) const {
    const std::vector<ExecCall> calls = install.transcript().Execs();
    for (std::size_t i = from; i < calls.size(); ++i)
      if (calls[i].text == text) return true;
    return false;
  }
  std::size_t Calls() const { return install.transcript().Execs().size(); }

  // The notes of the results from the `from`th line of the transcript on
  // (the lines of two processes interleave, and their connection numbers
  // may be the same, so a result is found by its note).
  std::vector<std::string> NotesFrom(std::size_t from) const {
    std::vector<std::string> notes;
    const TranscriptLog log = install.transcript();
    const std::vector<TranscriptLine>& lines = log.lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].event == "result" && !lines[i].Field("note").empty()) notes.push_back(lines[i].Field("note"));
    return notes;
  }
  std::size_t Lines() const { return install.transcript().lines().size(); }

  const std::string pid = std::to_string(::getpid());
  Installation install;
};

// Between processes: a read of what another transaction changed waits, a
// lookup by key of a row it did not change does not; LOCK_TIMEOUT ends the
// wait with 1222, which ends the statement and not the transaction.
TEST_F(StandinLocks, AReadOfAnotherProcessesChangesWaitsUpToItsLockTimeout) {
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  struct Read {
    const char* sql;
    bool waits;
  } reads[] = {
      {"select Name from Agents where AgentID = 1", false},  // a lookup by key of an unchanged row
      {"select Name from Agents where AgentID = 2", true},   // ... of the changed one
      {"select count(*) from Agents", true},                 // a scan meets the changed row
      {"select Name from Agents where Name = 'Cy'", true},   // so does a search by another column
      {"select count(*) from information_schema.columns where table_name = 'Agents'", false},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.sql);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = Client({"exec:SET LOCK_TIMEOUT 3000", "exec:begin transaction", std::string("query:") + read.sql,
                                "query:select @@TRANCOUNT"});
    const auto took = std::chrono::steady_clock::now() - start;
    const TranscriptLine result = ResultOf(read.sql);
    if (read.waits) {
      EXPECT_EQ(result.Field("native"), "1222");
      EXPECT_EQ(result.Field("state"), "HYT00");
      // 3000 ms, scaled by the tests' 0.01
      EXPECT_TRUE(result.Field("note").starts_with("lock-timeout after ")) << result.Field("note");
      EXPECT_TRUE(Has(result.Field("note"), "waiting for connection 1 of process " + pid)) << result.Field("note");
      EXPECT_GE(took, std::chrono::milliseconds(30));
      EXPECT_TRUE(r.console.ends_with("\n0 0 1\n")) << r.console;  // the transaction stays
    } else {
      EXPECT_EQ(result.Field("rc"), "0") << result.Field("message");
    }
  }
  ASSERT_TRUE(writer.Exec("rollback transaction").ok());
  EXPECT_EQ(Client({"query:select Name from Agents where AgentID = 2"}).console, "0 0 Bob\n");
}

// A wait goes on as soon as the other transaction ends: a read then sees
// what it committed, and a write (SQLite's one writer) runs.
TEST_F(StandinLocks, AWaitEndsWhenTheOtherTransactionEnds) {
  struct Case {
    const char* statement;
    const char* end;        // how the holder ends its transaction
    const char* expected;   // the client's line for the statement
  } cases[] = {
      {"query:select Name from Agents where AgentID = 2", "commit transaction", "0 0 Bea"},
      {"query:select Name from Agents where AgentID = 2", "rollback transaction", "0 0 Bob"},
      {"exec:update Agents set Name = 'Cyd' where AgentID = 3", "commit transaction", "0 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " / " + c.end);
    OdbcClient writer;
    ASSERT_TRUE(writer.Connect(cs()).ok());
    ASSERT_TRUE(writer.Exec("begin transaction").ok());
    ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
    const std::string sql = std::string(c.statement).substr(std::string(c.statement).find(':') + 1);
    const std::size_t calls = Calls(), lines = Lines();
    std::optional<std::chrono::steady_clock::time_point> seen;
    bool ended = false;
    install.WhileRunning([&](int, const std::string&) {
      if (ended) return;
      if (!seen && Sent(sql, calls)) seen = std::chrono::steady_clock::now();
      if (seen && std::chrono::steady_clock::now() - *seen > std::chrono::milliseconds(300)) {
        ASSERT_TRUE(writer.Exec(c.end).ok());
        ended = true;
      }
    });
    const RunResult r = Client({c.statement});
    install.WhileRunning(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_EQ(r.console, std::string(c.expected) + "\n") << r.errors;
    const std::vector<std::string> notes = NotesFrom(lines);
    ASSERT_EQ(notes.size(), 1u) << ReadFile(install.transcript_path());
    EXPECT_TRUE(notes[0].starts_with("waited ")) << notes[0];
    EXPECT_TRUE(Has(notes[0], " of process " + pid)) << notes[0];
    EXPECT_GE(std::stol(notes[0].substr(std::string("waited ").size())), 250) << notes[0];
    writer.Disconnect();
    ASSERT_TRUE(writer.Connect(cs()).ok());
    ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bob' where AgentID = 2").ok());
    writer.Disconnect();
  }
  EXPECT_EQ(Client({"query:select Name from Agents where AgentID = 3"}).console, "0 0 Cyd\n");
}

// No wait lasts beyond the scenario's max-lock-wait: the statement fails,
// naming both connections, and the transcript notes it for the test harness.
TEST_F(StandinLocks, AWaitBeyondTheMaximumFailsNamingBothConnections) {
  install.scenario().MaxLockWait(300);
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  const std::string read = "select Name from Agents where AgentID = 2";
  Client({"query:" + read});  // LOCK_TIMEOUT -1: no time-out of its own
  const TranscriptLine result = ResultOf(read);
  EXPECT_EQ(result.Field("state"), "HY000");
  EXPECT_TRUE(Has(result.Field("message"), "max-lock-wait (300 ms)")) << result.Field("message");
  EXPECT_TRUE(Has(result.Field("message"), "waited for connection 1 of process " + pid)) << result.Field("message");
  const auto faults = install.transcript().Events("lock-fault");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].Field("kind"), "max-lock-wait");
  EXPECT_EQ(faults[0].Field("holder"), "1");
  EXPECT_EQ(faults[0].Field("holder-pid"), pid);
  EXPECT_EQ(faults[0].Field("text"), read);
}

// A cycle of waits between two processes ends one session, the one that
// began waiting last: a statement with 1205 (its transaction rolled back, the
// batch ended), a request of sp_getapplock with -3 (its transaction kept).
TEST_F(StandinLocks, ACycleOfWaitsEndsTheSessionThatWaitedLast) {
  struct Case {
    std::vector<std::string> client;  // the other process: takes a lock, then waits for ours
    std::string our_lock;             // what this process holds before the client starts
    std::string our_wait;             // what it then asks for, closing the cycle
    std::string client_line;          // the client's last line once we gave way
  } cases[] = {
      {{"exec:begin transaction", "exec:update Agents set Name = 'Bea' where AgentID = 2",
        "query:" + AppLock("cycle")},
       AppLock("cycle", "0"), "select Name from Agents where AgentID = 2", "0 0 1"},
      {{"query:" + AppLock("cycle", "0"), "query:select Name from Agents where AgentID = 2"},
       "update Agents set Name = 'Bea' where AgentID = 2", AppLock("cycle"), "0 0 Bob"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.our_wait);
    OdbcClient we;
    ASSERT_TRUE(we.Connect(cs()).ok());
    if (i == 1) {
      ASSERT_TRUE(we.Exec("begin transaction").ok());
    }
    const std::vector<OdbcOutcome> held = we.ExecAll(c.our_lock);
    ASSERT_TRUE(held.back().ok()) << held.back().message;
    const std::string client_wait = c.client.back().substr(c.client.back().find(':') + 1);
    const std::size_t calls = Calls();
    std::optional<std::chrono::steady_clock::time_point> seen;
    std::vector<OdbcOutcome> ours;
    std::string trancount;
    install.WhileRunning([&](int, const std::string&) {
      if (!ours.empty()) return;
      if (!seen && Sent(client_wait, calls)) seen = std::chrono::steady_clock::now();
      if (!seen || std::chrono::steady_clock::now() - *seen < std::chrono::milliseconds(200)) return;
      if (i == 0) {
        ASSERT_TRUE(we.Exec("begin transaction").ok());
      }
      ours = we.ExecAll(c.our_wait);  // waits for the client, which waits for us
      trancount = we.Value("select @@TRANCOUNT");
      // giving way: what we hold goes, and the client goes on
      if (i == 0) {
        we.ExecAll("DECLARE @r int; EXEC @r = sp_releaseapplock @Resource = 'cycle', @LockOwner = 'Session'");
      } else {
        we.Exec("rollback transaction");
      }
    });
    const RunResult r = Client(c.client);
    install.WhileRunning(nullptr);
    ASSERT_FALSE(ours.empty()) << r.console;
    if (i == 0) {
      EXPECT_EQ(ours.front().native, 1205) << ours.front().message;
      EXPECT_EQ(ours.front().state, "40001");
      EXPECT_EQ(ours.front().message,
                "[Stand-in][SQL Server]Transaction (Process ID 1) was deadlocked on lock resources with another "
                "process and has been chosen as the deadlock victim. Rerun the transaction.");
      EXPECT_EQ(trancount, "0");
    } else {
      ASSERT_TRUE(ours.back().ok()) << ours.back().message;
      EXPECT_EQ(ours.back().rows.at(0).at(0).value_or("NULL"), "-3");
      EXPECT_EQ(trancount, "1");
    }
    EXPECT_TRUE(r.console.ends_with(c.client_line + "\n")) << r.console;
    we.Disconnect();
    ASSERT_TRUE(we.Connect(cs()).ok());
    ASSERT_TRUE(we.Exec("update Agents set Name = 'Bob' where AgentID = 2").ok());
  }
}

// Within one process a wait would never end (the program is single-threaded):
// a statement that would wait fails at once, naming both connections, and the
// transcript notes it, which fails a run of the program in the test harness.
// Under LOCK_TIMEOUT 0 SQL Server does not wait at all and answers 1222.
TEST_F(StandinLocks, AWaitWithinOneProcessFailsAtOnceNamingBothConnections) {
  OdbcClient writer, reader;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(reader.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  const auto start = std::chrono::steady_clock::now();
  const OdbcOutcome read = reader.Exec("select Name from Agents where AgentID = 2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(read.state, "HY000");
  EXPECT_EQ(read.native, 0);
  EXPECT_TRUE(read.message.starts_with("[Stand-in]lock wait within one process: connection 2 would wait for "
                                       "connection 1 of the same process (a row of agents)"))
      << read.message;
  const auto faults = install.transcript().Events("lock-fault", 2);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].Field("kind"), "same-process");
  EXPECT_EQ(faults[0].Field("holder"), "1");
  // An application lock the other connection holds, asked for with a time-out.
  ASSERT_TRUE(writer.ExecAll(AppLock("one", "0")).back().ok());
  EXPECT_TRUE(reader.ExecAll(AppLock("one", "100")).back().message.starts_with(
      "[Stand-in]lock wait within one process: connection 2 would wait for connection 1"));
  EXPECT_EQ(reader.ExecAll(AppLock("one", "0")).back().rows.at(0).at(0).value_or("NULL"), "-1");

  ASSERT_TRUE(reader.Exec("SET LOCK_TIMEOUT 0").ok());
  const OdbcOutcome at_once = reader.Exec("select Name from Agents where AgentID = 2");
  EXPECT_EQ(at_once.native, 1222);
  EXPECT_EQ(at_once.message, "[Stand-in][SQL Server]Lock request time out period exceeded.");
  EXPECT_EQ(ResultOf("select Name from Agents where AgentID = 2").Field("note"), "lock-conflict with connection 1");
  EXPECT_EQ(install.transcript().Events("lock-fault").size(), 2u);
}

// APPLOCK_MODE and APPLOCK_TEST answer for the asking session; sp_getapplock
// without @LockTimeout waits as long as the session's LOCK_TIMEOUT.
TEST_F(StandinLocks, ApplicationLockFunctionsAndTheDefaultTimeOut) {
  OdbcClient owner, other;
  ASSERT_TRUE(owner.Connect(cs()).ok());
  ASSERT_TRUE(other.Connect(cs()).ok());
  const std::string mode = "select APPLOCK_MODE('public', 'upgrade', 'Session')";
  const std::string test = "select APPLOCK_TEST('public', 'upgrade', 'Exclusive', 'Session')";
  const std::string shared = "select APPLOCK_TEST('public', 'upgrade', 'Shared', 'Session')";
  EXPECT_EQ(owner.Value(mode), "NoLock");
  EXPECT_EQ(owner.Value(test), "1");
  ASSERT_EQ(owner.ExecAll(AppLock("upgrade", "0")).back().rows.at(0).at(0).value_or("NULL"), "0");
  EXPECT_EQ(owner.Value(mode), "Exclusive");
  EXPECT_EQ(owner.Value(test), "1");  // its own lock is no obstacle
  EXPECT_EQ(other.Value(mode), "NoLock");
  EXPECT_EQ(other.Value(test), "0");
  EXPECT_EQ(other.Value(shared), "0");
  EXPECT_EQ(Client({"query:" + mode, "query:" + test}).console, "0 0 NoLock\n0 0 0\n");
  EXPECT_TRUE(Has(other.Exec("select APPLOCK_MODE('public', 'upgrade', 'Transaction')").message,
                  "application lock form not imitated by the stand-in"));

  // the default time-out: the session's LOCK_TIMEOUT (2000 ms, scaled to 20 ms)
  const RunResult waited = Client({"exec:SET LOCK_TIMEOUT 2000", "query:" + AppLock("upgrade")});
  EXPECT_TRUE(waited.console.ends_with("\n0 0 -1\n")) << waited.console;
  owner.Disconnect();
  EXPECT_EQ(other.Value(test), "1");
  EXPECT_EQ(Client({"query:" + AppLock("upgrade")}).console, "0 0 0\n");
}

// SET LOCK_TIMEOUT takes a number of milliseconds, 0 or -1, and holds for
// the session's later statements.
TEST_F(StandinLocks, LockTimeoutIsSetForTheSession) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  for (const char* ok : {"SET LOCK_TIMEOUT 1800", "SET LOCK_TIMEOUT 0", "SET LOCK_TIMEOUT -1", "set lock_timeout 30000"})
    EXPECT_TRUE(c.Exec(ok).ok()) << ok;
  const OdbcOutcome below = c.Exec("SET LOCK_TIMEOUT -2");
  EXPECT_TRUE(below.message.starts_with("[Stand-in]SET option not imitated by the stand-in")) << below.message;
  // the last one set holds: 30000 ms, scaled to 300 ms
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  const RunResult r = Client({"exec:SET LOCK_TIMEOUT 30000", "query:select Name from Agents where AgentID = 2"});
  const std::string note = ResultOf("select Name from Agents where AgentID = 2").Field("note");
  ASSERT_TRUE(note.starts_with("lock-timeout after ")) << note << r.console;
  const long waited = std::stol(note.substr(std::string("lock-timeout after ").size()));
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 3000);
}

// A table hint of locking READ COMMITTED reads as the stand-in always reads;
// hints that read otherwise are not imitated.
TEST_F(StandinLocks, ReadCommittedLockIsHowTheStandinReads) {
  OdbcClient c;
  ASSERT_TRUE(c.Connect(cs()).ok());
  EXPECT_EQ(c.Value("SELECT Name FROM Agents WITH (READCOMMITTEDLOCK) WHERE AgentID = 2"), "Bob");
  OdbcClient writer;
  ASSERT_TRUE(writer.Connect(cs()).ok());
  ASSERT_TRUE(writer.Exec("begin transaction").ok());
  ASSERT_TRUE(writer.Exec("update Agents set Name = 'Bea' where AgentID = 2").ok());
  Client({"exec:SET LOCK_TIMEOUT 100", "query:SELECT Name FROM Agents WITH (READCOMMITTEDLOCK) WHERE AgentID = 2"});
  EXPECT_EQ(ResultOf("SELECT Name FROM Agents WITH (READCOMMITTEDLOCK) WHERE AgentID = 2").Field("native"), "1222");
  ASSERT_TRUE(writer.Exec("rollback transaction").ok());
  EXPECT_TRUE(c.Exec("SELECT Name FROM Agents WITH (NOLOCK)").message.starts_with(
      "[Stand-in]table hint not imitated by the stand-in: NOLOCK"));
}

}  // namespace
