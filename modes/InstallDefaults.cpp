// getdate() defaults of 26 date columns, then two indexes that may already exist.
#include "modes/InstallDefaults.h"

#include <string_view>

#include "runcontrol/ProgressLog.h"
#include "db/UpdateSession.h"
#include "run/RunEndings.h"
#include "platform/WideFormat.h"

namespace {

struct DateColumn {
  std::u16string_view table;
  std::u16string_view column;
};

constexpr DateColumn kDefaults[] = {
    {u"AlertMsgs", u"DateCreated"},       {u"AgeAlerts", u"DateCreated"},
    {u"AgeAlerts", u"DateEdited"},        {u"AutoMessages", u"DateCreated"},
    {u"AutoMessages", u"DateEdited"},     {u"AutoResponses", u"DateCreated"},
    {u"AutoResponses", u"DateEdited"},    {u"ReportCustom", u"DateCreated"},
    {u"ReportCustom", u"DateEdited"},     {u"ReportResults", u"DateRan"},
    {u"ReportScheduled", u"DateCreated"}, {u"ReportScheduled", u"DateEdited"},
    {u"WaterMarkAlerts", u"DateCreated"}, {u"WaterMarkAlerts", u"DateEdited"},
    {u"AgentActivityLog", u"ActivityDate"}, {u"Log", u"LogTime"},
    {u"AutoActions", u"DateCreated"},     {u"TicketLinks", u"DateCreated"},
    {u"UIDLData", u"UIDLDate"},           {u"Bypass", u"DateCreated"},
    {u"AgentSessions", u"CreateTime"},    {u"AgentSessions", u"LastAuto"},
    {u"BrowserSessions", u"LastRequest"}, {u"BrowserSessions", u"CreateTime"},
    {u"SessionMonitors", u"CheckIn"},     {u"Email", u"DateCreated"},
};

struct IndexStep {
  std::u16string_view progress;
  std::u16string_view statement;
};

constexpr IndexStep kIndexes[] = {
    {u"Create IX_IsDeleted Index on InboundMessages",
     u"CREATE INDEX IX_IsDeleted ON InboundMessages(IsDeleted,DateReceived)"},
    {u"Create IX_TicketStateID Index on Tickets",
     u"CREATE INDEX IX_TicketStateID ON Tickets(TicketStateID,IsDeleted,TicketCategoryID)"},
};

constexpr int kIndexExists = 1913;

}  // namespace

int RunInstallDefaults(MigrationRun& run) {
  for (const auto& d : kDefaults) {
    ProgressLog::ReportProgress(plat::FormatWide(u"Modify default value for %s %s", d.table, d.column));
    const std::u16string statement = plat::FormatWide(
        u"ALTER TABLE %s ADD CONSTRAINT [DF_%s_%s] DEFAULT (getdate()) FOR [%s]", d.table, d.table, d.column,
        d.column);
    if (!Succeeded(run.session.Execute(statement))) return FailUpdate(run);
  }
  for (const auto& index : kIndexes) {
    ProgressLog::ReportProgress(index.progress);
    if (!Succeeded(run.session.Execute(index.statement)) &&
        !run.session.FailedOnlyWith(kIndexExists))
      return FailUpdate(run);
  }
  return 0;
}
