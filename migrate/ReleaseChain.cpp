// The release chain. A body of nullptr is a step whose work is not part of this
// build yet: the driver refuses a run that would reach it before sending anything.
#include "migrate/ReleaseChain.h"

#include "migrate/ReleaseSteps.h"
#include "platform/WideFormat.h"
#include "runcontrol/Version.h"

namespace {

using F = StepFrame;
using S = Segment;

// clang-format off
constexpr ReleaseStep kChain[] = {
    {1,  {1, 0, 0, 0},  u"1.0.1.0", u"",        F::Inline,   S::InTransaction,       UpdateToV1_0_1_0},
    {2,  {1, 0, 1, 0},  u"1.0.2.0", u"",        F::Inline,   S::InTransaction,       UpdateToV1_0_2_0},
    {3,  {1, 0, 2, 0},  u"1.0.3.0", u"1.0.3",   F::Inline,   S::InTransaction,       UpdateToV1_0_3_0},
    {4,  {1, 0, 3, 0},  u"1.0.4.0", u"1.0.4",   F::Inline,   S::InTransaction,       UpdateToV1_0_4_0},
    {5,  {1, 0, 4, 0},  u"1.0.5.0", u"1.0.5",   F::Inline,   S::InTransaction,       UpdateToV1_0_5_0},
    {6,  {1, 0, 5, 0},  u"1.0.6.0", u"1.0.6",   F::Inline,   S::InTransaction,       UpdateToV1_0_6_0},
    {7,  {1, 0, 6, 0},  u"1.0.10.0", u"1.0.10",  F::Inline,   S::InTransaction,       UpdateToV1_0_10_0},
    {8,  {1, 0, 10, 0}, u"1.0.11.0", u"1.0.11",  F::Inline,   S::InTransaction,       UpdateToV1_0_11_0},
    {9,  {1, 0, 11, 0}, u"1.0.17.0", u"1.0.17",  F::Inline,   S::CommitAndReconnect,  UpdateToV1_0_17_0FirstHalf,
     UpdateToV1_0_17_0SecondHalf},
    {10, {1, 0, 17, 0}, u"1.1.0.0", u"1.1.0",   F::Inline,   S::InTransaction,       UpdateToV1_1_0_0},
    {11, {1, 1, 0, 0},  u"1.2.2.0", u"1.2.2",   F::Inline,   S::InTransaction,       UpdateToV1_2_2_0},
    {12, {1, 2, 2, 0},  u"2.0.0.3", u"2.0.0.3", F::Inline,   S::InTransaction,       UpdateToV2_0_0_3, nullptr, true},
    {13, {2, 0, 0, 3},  u"2.0.0.4", u"2.0.0.4", F::Inline,   S::InTransaction,       UpdateToV2_0_0_4},
    {14, {2, 0, 0, 4},  u"2.0.0.7", u"2.0.0.7", F::Standard, S::InTransaction,       UpdateToV2007},
    {15, {2, 0, 0, 7},  u"3.0.0.0", u"3.0.0.0", F::Standard, S::InTransaction,       UpdateToV3000},
    {16, {3, 0, 0, 0},  u"3.0.0.1", u"3.0.0.1", F::Standard, S::InTransaction,       UpdateToV3001},
    {17, {3, 0, 0, 1},  u"3.0.0.2", u"3.0.0.2", F::Standard, S::InTransaction,       UpdateToV3002},
    {18, {3, 0, 0, 2},  u"3.1.0.1", u"3.1.0.1", F::Standard, S::InTransaction,       UpdateToV3101},
    {19, {3, 1, 0, 1},  u"3.5.0.0", u"3.5.0.0", F::Standard, S::InTransaction,       UpdateToV3500},
    {20, {3, 5, 0, 0},  u"3.6.0.0", u"3.6.0.0", F::Standard, S::InTransaction,       UpdateToV3600},
    {21, {3, 6, 0, 0},  u"3.6.1.0", u"3.6.1.0", F::Standard, S::InTransaction,       UpdateToV3610},
    {22, {3, 6, 1, 0},  u"3.6.1.1", u"3.6.1.1", F::Standard, S::InTransaction,       UpdateToV3611},
    {23, {3, 6, 1, 1},  u"3.7.0.1", u"3.7.0.1", F::Standard, S::Autocommit,          UpdateToV3701},
    {24, {3, 7, 0, 1},  u"3.8.0.0", u"3.8.0.0", F::Standard, S::AutocommitThenBegin, RebuildIndexesV3800,
     UpdateToV3800},
    {25, {3, 8, 0, 0},  u"4.0.0.0", u"4.0.0.0", F::Standard, S::InTransaction,       UpdateToV4000},
    {26, {4, 0, 0, 0},  u"4.5.0.0", u"4.5.0.0", F::Standard, S::InTransaction,       UpdateToV4500},
    {27, {4, 5, 0, 0},  u"4.8.0.0", u"4.8.0.0", F::Standard, S::InTransaction,       UpdateToV4800},
    {28, {4, 8, 0, 0},  u"4.8.1.0", u"4.8.1.0", F::Standard, S::InTransaction,       UpdateToV4810},
    {29, {4, 8, 1, 0},  u"4.9.0.0", u"4.9.0.0", F::Standard, S::InTransaction,       UpdateToV4900},
    {30, {4, 9, 0, 0},  u"4.9.1.0", u"4.9.1.0", F::Standard, S::InTransaction,       UpdateToV4910},
    {31, {4, 9, 1, 0},  u"4.9.1.2", u"4.9.1.2", F::Standard, S::InTransaction,       UpdateToV4912},
    {32, {4, 9, 1, 2},  u"4.9.1.4", u"4.9.1.4", F::Standard, S::InTransaction,       UpdateToV4914},
    {33, {4, 9, 1, 4},  u"4.9.2.0", u"4.9.2.0", F::Standard, S::InTransaction,       UpdateToV4920},
    {34, {4, 9, 2, 0},  u"4.9.2.1", u"4.9.2.1", F::Standard, S::InTransaction,       UpdateToV4921},
    {35, {4, 9, 2, 1},  u"4.9.2.2", u"4.9.2.2", F::Standard, S::InTransaction,       UpdateToV4922},
    {36, {4, 9, 2, 2},  u"5.0.0.0", u"5.0.0.0", F::Standard, S::InTransaction,       UpdateToV5000},
    {37, {5, 0, 0, 0},  u"5.0.3.0", u"5.0.3.0", F::Standard, S::InTransaction,       UpdateToV5030},
    {38, {5, 0, 3, 0},  u"5.1.0.0", u"5.1.0.0", F::Standard, S::InTransaction,       UpdateToV5100},
    {39, {5, 1, 0, 0},  u"6.0.0.0", u"6.0.0.0", F::Standard, S::InTransaction,       UpdateToV6000},
    {40, {6, 0, 0, 0},  u"6.0.0.1", u"6.0.0.1", F::Standard, S::InTransaction,       UpdateToV6001},
    {41, {6, 0, 0, 1},  u"6.1.0.0", u"6.1.0.0", F::Standard, S::InTransaction,       UpdateToV6100},
    {42, {6, 1, 0, 0},  u"6.1.0.2", u"6.1.0.2", F::Standard, S::InTransaction,       UpdateToV6102},
    {43, {6, 1, 0, 2},  u"6.5.0.0", u"6.5.0.0", F::Standard, S::InTransaction,       UpdateToV6500},
    {44, {6, 5, 0, 0},  u"6.5.0.1", u"6.5.0.1", F::Standard, S::InTransaction,       UpdateToV6501},
};
// clang-format on

static_assert(std::size(kChain) == 44);

}  // namespace

std::span<const ReleaseStep> ProductReleaseChain() { return kChain; }

bool StepRunsAt(const ReleaseStep& step, std::u16string_view version) {
  return CompareVersion(step.runs_at[0], step.runs_at[1], step.runs_at[2], step.runs_at[3], version) == 0;
}

bool StepBuilt(const ReleaseStep& step) {
  if (!step.body) return false;
  const bool needs_second = step.segment == Segment::CommitAndReconnect ||
                            step.segment == Segment::AutocommitThenBegin;
  return !needs_second || step.second_body;
}

std::u16string RunsAtText(const ReleaseStep& step) {
  return plat::FormatWide(u"%d.%d.%d.%d", step.runs_at[0], step.runs_at[1], step.runs_at[2], step.runs_at[3]);
}

bool CommitMovesRecordedRelease(const ReleaseStep& step, std::u16string_view recorded) {
  return CompareVersion(step.runs_at[0], step.runs_at[1], step.runs_at[2], step.runs_at[3], recorded) > 0;
}

const ReleaseStep* FirstMissingStep(std::span<const ReleaseStep> chain, std::u16string version) {
  for (const ReleaseStep& step : chain) {
    if (!StepRunsAt(step, version)) continue;
    if (!StepBuilt(step)) return &step;
    version = std::u16string(step.target);
  }
  return nullptr;
}
