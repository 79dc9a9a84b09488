// The upgrade's script over a chain: a step this build lacks stops the script
// (and so the plan and the driver) before any transaction statement.
#include <gtest/gtest.h>

#include "db/UpdateSession.h"
#include "migrate/UpgradePlan.h"
#include "platform/Text.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/Process.h"

namespace {

void Work(StepContext&) {}

// Three steps, the second without its work, the third reconnecting.
constexpr ReleaseStep kChain[] = {
    {1, {1, 0, 0, 0}, u"1.1.0.0", u"1.1.0.0", StepFrame::Standard, Segment::InTransaction, Work},
    {2, {1, 1, 0, 0}, u"1.2.0.0", u"1.2.0.0", StepFrame::Standard, Segment::InTransaction, nullptr},
    {3, {1, 2, 0, 0}, u"1.3.0.0", u"1.3.0.0", StepFrame::Standard, Segment::CommitAndReconnect, Work, Work},
};

// The actions the plan shows, in order.
std::vector<std::string> Kinds(const UpgradeScript& script) {
  using Kind = ScriptAction::Kind;
  std::vector<std::string> out;
  for (const ScriptAction& a : script.actions) {
    switch (a.kind) {
      case Kind::Begin: out.push_back("begin transaction"); break;
      case Kind::Commit:
      case Kind::FinalCommit: out.push_back("commit transaction"); break;
      case Kind::Step: out.push_back("step " + std::to_string(a.step->number)); break;
      case Kind::AutocommitBody: out.push_back("autocommit"); break;
      case Kind::Disconnect: out.push_back("reconnect"); break;
      case Kind::RecordRelease:
      case Kind::FinalRecord: out.push_back("dbVersion " + plat::ToUtf8(a.release)); break;
      case Kind::Repairs: out.push_back("repairs"); break;
      case Kind::Body:
      case Kind::FinishStep:
      case Kind::Connect: break;
    }
  }
  return out;
}

}  // namespace

TEST(PlanWalk, AMissingStepOnTheWayEndsThePlanWithoutTransactionStatements) {
  const UpgradeScript plan = BuildUpgradeScript(kChain, u"1.0.0.0");
  ASSERT_NE(plan.missing, nullptr);
  EXPECT_EQ(plan.missing->number, 2);
  EXPECT_EQ(Kinds(plan), (std::vector<std::string>{"step 1", "step 2"}));
}

TEST(PlanWalk, AMissingStepBehindTheRecordedReleaseDoesNotMatter) {
  const UpgradeScript plan = BuildUpgradeScript(kChain, u"1.2.0.0");
  EXPECT_EQ(plan.missing, nullptr);
  EXPECT_TRUE(plan.on_chain);
  EXPECT_EQ(plat::ToUtf8(plan.end_release), "1.3.0.0");
  EXPECT_EQ(Kinds(plan), (std::vector<std::string>{"begin transaction", "step 3", "commit transaction", "reconnect",
                                                   "begin transaction", "dbVersion 6.5.0.1",
                                                   "commit transaction", "repairs"}));
}

TEST(PlanWalk, AMissingStepIsShownAndEndsWithFour) {
  testing_support::TempDir dir;
  UpdateSession session;
  RegistryKey key;
  MigrationRun run{nullptr, session, key, u"", u"1.0.0.0", u""};
  ProgressLog::Verbose = true;
  testing_support::CapturedOutput output(dir.path());
  const int code = ShowUpgradePlan(run, kChain);
  output.Restore();
  ProgressLog::Verbose = false;
  EXPECT_EQ(code, 4);
  const std::string console = testing_support::ReadFile(dir.path() + "/stdout.txt");
  EXPECT_NE(console.find("\nRelease step 1.2.0.0 (1.1.0.0 to 1.2.0.0) is not part of this build: the upgrade would "
                         "stop before sending anything, and nothing would be changed. The steps on the way:\n"
                         "  release step 1, 1.0.0.0 to 1.1.0.0: \"Begin updating DB to v1.1.0.0\"\n"
                         "  release step 2, 1.1.0.0 to 1.2.0.0: \"Begin updating DB to v1.2.0.0\"\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("send \""), std::string::npos) << console;
}
