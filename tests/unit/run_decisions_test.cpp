// The version gate and the dispatch decisions of the run sequence.
#include <gtest/gtest.h>

#include <optional>

#include "runcontrol/Failures.h"
#include "app/RunSequence.h"
#include "migrate/ReleaseChain.h"
#include "migrate/StartFinding.h"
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

// Where the upgrade starts, from dbVersion, dbVersionPending and row 24 as
// read under the run lock.
TEST(StartFinding, RepairsOnlyWhatAnEarlierRunLeftAndRefusesOtherDisagreements) {
  using A = StartFinding::Action;
  using K = ReleaseRecord::Kind;
  struct Case {
    const char* name;
    std::u16string_view registry;
    std::optional<std::u16string> pending;
    K kind;
    std::u16string_view record;
    A action;
    std::u16string_view start;
  } cases[] = {
      {"agree", u"3.6.1.1", {}, K::Value, u"3.6.1.1", A::ByRegistry, u"3.6.1.1"},
      {"three parts agree", u"1.0.11.0", {}, K::Value, u"1.0.11", A::ByRegistry, u"1.0.11.0"},
      {"commit the registry missed", u"3.6.1.1", {}, K::Value, u"3.7.0.1", A::Raise, u"3.7.0.1"},
      {"three parts ahead", u"1.0.11.0", {}, K::Value, u"1.0.17", A::Raise, u"1.0.17.0"},
      {"restored from an older backup", u"4.0.0.0", {}, K::Value, u"3.6.1.1", A::Disagree, u"4.0.0.0"},
      {"mistyped release off the chain", u"3.7.0.2", {}, K::Value, u"3.7.0.1", A::Disagree, u"3.7.0.2"},
      {"record off the chain ahead", u"3.6.1.1", {}, K::Value, u"3.7.0.2", A::Disagree, u"3.6.1.1"},
      {"final commit did not land", u"6.5.0.1", u"3.7.0.1", K::Value, u"3.7.0.1", A::FinalNotLanded, u"3.7.0.1"},
      {"final commit landed", u"6.5.0.1", u"3.7.0.1", K::Value, u"6.5.0.1", A::FinalLanded, u"6.5.0.1"},
      {"cut final commit of an older build", u"6.5.0.1", {}, K::Value, u"3.7.0.1", A::Disagree, u"6.5.0.1"},
      {"pending that matches nothing", u"6.5.0.1", u"3.6.1.1", K::Value, u"3.7.0.1", A::Disagree, u"6.5.0.1"},
      {"record after the chain", u"6.1.0.2", {}, K::Value, u"7.0.0.0", A::Newer, u"6.1.0.2"},
      {"dbVersion after the chain", u"7.0.0.0", {}, K::Value, u"6.5.0.1", A::ByRegistry, u"7.0.0.0"},
      {"no release in the record", u"3.6.1.1", {}, K::Value, u"old", A::ByRegistry, u"3.6.1.1"},
      {"null record", u"3.6.1.1", {}, K::Null, u"", A::ByRegistry, u"3.6.1.1"},
      {"no row (before 1.0.3.0)", u"1.0.0.0", {}, K::NoRow, u"", A::ByRegistry, u"1.0.0.0"},
      {"unreadable", u"3.6.1.1", {}, K::Unreadable, u"", A::ByRegistry, u"3.6.1.1"},
      {"locked", u"3.6.1.1", {}, K::Locked, u"", A::Locked, u"3.6.1.1"},
  };
  for (const Case& c : cases) {
    ReleaseRecord record;
    record.kind = c.kind;
    record.value = std::u16string(c.record);
    const StartFinding f = FindStart(c.registry, c.pending, record, ProductReleaseChain());
    EXPECT_EQ(f.action, c.action) << c.name;
    EXPECT_EQ(plat::ToUtf8(f.start), plat::ToUtf8(c.start)) << c.name;
  }
}
