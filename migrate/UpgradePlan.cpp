// The upgrade plan: the driver's walk, written down instead of run.
#include "migrate/UpgradePlan.h"

#include "db/UpdateSession.h"
#include "migrate/ReleaseRecord.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "platform/WideFormat.h"

namespace {

using PL = ProgressLog;
using plat::FormatWide;
using Kind = PlanEntry::Kind;

constexpr std::u16string_view kBegin = u"begin transaction";
constexpr std::u16string_view kCommit = u"commit transaction";

// Collects the entries as the walk reaches them.
struct Recorder {
  UpgradePlan& plan;
  bool in_step = false;
  void Add(Kind kind, std::u16string_view text = {}, const ReleaseStep* step = nullptr) {
    plan.entries.push_back({kind, step, std::u16string(text), in_step && kind != Kind::Step});
  }
  void Step(const ReleaseStep& step) {
    in_step = true;
    Add(Kind::Step, {}, &step);
  }
};

// The steps on the way up to the first one this build lacks; nothing would be sent.
void PlanRefusedWalk(UpgradePlan& plan, std::span<const ReleaseStep> chain, std::u16string version) {
  Recorder r{plan};
  for (const ReleaseStep& step : chain) {
    if (!StepRunsAt(step, version)) continue;
    r.Step(step);
    if (&step == plan.missing) return;
    version = std::u16string(step.target);
  }
}

// The records the run found under the run lock (read before the plan: the
// finding, when they disagree, has been told already).
void ShowReleaseRecord(const MigrationRun& run) {
  const std::u16string& registry = run.registry_version.empty() ? run.version : run.registry_version;
  PL::ReportProgress(FormatWide(u"Release recorded in the registry (dbVersion): %s", registry));
  const ReleaseRecord& record = run.record;
  switch (record.kind) {
    case ReleaseRecord::Kind::Value:
      if (ReleaseRecordAgrees(registry, record.value)) {
        PL::ReportProgress(FormatWide(
            u"Release recorded in the database (ServerParameters row 24): %s, which agrees with the registry.",
            record.value));
      } else {
        PL::ReportProgress(FormatWide(u"Release recorded in the database (ServerParameters row 24): %s, which "
                                      u"disagrees with the registry (%s).",
                                      record.value, registry));
      }
      break;
    case ReleaseRecord::Kind::Null:
      PL::ReportProgress(u"The database's release record (ServerParameters row 24) is NULL: the upgrade goes by "
                         u"the registry.");
      break;
    case ReleaseRecord::Kind::NoRow:
      // The releases before 1.0.3.0 precede the row.
      PL::ReportProgress(FormatWide(u"The database has no release record: ServerParameters has no row 24%s. The "
                                    u"upgrade goes by the registry.",
                                    CompareVersion(1, 0, 3, 0, registry) > 0
                                        ? u" (releases before 1.0.3.0 do not keep one)"
                                        : u""));
      break;
    case ReleaseRecord::Kind::NoTable:
      PL::ReportProgress(u"The database has no release record: it has no table ServerParameters. The upgrade goes "
                         u"by the registry.");
      break;
    case ReleaseRecord::Kind::Locked:
    case ReleaseRecord::Kind::Unreadable:
      PL::ReportProgress(FormatWide(u"The database's release record (ServerParameters row 24) could not be read: "
                                    u"%s The upgrade goes by the registry.",
                                    record.problem));
      break;
  }
  if (run.version != registry)
    PL::ReportProgress(FormatWide(u"The upgrade would start at release %s.", run.version));
}

std::u16string StepLine(const ReleaseStep& step) {
  return FormatWide(u"release step %d, %s to %s: \"Begin updating DB to v%s\"", step.number, RunsAtText(step),
                    step.target, step.target);
}

std::u16string EntryLine(const PlanEntry& e) {
  const std::u16string indent = e.in_step ? u"    " : u"  ";
  switch (e.kind) {
    case Kind::Send: return FormatWide(u"%ssend \"%s\"", indent, e.text);
    case Kind::Step: return u"  " + StepLine(*e.step);
    case Kind::Autocommit: return indent + u"its work runs in autocommit, each statement committing by itself";
    case Kind::Reconnect: return indent + u"the update session disconnects and connects again";
    case Kind::Registry: return FormatWide(u"%sdbVersion set to %s", indent, e.text);
    case Kind::Repairs:
      return indent + u"the columns TicketBoxes.UnreadMode and TicketBoxes.FromFormat added where missing, in "
                      u"autocommit";
  }
  return {};
}

}  // namespace

UpgradePlan PlanUpgrade(std::span<const ReleaseStep> chain, const std::u16string& version) {
  UpgradePlan plan;
  plan.missing = FirstMissingStep(chain, version);
  if (plan.missing) {
    plan.on_chain = true;
    plan.end_release = version;
    PlanRefusedWalk(plan, chain, version);
    return plan;
  }
  Recorder r{plan};
  std::u16string current = version;
  std::u16string recorded = version;  // what dbVersion holds as the walk goes on
  r.Add(Kind::Send, kBegin);
  bool in_transaction = true;
  for (const ReleaseStep& step : chain) {
    const bool runs = StepRunsAt(step, current);
    if (step.segment == Segment::CommitAndReconnect) {
      if (runs) {
        r.Step(step);
        r.Add(Kind::Send, kCommit);
        r.Add(Kind::Reconnect);
        in_transaction = false;
        if (CommitMovesRecordedRelease(step, recorded)) {
          recorded = RunsAtText(step);
          r.Add(Kind::Registry, recorded);
        }
      }
      // The reconnection and the begin are tested on every run.
      if (!in_transaction) {
        r.Add(Kind::Send, kBegin);
        in_transaction = true;
      }
      if (runs) current = std::u16string(step.target);
      continue;
    }
    if (!runs) continue;
    r.Step(step);
    switch (step.segment) {
      case Segment::InTransaction:
      case Segment::CommitAndReconnect:
        break;
      case Segment::Autocommit:
      case Segment::AutocommitThenBegin:
        if (in_transaction) {
          r.Add(Kind::Send, kCommit);
          in_transaction = false;
          if (CommitMovesRecordedRelease(step, recorded)) {
            recorded = RunsAtText(step);
            r.Add(Kind::Registry, recorded);
          }
        }
        r.Add(Kind::Autocommit);
        r.Add(Kind::Send, kBegin);
        in_transaction = true;
        break;
    }
    current = std::u16string(step.target);
  }
  r.in_step = false;
  plan.on_chain = current != version;
  plan.end_release = current;
  r.Add(Kind::Registry, u"6.5.0.1");
  r.Add(Kind::Send, kCommit);
  r.Add(Kind::Repairs);
  return plan;
}

int ShowUpgradePlan(MigrationRun& run, std::span<const ReleaseStep> chain) {
  PL::ReportHeading(u"Upgrade plan: this run changes nothing in the database and begins no transaction.");
  ShowReleaseRecord(run);
  const UpgradePlan plan = PlanUpgrade(chain, run.version);
  int code = 0;
  if (plan.missing) {
    PL::ReportHeading(FormatWide(u"Release step %s (%s to %s) is not part of this build: the upgrade would stop "
                                 u"before sending anything, and nothing would be changed. The steps on the way:",
                                 plan.missing->target, RunsAtText(*plan.missing), plan.missing->target));
    for (const PlanEntry& e : plan.entries) PL::ReportProgress(EntryLine(e));
    code = 4;
  } else {
    PL::ReportHeading(u"The upgrade would run, in order:");
    for (const PlanEntry& e : plan.entries) PL::ReportProgress(EntryLine(e));
    if (plan.on_chain) {
      PL::ReportProgress(u"Every release step on the way is part of this build.");
      PL::ReportProgress(FormatWide(u"The database would end at release %s.", plan.end_release));
    } else {
      PL::ReportHeading(FormatWide(u"Release %s is not on the upgrade chain: no release step would run.",
                                   run.version));
      PL::ReportProgress(FormatWide(
          u"The upgrade would still set dbVersion to 6.5.0.1 and add the two TicketBoxes columns where they are "
          u"missing, but leave the rest of the schema as it is and ServerParameters row 24 as it is: the registry "
          u"would then say 6.5.0.1 of a database still at %s. If the database is at a release of the chain, "
          u"set dbVersion to that release before upgrading.",
          run.version));
    }
  }
  run.session.Disconnect();
  run.connected = false;
  run.key.Close();
  PL::CloseLogRun();
  return code;
}
