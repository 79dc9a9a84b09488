// The upgrade plan: the driver's script, printed instead of run.
#include "migrate/UpgradePlan.h"

#include "db/UpdateSession.h"
#include "run/ReleaseRecord.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "runcontrol/Version.h"
#include "platform/WideFormat.h"

namespace {

using PL = ProgressLog;
using plat::FormatWide;
using Kind = ScriptAction::Kind;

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

// The line of an action the plan shows; empty for those it does not (the
// bodies, the step's closing lines, the connection after the disconnection).
std::u16string ActionLine(const ScriptAction& a) {
  const std::u16string indent = a.step != nullptr ? u"    " : u"  ";
  switch (a.kind) {
    case Kind::Begin: return indent + u"send \"begin transaction\"";
    case Kind::Commit:
    case Kind::FinalCommit: return indent + u"send \"commit transaction\"";
    case Kind::Step: return u"  " + StepLine(*a.step);
    case Kind::AutocommitBody: return indent + u"its work runs in autocommit, each statement committing by itself";
    case Kind::Disconnect: return indent + u"the update session disconnects and connects again";
    case Kind::RecordRelease:
    case Kind::FinalRecord: return FormatWide(u"%sdbVersion set to %s", indent, a.release);
    case Kind::Repairs:
      return indent + u"the columns TicketBoxes.UnreadMode and TicketBoxes.FromFormat added where missing, in "
                      u"autocommit";
    case Kind::Body:
    case Kind::FinishStep:
    case Kind::Connect: return {};
  }
  return {};
}

void ShowActions(const UpgradeScript& script) {
  for (const ScriptAction& a : script.actions)
    if (const std::u16string line = ActionLine(a); !line.empty()) PL::ReportProgress(line);
}

}  // namespace

int ShowUpgradePlan(MigrationRun& run, std::span<const ReleaseStep> chain) {
  PL::ReportHeading(u"Upgrade plan: this run changes nothing in the database and begins no transaction.");
  ShowReleaseRecord(run);
  const UpgradeScript plan = BuildUpgradeScript(chain, run.version);
  int code = 0;
  if (plan.missing) {
    PL::ReportHeading(FormatWide(u"Release step %s (%s to %s) is not part of this build: the upgrade would stop "
                                 u"before sending anything, and nothing would be changed. The steps on the way:",
                                 plan.missing->target, RunsAtText(*plan.missing), plan.missing->target));
    ShowActions(plan);
    code = 4;
  } else {
    PL::ReportHeading(u"The upgrade would run, in order:");
    ShowActions(plan);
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
  return run.End(code);
}
