// The version gate and the dispatch decisions of the run sequence.
#include <gtest/gtest.h>

#include "runcontrol/Failures.h"
#include "app/RunSequence.h"
#include "platform/Text.h"

TEST(VersionGate, ProceedsOnlyBelowTheUpdatersRelease) {
  struct Case { std::u16string_view version; GateDecision decision; int exit_code; } cases[] = {
      {u"6.1.0.0", GateDecision::Proceed, 0},
      {u"1.0.0.0", GateDecision::Proceed, 0},
      {u"6.5.0.0", GateDecision::Proceed, 0},
      {u"6.5.0.1", GateDecision::SameRelease, 100},
      {u"6.5.0.2", GateDecision::NewerRelease, 101},
      {u"7.0.0.0", GateDecision::NewerRelease, 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideVersionGate(c.version), c.decision) << plat::ToUtf8(c.version);
    EXPECT_EQ(GateExitCode(DecideVersionGate(c.version)), c.exit_code);
  }
  EXPECT_THROW(DecideVersionGate(u"6.5.0"), WideTextFailure);
}

TEST(Dispatch, ChoosesTheModeAndItsExitCode) {
  struct Case {
    RunMode mode;
    std::u16string_view version;
    DispatchAction action;
    int result;
    int exit_code;
  } cases[] = {
      {RunMode::Upgrade, u"6.1.0.0", DispatchAction::Migrate, 4, 4},
      {RunMode::Plan, u"6.1.0.0", DispatchAction::Plan, 4, 4},
      {RunMode::Export, u"6.5.0.1", DispatchAction::Export, 0, 1},
      {RunMode::InstallDefaults, u"6.5.0.1", DispatchAction::InstallDefaults, 4, 4},
      {RunMode::FullText, u"6.5.0.1", DispatchAction::FullText, 0, 0},
      {RunMode::Restore, u"6.5.0.1", DispatchAction::Restore, 7, 7},
      {RunMode::Convert, u"6.4.9.9", DispatchAction::Convert, 3, 3},
      {RunMode::Convert, u"6.5.0.0", DispatchAction::ConversionRefused, 9, 0},
      {RunMode::Convert, u"6.5.0.1", DispatchAction::ConversionRefused, 9, 0},
  };
  for (const auto& c : cases) {
    const DispatchAction action = DecideDispatch(c.mode, c.version);
    EXPECT_EQ(action, c.action) << plat::ToUtf8(c.version);
    EXPECT_EQ(DispatchExitCode(action, c.result), c.exit_code);
  }
}
