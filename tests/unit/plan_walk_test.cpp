// The upgrade plan's walk over a chain: a step this build lacks stops the plan
// as it stops the driver, before any transaction statement.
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
    {1, {1, 0, 0, 0}, u"1.1.0.0", StepFrame::Standard, Segment::InTransaction, Work},
    {2, {1, 1, 0, 0}, u"1.2.0.0", StepFrame::Standard, Segment::InTransaction, nullptr},
    {3, {1, 2, 0, 0}, u"1.3.0.0", StepFrame::Standard, Segment::CommitAndReconnect, Work, Work},
};

std::vector<std::string> Kinds(const UpgradePlan& plan) {
  std::vector<std::string> out;
  for (const PlanEntry& e : plan.entries) {
    switch (e.kind) {
      case PlanEntry::Kind::Send: out.push_back(plat::ToUtf8(e.text)); break;
      case PlanEntry::Kind::Step: out.push_back("step " + std::to_string(e.step->number)); break;
      case PlanEntry::Kind::Autocommit: out.push_back("autocommit"); break;
      case PlanEntry::Kind::Reconnect: out.push_back("reconnect"); break;
      case PlanEntry::Kind::Registry: out.push_back("dbVersion " + plat::ToUtf8(e.text)); break;
      case PlanEntry::Kind::Repairs: out.push_back("repairs"); break;
    }
  }
  return out;
}

}  // namespace

TEST(PlanWalk, AMissingStepOnTheWayEndsThePlanWithoutTransactionStatements) {
  const UpgradePlan plan = PlanUpgrade(kChain, u"1.0.0.0");
  ASSERT_NE(plan.missing, nullptr);
  EXPECT_EQ(plan.missing->number, 2);
  EXPECT_EQ(Kinds(plan), (std::vector<std::string>{"step 1", "step 2"}));
}

TEST(PlanWalk, AMissingStepBehindTheRecordedReleaseDoesNotMatter) {
  const UpgradePlan plan = PlanUpgrade(kChain, u"1.2.0.0");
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
