// Two runs on one database: the upgrade and the modes that change data hold
// the application lock 'Corvane Tessaly database upgrade' on the shared
// connection, so that a second run started by mistake stops before it changes
// anything, and says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/RunLock.h"
#include "platform/Text.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

// A whole upgrade on the stand-in takes about a minute on a loaded machine.
constexpr int kWholeRunSeconds = 280;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kLockBatch = plat::ToUtf8(kRunLockStatement);
constexpr const char* kRefusal = "Another quillet run is using this database";

class RunLock : public ::testing::Test {
 protected:
  void SetUp() override { PrepareWholeChain(install_); }

  // The other run: a session of this process that holds the lock.
  void HoldLock() {
    ASSERT_TRUE(holder_.Connect(install_.ConnectionString()).ok());
    const std::vector<OdbcOutcome> all = holder_.ExecAll(kLockBatch);
    ASSERT_FALSE(all.empty());
    ASSERT_TRUE(all.back().ok()) << all.back().message;
    ASSERT_EQ(all.back().rows.at(0).at(0).value_or("NULL"), "0");
  }

  // What the program's process sent: every statement after the shared
  // connection's first, in order.
  std::vector<std::string> SessionTexts() const {
    std::vector<std::string> texts;
    const TranscriptLog transcript = install_.transcript();
    for (const ExecCall& call : transcript.Execs()) texts.push_back(call.text);
    return texts;
  }

  Installation install_;
  OdbcClient holder_;
};

TEST_F(RunLock, AnUpgradeStartedWhileAnotherRunHoldsTheLockChangesNothing) {
  HoldLock();
  const RunResult r = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, std::string("\n") + kRefusal + "\n")) << r.console;
  EXPECT_TRUE(Has(r.log, kRefusal)) << r.log;
  EXPECT_TRUE(Has(r.log, "The application lock 'Corvane Tessaly database upgrade' is held by another session "
                         "(sp_getapplock answered -1); nothing was changed."))
      << r.log;
  // The holder's own batch, then the program's one request: nothing else reached the database.
  EXPECT_EQ(SessionTexts(), (std::vector<std::string>{kLockBatch, kLockBatch}));
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.0.0\""));
  // Once the other run ends, the upgrade goes ahead.
  holder_.Disconnect();
  install_.KeepRegistryFile();
  const RunResult again = install_.Run({}, "", kWholeRunSeconds);
  EXPECT_EQ(again.exit_code, 0) << again.console << again.errors;
  EXPECT_TRUE(Has(again.registry, "\"dbVersion\"=\"6.5.0.1\""));
}

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;
};

class RunLockModes : public RunLock, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RunLockModes, AModeThatChangesDataIsRefusedToo) {
  HoldLock();
  const RunResult r = install_.Run(GetParam().args, GetParam().input);
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, kRefusal)) << r.console;
  EXPECT_TRUE(Has(r.log, kRefusal));
  EXPECT_EQ(SessionTexts(), (std::vector<std::string>{kLockBatch, kLockBatch}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RunLockModes,
    ::testing::Values(ModeCase{"FullText", {"-f"}, ""}, ModeCase{"InstallDefaults", {"-i"}, ""},
                      ModeCase{"Convert", {"-c"}, "0\n"}, ModeCase{"Restore", {"-r"}, "1\n"}),
    [](const ::testing::TestParamInfo<ModeCase>& point) { return std::string(point.param.name); });

// A lock request the server refuses with an error (not a lock held
// elsewhere) ends the run with 4 and the server's message, nothing else sent.
TEST_F(RunLock, AFailingLockRequestEndsWithFourAndTheServersMessage) {
  install_.scenario().Rule("match = prefix \"EXEC @r = sp_getapplock\"\nanswer = error 42000 229 "
                           "\"The EXECUTE permission was denied on the object 'sp_getapplock', database "
                           "'mssqlsystemresource', schema 'sys'.\"");
  const RunResult r = install_.Run({});
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "The EXECUTE permission was denied on the object 'sp_getapplock'")) << r.console;
  EXPECT_FALSE(Has(r.console, "Unknown Exception")) << r.console;
  EXPECT_TRUE(Has(r.log, "The application lock 'Corvane Tessaly database upgrade' could not be requested; nothing "
                         "was changed."))
      << r.log;
  EXPECT_EQ(SessionTexts(), std::vector<std::string>{kLockBatch});
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.0.0\""));
}

// The export only reads: it runs beside another run.
TEST_F(RunLock, TheExportDoesNotAskForTheLock) {
  HoldLock();
  const RunResult r = install_.Run({"-e"});
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  EXPECT_FALSE(Has(r.console, kRefusal));
  const std::vector<std::string> texts = SessionTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kLockBatch), 1);
}

}  // namespace
