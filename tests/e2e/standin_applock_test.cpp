// The stand-in's application locks, as SQL Server's sp_getapplock and
// sp_releaseapplock answer a session: locks owned by the session, results by
// return value, released when the session ends, across processes too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"

using namespace testing_support;

namespace {

std::string Request(const std::string& resource, int timeout_ms = 0) {
  return "DECLARE @r int; EXEC @r = sp_getapplock @Resource = '" + resource +
         "', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = " + std::to_string(timeout_ms) +
         "; SELECT @r";
}

class StandinAppLock : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.scenario().Setup("create table T (A int null)");
    install_.WriteFiles();
    ASSERT_TRUE(first_.Connect(install_.ConnectionString()).ok());
    ASSERT_TRUE(second_.Connect(install_.ConnectionString()).ok());
  }

  // The batch's result set: the last result of the text.
  static std::string Result(OdbcClient& client, const std::string& batch) {
    const std::vector<OdbcOutcome> all = client.ExecAll(batch);
    for (const OdbcOutcome& o : all) {
      if (!o.ok()) return "error " + std::to_string(o.native) + " " + o.message;
      if (!o.rows.empty()) return o.rows[0][0].value_or("NULL");
    }
    return "no result";
  }

  Installation install_;
  OdbcClient first_, second_;
};

TEST_F(StandinAppLock, ASessionLockExcludesOtherSessionsUntilItsOwnerDisconnects) {
  EXPECT_EQ(Result(first_, Request("upgrade")), "0");
  EXPECT_EQ(Result(second_, Request("upgrade")), "-1");
  // The owner asks again: granted (the lock counts up); the name is compared in binary.
  EXPECT_EQ(Result(first_, Request("upgrade")), "0");
  EXPECT_EQ(Result(second_, Request("Upgrade")), "0");
  // Another process on the scenario is refused as well, and waits up to its time-out.
  const RunResult other = install_.RunProgram(QUILLET_SESSION_CLIENT, {install_.ConnectionString(),
                                                                       "query", Request("upgrade", 200)});
  EXPECT_NE(other.console.find("-1"), std::string::npos) << other.console << other.errors;
  first_.Disconnect();
  EXPECT_EQ(Result(second_, Request("upgrade")), "0");
}

TEST_F(StandinAppLock, ReleasesCountDownAndAReleaseOfALockNotHeldFails) {
  const std::string release =
      "DECLARE @r int; EXEC @r = sp_releaseapplock @Resource = 'upgrade', @LockOwner = 'Session'; SELECT @r";
  EXPECT_EQ(Result(first_, Request("upgrade")), "0");
  EXPECT_EQ(Result(first_, Request("upgrade")), "0");
  EXPECT_EQ(Result(first_, release), "0");
  EXPECT_EQ(Result(second_, Request("upgrade")), "-1");  // still held once
  EXPECT_EQ(Result(first_, release), "0");
  EXPECT_EQ(Result(second_, Request("upgrade")), "0");
  EXPECT_EQ(Result(first_, release).rfind("error 1223 ", 0), 0u);
}

struct BadCall {
  const char* batch;
  const char* answer;  // the start of Result()
};

class StandinAppLockCalls : public StandinAppLock, public ::testing::WithParamInterface<BadCall> {};

TEST_P(StandinAppLockCalls, AreAnsweredAsTheServerAnswersThem) {
  EXPECT_EQ(Result(first_, GetParam().batch).rfind(GetParam().answer, 0), 0u) << Result(first_, GetParam().batch);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StandinAppLockCalls,
    ::testing::Values(
        BadCall{"EXEC @r = sp_getapplock @Resource = 'x', @LockMode = 'Exclusive', @LockOwner = 'Session', "
                "@LockTimeout = 0",
                "error 137 "},
        BadCall{"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'x', @LockOwner = 'Session'; SELECT @r",
                "error 201 "},
        BadCall{"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'x', @Mode = 'Exclusive'; SELECT @r",
                "error 8145 "},
        // Positional arguments, in the procedure's order.
        BadCall{"DECLARE @r int; EXEC @r = sp_getapplock 'x', 'Exclusive', 'Session', 0; SELECT @r", "0"},
        // What the stand-in does not hold says so rather than pass.
        BadCall{"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'x', @LockMode = 'Exclusive'; SELECT @r",
                "error 0 [Stand-in]application lock form not imitated"},
        BadCall{"DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'x', @LockMode = 'Update', @LockOwner = "
                "'Session', @LockTimeout = 0; SELECT @r",
                "error 0 [Stand-in]application lock form not imitated"}));

}  // namespace
