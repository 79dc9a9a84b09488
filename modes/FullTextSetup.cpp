// Full-text catalogues and indexes of Tickets, InboundMessages and OutboundMessages.
#include "modes/FullTextSetup.h"

#include <string_view>

#include "runcontrol/ProgressLog.h"
#include "db/UpdateSession.h"
#include "run/RunEndings.h"

namespace {

struct FullTextStep {
  std::u16string_view progress;
  std::u16string_view statement;
};

// The index statements look the primary-key constraint's name up, since it
// differs between databases, and build the index statement around it.
constexpr FullTextStep kSteps[] = {
    {u"Add Tickets_CAT FullText Catalog",
     u"CREATE FULLTEXT CATALOG [Tickets_CAT] WITH ACCENT_SENSITIVITY = ON"},
    {u"Add Tickets FullText Index",
     u"DECLARE @keyName varchar(max) set @keyName = (SELECT CONSTRAINT_NAME FROM "
     u"INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE TABLE_NAME = 'Tickets' AND CONSTRAINT_TYPE = 'PRIMARY KEY') "
     u"DECLARE @query nvarchar(max) set @query = N'CREATE FULLTEXT INDEX on Tickets (Contacts, Subject) KEY "
     u"index ' + @keyName + ' ON Tickets_CAT' exec sp_executesql @query"},
    {u"Add InboundMessages_CAT FullText Catalog",
     u"CREATE FULLTEXT CATALOG [InboundMessages_CAT] WITH ACCENT_SENSITIVITY = ON"},
    {u"Add InboundMessages FullText Index",
     u"DECLARE @keyName varchar(max) set @keyName = (SELECT CONSTRAINT_NAME FROM "
     u"INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE TABLE_NAME = 'InboundMessages' AND CONSTRAINT_TYPE = 'PRIMARY "
     u"KEY') DECLARE @query nvarchar(max) set @query = N'CREATE FULLTEXT INDEX on InboundMessages (Body, "
     u"Subject) KEY index ' + @keyName + ' ON InboundMessages_CAT' exec sp_executesql @query"},
    {u"Add OutboundMessages_CAT FullText Catalog",
     u"CREATE FULLTEXT CATALOG [OutboundMessages_CAT] WITH ACCENT_SENSITIVITY = ON"},
    {u"Add OutboundMessages FullText Index",
     u"DECLARE @keyName varchar(max) set @keyName = (SELECT CONSTRAINT_NAME FROM "
     u"INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE TABLE_NAME = 'OutboundMessages' AND CONSTRAINT_TYPE = 'PRIMARY "
     u"KEY') DECLARE @query nvarchar(max) set @query = N'CREATE FULLTEXT INDEX on OutboundMessages (Body, "
     u"Subject) KEY index ' + @keyName + ' ON OutboundMessages_CAT' exec sp_executesql @query"},
};

}  // namespace

int RunFullTextSetup(MigrationRun& run) {
  for (const auto& step : kSteps) {
    ProgressLog::ReportProgress(step.progress);
    if (!Succeeded(run.session.Execute(step.statement))) return FailUpdate(run);
  }
  return 0;
}
