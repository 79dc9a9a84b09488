// Release step 3.1.0.1: age and water-mark alerts, automatic messages and
// responses, ticket box owners and percentage routing, ticket categories,
// processing rules and the report tables with their built-in reports. Every
// statement is fatal.
#include <cstdint>
#include <string>

#include "migrate/ReleaseSteps.h"
#include "migrate/StepContext.h"
#include "migrate/TableDefinition.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

namespace {

constexpr std::u16string_view kCI_AS = u"SQL_Latin1_General_CP1_CI_AS";
constexpr std::u16string_view kCI_AI = u"SQL_Latin1_General_CP1_CI_AI";

constexpr ColumnDefinition kAgeAlerts[] = {
    {u"AgeAlertID", kIntIdentity},
    {u"Description", u"varchar(255)", kNotNull, u"''"},
    {u"HitCount", u"int", kNotNull, u"0"},
    {u"AgeAlerted", u"bit", kNotNull, u"0"},
    {u"ThresholdMins", u"int", kNotNull, u"0"},
    {u"ThresholdFreq", u"int", kNotNull, u"0"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"NoAlertIfRepliedTo", u"bit", kNotNull, u"1", u"DF_AgeAlerts_NoAlertIfReplied"},
    {u"AlertOnTypeID", u"int", kNotNull, u"0"},
    {u"AlertOnID", u"int", kNotNull, u"0"},
    {u"AlertToTypeID", u"int", kNotNull, u"0"},
    {u"AlertToID", u"int", kNotNull, u"0"},
    {u"AlertMethodID", u"int", kNotNull, u"0"},
    {u"EmailAddress", u"varchar(255)", kNull},
    {u"FromEmailAddress", u"varchar(255)", kNull},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()"},
    {u"CreatedByID", u"int", kNotNull, u"0"},
    {u"EditedByID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kAgeAlertsSent[] = {
    {u"AgeAlertSentID", kIntIdentity},
    {u"AgeAlertID", u"int"},
    {u"TicketID", u"int"},
};

constexpr ColumnDefinition kAutoMessages[] = {
    {u"AutoMessageID", kIntIdentity},
    {u"Description", u"varchar(255)", kNotNull, u"''"},
    {u"HitCount", u"int", kNotNull, u"0"},
    {u"FailCount", u"int", kNotNull, u"0"},
    {u"TotalCount", u"int", kNotNull, u"0"},
    {u"SendToTypeID", u"int", kNotNull, u"0"},
    {u"SendToID", u"int", kNotNull, u"0"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"WhenToSendVal", u"int", kNotNull, u"0"},
    {u"WhenToSendFreq", u"int", kNotNull, u"0"},
    {u"WhenToSendTypeID", u"int", kNotNull, u"0"},
    {u"SrToSendID", u"int", kNotNull, u"0"},
    {u"SendFromTypeID", u"int", kNotNull, u"0"},
    {u"CreateNewTicket", u"bit", kNotNull, u"0", u"DF_AutoMessages_AssociateWithTicket"},
    {u"ReplyToAddress", u"varchar(255)", kNotNull, u"''"},
    {u"ReplyToName", u"varchar(255)", kNotNull, u"''"},
    {u"OwnerID", u"int", kNotNull, u"0"},
    {u"TicketBoxID", u"int", kNotNull, u"0"},
    {u"TicketCategoryID", u"int", kNotNull, u"1"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()"},
    {u"CreatedByID", u"int", kNotNull, u"0"},
    {u"EditedByID", u"int", kNotNull, u"0"},
    {u"SendToPercent", u"int", kNotNull, u"100"},
};

constexpr ColumnDefinition kAutoMessagesSent[] = {
    {u"AutoMessageSentID", kIntIdentity},
    {u"AutoMessageID", u"int"},
    {u"TicketID", u"int"},
    {u"ResultCode", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kAutoResponses[] = {
    {u"AutoResponseID", kIntIdentity},
    {u"Description", u"varchar(255)", kNotNull, u"''"},
    {u"HitCount", u"int", kNotNull, u"0"},
    {u"FailCount", u"int", kNotNull, u"0"},
    {u"TotalCount", u"int", kNotNull, u"0"},
    {u"SendToTypeID", u"int", kNotNull, u"0"},
    {u"SendToID", u"int", kNotNull, u"0"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"SendFromTypeID", u"int", kNotNull, u"0"},
    {u"ReplyToAddress", u"varchar(255)", kNotNull, u"''"},
    {u"ReplyToName", u"varchar(255)", kNotNull, u"''"},
    {u"WhenToSendVal", u"int", kNotNull, u"0"},
    {u"WhenToSendFreq", u"int", kNotNull, u"0"},
    {u"WhenToSendTypeID", u"int", kNotNull, u"0"},
    {u"SrToSendID", u"int", kNotNull, u"0"},
    {u"AutoReplyQuoteMsg", u"bit", kNotNull, u"0", u"DF_AutoResponses"},
    {u"AutoReplyCloseTicket", u"bit", kNotNull, u"0"},
    {u"HeaderID", u"int", kNotNull, u"0"},
    {u"FooterID", u"int", kNotNull, u"0"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()"},
    {u"CreatedByID", u"int", kNotNull, u"0"},
    {u"EditedByID", u"int", kNotNull, u"0"},
    {u"SendToPercent", u"int", kNotNull, u"100"},
};

constexpr ColumnDefinition kAutoResponsesSent[] = {
    {u"AutoResponseSentID", kIntIdentity},
    {u"AutoResponseID", u"int"},
    {u"TicketID", u"int"},
    {u"ResultCode", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kTicketBoxOwners[] = {
    {u"TicketBoxOwnerID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
};

constexpr ColumnDefinition kTicketBoxTicketBoxOwner[] = {
    {u"TbTboID", kIntIdentity},
    {u"TicketBoxID", u"int", kNotNull, u"0"},
    {u"TicketBoxOwnerID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kTicketBoxRouting[] = {
    {u"TicketBoxRoutingID", kIntIdentity},
    {u"RoutingRuleID", u"int"},
    {u"TicketBoxID", u"int"},
    {u"Percentage", u"int"},
};

constexpr ColumnDefinition kTicketCategories[] = {
    {u"TicketCategoryID", kIntIdentity},
    {u"Description", u"varchar(255)"},
    {u"ObjectID", u"int", kNotNull, u"0"},
    {u"BuiltIn", u"bit", kNotNull, u"0"},
};

constexpr ColumnDefinition kWaterMarkAlerts[] = {
    {u"WaterMarkAlertID", kIntIdentity},
    {u"Description", u"varchar(255)", kNotNull, u"''"},
    {u"HitCount", u"int", kNotNull, u"0"},
    {u"LowWaterMark", u"int", kNotNull, u"0"},
    {u"HighWaterMark", u"int", kNotNull, u"0"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"SendLowAlert", u"bit", kNotNull, u"1"},
    {u"WaterMarkStatus", u"tinyint", kNotNull, u"0"},
    {u"AlertOnTypeID", u"int", kNotNull, u"0", u"DF_WaterMarkAlerts_SendToTypeID"},
    {u"AlertOnID", u"int", kNotNull, u"0", u"DF_WaterMarkAlerts_SendToID"},
    {u"AlertToTypeID", u"int", kNotNull, u"0"},
    {u"AlertToID", u"int", kNotNull, u"0", u"DF_WaterMarkAlerts_AlertMethodID"},
    {u"AlertMethodID", u"int", kNotNull, u"0", u"DF_WaterMarkAlerts_AlertMethodID_1"},
    {u"EmailAddress", u"varchar(255)", kNull},
    {u"FromEmailAddress", u"varchar(255)", kNull},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()"},
    {u"CreatedByID", u"int", kNotNull, u"0"},
    {u"EditedByID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kProcessingRules[] = {
    {u"ProcessingRuleID", kIntIdentity},
    {u"RuleDescrip", u"varchar(125)"},
    {u"IsEnabled", u"bit", kNotNull, u"'1'"},
    {u"OrderIndex", u"int", kNotNull, u"0"},
    {u"HitCount", u"int", kNotNull, u"0"},
    {u"PrePost", u"bit", kNotNull, u"0"},
    {u"ActionType", u"int", kNotNull, u"0"},
    {u"ActionID", u"int", kNotNull, u"0"},
    {u"MessageSourceTypeID", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kMatchTextP[] = {
    {u"MatchID", kIntIdentity},
    {u"MatchText", u"text"},
    {u"MatchLocation", u"tinyint"},
    {u"ProcessingRuleID", u"int", kNotNull, u"0", u"DF_Table_1_RoutingRuleID"},
};

constexpr ColumnDefinition kMatchFromAddressP[] = {
    {u"MatchID", kIntIdentity},
    {u"EmailAddress", u"varchar(255)"},
    {u"ProcessingRuleID", u"int", kNotNull, u"0", u"DF_Table_1_RoutingRuleID_1"},
};

constexpr ColumnDefinition kMatchToAddressP[] = {
    {u"MatchID", kIntIdentity},
    {u"EmailAddress", u"varchar(255)"},
    {u"ProcessingRuleID", u"int", kNotNull, u"0", u"DF_Table_1_RoutingRuleID_2"},
};

constexpr ColumnDefinition kReportCustom[] = {
    {u"CustomReportID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"ReportTypeID", u"int", kNotNull, u"0"},
    {u"ReportObjectID", u"int", kNotNull, u"0"},
    {u"BuiltIn", u"bit", kNotNull, u"0"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()"},
    {u"CreatedBy", u"int", kNotNull, u"0"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()"},
    {u"EditedBy", u"int", kNotNull, u"0"},
    {u"Query", u"text", kNotNull, u"''"},
};

constexpr ColumnDefinition kReportObjects[] = {
    {u"ReportObjectID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"AllowCustom", u"bit", kNotNull, u"1"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
};

constexpr ColumnDefinition kReportTypes[] = {
    {u"ReportTypeID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"AllowCustom", u"bit", kNotNull, u"1"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
};

constexpr ColumnDefinition kReportStandard[] = {
    {u"StandardReportID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''"},
    {u"IsEnabled", u"bit", kNotNull, u"1"},
    {u"CanSchedule", u"bit", kNotNull, u"1", u"DF_ReportStandard_CanSchedule"},
    {u"ReportTypeID", u"int", kNotNull, u"0"},
    {u"ReportObjectID", u"int", kNotNull, u"0"},
};

// Every default of ReportScheduled is named in its own column.
constexpr ColumnDefinition kReportScheduled[] = {
    {u"ScheduledReportID", kIntIdentity},
    {u"Description", u"varchar(50)", kNotNull, u"''", u"DF_ScheduledReports_Description"},
    {u"ReportID", u"int", kNotNull, u"0", u"DF_ScheduledReports_ReportID"},
    {u"TargetID", u"int", kNotNull, u"0", u"DF_ReportScheduled_TargetID"},
    {u"Flag1", u"bit", kNotNull, u"0", u"DF_ReportScheduled_Flag1"},
    {u"Flag2", u"bit", kNotNull, u"0", u"DF_ReportScheduled_Flag2"},
    {u"TicketStateID", u"int", kNotNull, u"0", u"DF_ReportScheduled_TicketStateID"},
    {u"IsCustom", u"bit", kNotNull, u"0", u"DF_ScheduledReports_IsCustom"},
    {u"IsEnabled", u"bit", kNotNull, u"1", u"DF_ScheduledReports_IsEnabled"},
    {u"OwnerID", u"int", kNotNull, u"0", u"DF_ScheduledReports_OwnerID"},
    {u"DateCreated", u"datetime", kNotNull, u"getdate()", u"DF_ScheduledReports_DateCreated"},
    {u"DateEdited", u"datetime", kNotNull, u"getdate()", u"DF_ScheduledReports_DateEdited"},
    {u"CreatedBy", u"int", kNotNull, u"0", u"DF_ScheduledReports_CreatedBy"},
    {u"EditedBy", u"int", kNotNull, u"0", u"DF_ScheduledReports_EditedBy"},
    {u"LastRunTime", u"datetime", kNull},
    {u"LastResultCode", u"int", kNotNull, u"0", u"DF_ScheduledReports_LastResultCode"},
    {u"NextRunTime", u"datetime", kNull},
    {u"RunFreq", u"int", kNotNull, u"1440", u"DF_ScheduledReports_RunFreq"},
    {u"RunOn", u"int", kNotNull, u"0", u"DF_ScheduledReports_RunOnDays"},
    {u"RunSun", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun"},
    {u"RunMon", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1"},
    {u"RunTue", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1_1"},
    {u"RunWed", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1_2"},
    {u"RunThur", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1_3"},
    {u"RunFri", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1_4"},
    {u"RunSat", u"bit", kNotNull, u"1", u"DF_ReportScheduled_RunSun1_5"},
    {u"RunAtHour", u"int", kNotNull, u"0", u"DF_ReportScheduled_RunAtTime"},
    {u"RunAtMin", u"int", kNotNull, u"1", u"DF_ReportScheduled_RunAtMin"},
    {u"SumPeriod", u"int", kNotNull, u"1", u"DF_ReportScheduled_SumPeriod"},
    {u"MaxResults", u"int", kNotNull, u"250", u"DF_ReportScheduled_MaxResults"},
    {u"SendAlertToOwner", u"bit", kNotNull, u"1", u"DF_ScheduledReports_ResultToTypeID"},
    {u"SendResultToEmail", u"bit", kNotNull, u"0", u"DF_ScheduledReports_ResultToID"},
    {u"ResultEmailTo", u"varchar(255)", kNotNull, u"''", u"DF_ScheduledReports_ResultEmailTo"},
    {u"IncludeResultFile", u"bit", kNotNull, u"1", u"DF_ScheduledReports_IncludeResultFile"},
    {u"SaveResultToFile", u"bit", kNotNull, u"0", u"DF_ScheduledReports_SaveResultToFile"},
    {u"KeepNumResultFile", u"int", kNotNull, u"0", u"DF_ReportScheduled_KeepNumResultFile"},
    {u"AllowConsolidation", u"bit", kNotNull, u"1", u"DF_ReportScheduled_AllowConsolidation"},
};

constexpr ColumnDefinition kReportResultRows[] = {
    {u"ReportResultRowsID", kIntIdentity},
    {u"ReportResultID", u"int"},
    {u"Col1", u"varchar(50)", kNotNull, u"''", u"DF_Table_1_Row1"},
    {u"Col2", u"varchar(50)", kNotNull, u"''"},
    {u"Col3", u"int", kNotNull, u"0", u"DF_Table_1_Row2"},
    {u"Col4", u"decimal(18,0)", kNotNull, u"0.00"},
    {u"Col5", u"int", kNotNull, u"0"},
};

constexpr ColumnDefinition kReportResults[] = {
    {u"ReportResultID", kIntIdentity},
    {u"ScheduledReportID", u"int", kNotNull, u"0"},
    {u"ResultCode", u"int", kNotNull, u"0"},
    {u"ResultFile", u"varchar(255)", kNotNull, u"''"},
    {u"DateRan", u"datetime", kNotNull, u"getdate()"},
    {u"DateFrom", u"datetime", kNull},
    {u"DateTo", u"datetime", kNull},
};

struct NewTable {
  std::u16string_view progress;
  TableDefinition table;
};

// A table keyed on its first column by a named clustered key.
constexpr TableDefinition Keyed(std::u16string_view name, std::span<const ColumnDefinition> columns,
                                std::u16string_view key_name, std::u16string_view collation = {},
                                std::u16string_view default_prefix = {}) {
  return {.name = name,
          .columns = columns,
          .key_column = columns.front().name,
          .key_name = key_name,
          .defaults = DefaultNames::ByRule,
          .default_prefix = default_prefix,
          .collation = collation};
}

// Created as the bare table, then one ALTER TABLE with the defaults and key.
const NewTable kTablesInTwoStatements[] = {
    {u"Create AgeAlerts table", Keyed(u"AgeAlerts", kAgeAlerts, u"PK_AgeAlerts", kCI_AS)},
    {u"Create AgeAlertsSent table", Keyed(u"AgeAlertsSent", kAgeAlertsSent, u"PK_AgeAlertsSent")},
    {u"Create AutoMessages table", Keyed(u"AutoMessages", kAutoMessages, u"PK_AutoMessages", kCI_AS)},
    {u"Create AutoMessagesSent table", Keyed(u"AutoMessagesSent", kAutoMessagesSent, u"PK_AutoMessagesSent")},
    {u"Create AutoResponses table", Keyed(u"AutoResponses", kAutoResponses, u"PK_AutoResponses", kCI_AS)},
    {u"Create AutoResponsesSent table", Keyed(u"AutoResponsesSent", kAutoResponsesSent, u"PK_AutoResponsesSent")},
    {u"Create TicketBoxOwners table", Keyed(u"TicketBoxOwners", kTicketBoxOwners, u"PK_TicketBoxOwners", kCI_AS)},
    {u"Create TicketBoxTicketBoxOwner table",
     Keyed(u"TicketBoxTicketBoxOwner", kTicketBoxTicketBoxOwner, u"PK_TicketBoxTicketBoxOwner")},
    {u"Create TicketBoxRouting table", Keyed(u"TicketBoxRouting", kTicketBoxRouting, u"PK_TicketBoxRouting")},
    {u"Create TicketCategories table", Keyed(u"TicketCategories", kTicketCategories, u"PK_TicketCategories", kCI_AS)},
    {u"Create WaterMarkAlerts table", Keyed(u"WaterMarkAlerts", kWaterMarkAlerts, u"PK_WaterMarkAlerts", kCI_AS)},
};

// Created by one statement with their constraints.
const NewTable kTablesInOneStatement[] = {
    {u"Create ProcessingRules table", Keyed(u"ProcessingRules", kProcessingRules, u"PK_ProcessingRules", kCI_AI)},
    {u"Create MatchTextP table", Keyed(u"MatchTextP", kMatchTextP, u"PK_MatchTextP", kCI_AI)},
    {u"Create MatchFromAddressP table", Keyed(u"MatchFromAddressP", kMatchFromAddressP, u"PK_MatchFromAddressP", kCI_AI)},
    {u"Create MatchToAddressP table", Keyed(u"MatchToAddressP", kMatchToAddressP, u"PK_MatchToAddressP", kCI_AI)},
    {u"Create ReportCustom table",
     Keyed(u"ReportCustom", kReportCustom, u"PK_ReportsCustom", kCI_AS, u"DF_ReportsCustom")},
    {u"Create ReportObjects table", Keyed(u"ReportObjects", kReportObjects, u"PK_ReportObjects", kCI_AS)},
    {u"Create ReportTypes table", Keyed(u"ReportTypes", kReportTypes, u"PK_ReportTypes", kCI_AS)},
    {u"Create ReportStandard table",
     Keyed(u"ReportStandard", kReportStandard, u"PK_ReportsStandard", kCI_AS, u"DF_ReportsStandard")},
    {u"Create ReportScheduled table", Keyed(u"ReportScheduled", kReportScheduled, u"PK_ScheduledReports", kCI_AS)},
    {u"Create ReportResultRows table", Keyed(u"ReportResultRows", kReportResultRows, u"PK_ReportResultRows", kCI_AI)},
    {u"Create ReportResults table", Keyed(u"ReportResults", kReportResults, u"PK_ReportResults", kCI_AI)},
};

constexpr ColumnDefinition kRoutingRuleColumns[] = {
    {u"AssignToTicketCategory", u"int", kNotNull, u"1"},
    {u"AlertEnable", u"bit", kNotNull, u"0"},
    {u"AlertIncludeSubject", u"bit", kNotNull, u"0"},
    {u"AlertToAgentID", u"int", kNotNull, u"0"},
    {u"AlertText", u"varchar(255)", kNotNull, u"''"},
    {u"ToOrFrom", u"bit", kNotNull, u"0"},
    {u"ConsiderAllOwned", u"bit", kNotNull, u"0"},
    {u"DoProcessingRules", u"bit", kNotNull, u"0"},
};
constexpr ColumnDefinition kGroupColumns[] = {
    {u"IsEscalationGroup", u"bit", kNotNull, u"0"},
    {u"UseEscTicketBox", u"bit", kNotNull, u"0"},
    {u"AssignToTicketBoxID", u"int", kNotNull, u"0"},
};
constexpr ColumnDefinition kAlertMsgColumns[] = {
    {u"Subject", u"varchar(255)", kNotNull, u"''"},
    {u"TicketID", u"int", kNotNull, u"0"},
};

TableDefinition Additions(std::u16string_view table, std::span<const ColumnDefinition> columns) {
  return {.name = table, .columns = columns, .defaults = DefaultNames::Unnamed};
}

}  // namespace

void UpdateToV3101(StepContext& step) {
  for (const auto& [progress, table] : kTablesInTwoStatements) {
    step.Progress(progress);
    step.Exec(CreateBareTable(table));
    step.Exec(AddConstraints(table));
  }
  for (const auto& [progress, table] : kTablesInOneStatement) step.Group(progress, {CreateTable(table)});

  step.Group(u"Add row to TicketCategories",
             {SeedRows(u"TicketCategories", u"TicketCategoryID,Description,BuiltIn", {u"1,'Unassigned',1"})});
  step.Group(u"Add rows to ReportObjects",
             {SeedRows(u"ReportObjects", u"ReportObjectID,Description,AllowCustom",
                       {u"1,'TicketBox',1", u"2,'Agent',1", u"3,'Ticket Category',1", u"4,'Routing Rule',1",
                        u"5,'Message Source',1", u"6,'Owner',1", u"7,'SR Usage',1", u"8,'SR Category',1",
                        u"9,'SR Author',1", u"10,'By Hour',0", u"11,'By Day of Week',0", u"12,'Contact',1"})});
  step.ConsoleOnly(u"Add ReportTypes");
  step.LogOnly(u"Add rows to ReportTypes");
  step.Exec(SeedRows(u"ReportTypes", u"ReportTypeID,Description,AllowCustom",
                     {u"1,'Inbound Messages',1", u"2,'Outbound Messages',1", u"3,'Open Ticket Age',1",
                      u"4,'Ticket Distribution',1", u"5,'Standard Responses',1", u"6,'Avg Response Time',1",
                      u"7,'Avg Time to Resolve',1", u"8,'Busiest Time',0", u"9,'History',1"}));
  // Rows 7 and 8 carry the description of row 6, as the release shipped them.
  step.ConsoleOnly(u"Add ReportStandard");
  step.LogOnly(u"Add rows to ReportStandard");
  step.Exec(SeedRows(u"ReportStandard", u"StandardReportID,Description,CanSchedule,ReportTypeID,ReportObjectID",
                     {u"1,'Inbound Messages By TicketBox',1,1,1",
                      u"2,'Inbound Messages By Agent',1,1,2",
                      u"3,'Inbound Messages By Ticket Category',1,1,3",
                      u"4,'Inbound Messages By Routing Rule',1,1,4",
                      u"5,'Inbound Messages By Message Source',1,1,5",
                      u"6,'Outbound Messages By TicketBox',1,2,1",
                      u"7,'Outbound Messages By TicketBox',1,2,2",
                      u"8,'Outbound Messages By TicketBox',1,2,3",
                      u"9,'Open Ticket Age By TicketBox',1,3,1",
                      u"10,'Open Ticket Age By Agent',1,3,2",
                      u"11,'Open Ticket Age By Ticket Category',1,3,3",
                      u"12,'Ticket Distribution By TicketBox',1,4,1",
                      u"13,'Ticket Distribution By Owner',1,4,6",
                      u"14,'Ticket Distribution By Ticket Category',1,4,3",
                      u"15,'Standard Responses By Usage',1,5,7",
                      u"16,'Standard Responses By Category',1,5,8",
                      u"17,'Standard Responses By Author',1,5,9",
                      u"18,'Avg Response Time By TicketBox',1,6,1",
                      u"19,'Avg Response Time By Agent',1,6,2",
                      u"20,'Avg Response Time By Ticket Category',1,6,3",
                      u"21,'Avg Time To Resolve By TicketBox',1,7,1",
                      u"22,'Avg Time To Resolve By Agent',1,7,2",
                      u"23,'Avg Time To Resolve By Ticket Category',1,7,3",
                      u"24,'Busiest Time By Hour',1,8,10",
                      u"25,'Busiest Time By Day Of Week',1,8,11",
                      u"26,'History By Agent',0,9,2",
                      u"27,'History By TicketBox',0,9,1",
                      u"28,'History By Contact',0,9,12",
                      u"29,'History By Ticket Category',0,9,3"}));

  step.Group(u"Add columns to RoutingRules", {AddColumns(Additions(u"RoutingRules", kRoutingRuleColumns))});
  step.Group(u"Add columns to Groups", {AddColumns(Additions(u"Groups", kGroupColumns))});
  step.Group(u"Add columns to AlertMsgs", {AddColumns(Additions(u"AlertMsgs", kAlertMsgColumns))});
  step.Group(u"Add rows to AlertEvents",
             {SeedRows(u"AlertEvents", u"AlertEventID,Description",
                       {u"9,'Ticket Created'", u"10,'Ticket Escalated'", u"11,'Report Ran'"})});
  step.Group(u"Add rows to ObjectTypes",
             {SeedRows(u"ObjectTypes", u"ObjectTypeID,Description",
                       {u"6,'Ticket Category'", u"7,'Standard Reports'", u"8,'Scheduled Reports'"})});

  // Three built-in objects (ticket categories, standard and scheduled reports)
  // and the object of the 'Unassigned' ticket category.
  const std::int32_t first = step.ReserveObjectIDs(4);
  const std::int32_t o1 = first, o2 = first + 1, o3 = first + 2, o4 = first + 3;
  step.Progress(u"Add rows to Objects");
  struct ObjectRow {
    std::int32_t id;
    int actual, type, built_in, default_rights;
  };
  for (const ObjectRow& row : {ObjectRow{o1, 0, 6, 1, 0}, ObjectRow{o2, 0, 7, 1, 0}, ObjectRow{o3, 0, 8, 1, 0},
                               ObjectRow{o4, 1, 6, 0, 1}}) {
    step.Exec(FormatWide(u"SET IDENTITY_INSERT Objects ON INSERT INTO Objects "
                         u"(ObjectID,ActualID,ObjectTypeID,BuiltIn,UseDefaultRights) VALUES (%d,%d,%d,%d,%d) "
                         u"SET IDENTITY_INSERT Objects OFF",
                         row.id, row.actual, row.type, row.built_in, row.default_rights));
  }
  step.Progress(u"Add rows to AccessControl");
  for (const std::int32_t object : {o1, o2, o3}) {
    step.Exec(FormatWide(u"INSERT INTO AccessControl (AgentID,GroupID,AccessLevel,ObjectID) VALUES (0,1,4,%d)", object));
  }
  step.Group(u"Updating Unassigned Ticket Category with ObjectID",
             {FormatWide(u"UPDATE TicketCategories SET ObjectID=%d WHERE TicketCategoryID=1", o4)});

  step.Progress(u"Adding Default TicketCategoryID value to Server Parameter table");
  step.InsertServerParameters({{46, u"Default Routing Rule TicketCategoryID", u"1"}});
  step.Progress(u"Adding Scheduled Reports value to Server Parameter table");
  step.InsertServerParameters({{47, u"Scheduled Reports", u"1"}});

  // Existing ticket boxes get no owner; existing tickets and messages fall
  // into ticket category 1, 'Unassigned'.
  step.Group(u"Add OwnerID column to TicketBoxes", {u"ALTER TABLE TicketBoxes ADD OwnerID INT DEFAULT (0) NOT NULL"});
  step.Group(u"Add OriginalTicketCategoryID column to InboundMessages",
             {u"ALTER TABLE InboundMessages ADD OriginalTicketCategoryID INT DEFAULT (1) NOT NULL"});
  step.Group(u"Add TicketCategoryID column to OutboundMessages",
             {u"ALTER TABLE OutboundMessages ADD TicketCategoryID INT DEFAULT (1) NOT NULL"});
  step.Group(u"Add TicketCategoryID column to Tickets",
             {u"ALTER TABLE Tickets ADD TicketCategoryID INT DEFAULT (1) NOT NULL"});
}
