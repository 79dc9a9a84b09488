// The menu and driver of "-c": the code-page check, the ConvertData check and
// creation, the three prompts and the dispatch to the converters.
#include "modes/Utf8Conversion.h"

#include <cstdint>
#include <string_view>

#include "runcontrol/ProgressLog.h"
#include "db/UpdateSession.h"
#include "run/RunEnd.h"
#include "run/RunEndings.h"
#include "modes/Utf8Converters.h"
#include "platform/Notice.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"

namespace {

using PL = ProgressLog;

constexpr std::u16string_view kCreateConvertData =
    u"CREATE TABLE [dbo].[ConvertData]( [ConvertDataID] [int] IDENTITY(1,1) NOT NULL, [DataTypeID] [int] NOT NULL "
    u"CONSTRAINT [DF_ConvertData_DataTypeID] DEFAULT ((0)), [ActualID] [int] NOT NULL CONSTRAINT "
    u"[DF_ConvertData_ActualID] DEFAULT ((0)), [DateConverted] [datetime] NOT NULL CONSTRAINT "
    u"[DF_ConvertData_DateConverted]  DEFAULT (getdate()), CONSTRAINT [PK_ConvertData] PRIMARY KEY CLUSTERED "
    u"([ConvertDataID])) ";

// The batches' selections look up ConvertData by data type and key.
constexpr std::u16string_view kCreateConvertDataIndex =
    u"CREATE INDEX IX_ConvertData_DataTypeID_ActualID ON ConvertData (DataTypeID, ActualID)";
constexpr std::u16string_view kCreateMissingConvertDataIndex =
    u"IF NOT EXISTS (SELECT * FROM sys.indexes WHERE name = 'IX_ConvertData_DataTypeID_ActualID' AND object_id = "
    u"OBJECT_ID('ConvertData')) CREATE INDEX IX_ConvertData_DataTypeID_ActualID ON ConvertData (DataTypeID, "
    u"ActualID)";

constexpr char16_t kConvertDataExists[] =
    u"SELECT t.object_id FROM sysobjects o, sys.tables t WHERE o.id=t.object_id and o.name='ConvertData'";

// The code page of the database's collation, which its varchar columns use.
constexpr char16_t kCollationCodePage[] =
    u"SELECT CAST(COLLATIONPROPERTY(CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)), "
    u"'CodePage') AS int)";

constexpr std::int32_t kAskAgain = 99;

// A menu line or prompt: a line end, then the text, which is also logged; the
// answer is typed on its line.
void MenuLine(std::u16string_view text) {
  PL::ConsoleBlankLine();
  PL::ConsoleText(text);
  PL::LogLine(text);
}
void EmptyMenuLine() { PL::ConsoleText(u"\n"); }

// One number from the console, by token as the stream reads it. A failed read
// (not a number, or the end of input) leaves `value` as it was, and the stream
// stays failed, so every later read fails at once.
bool ReadNumber(std::istream& in, std::int32_t& value) {
  std::int32_t read = 0;
  if (!(in >> read)) return false;
  value = read;
  return true;
}

struct MenuEntry {
  std::u16string_view line;
  std::u16string_view chosen;
  int (*converter)(CODBCQuery&);
  std::u16string_view failed;
};

constexpr MenuEntry kMenu[] = {
    {u" 0: None (Cancel)", u"None Selected.", nullptr, {}},
    {u" 1: All", u"All Selected.", nullptr, {}},
    {u" 2: Tickets", u"Tickets Selected.", ConvertTickets, u"Tickets Conversion Failed."},
    {u" 3: Inbound Messages", u"Inbound Messages Selected.", ConvertInboundMessages,
     u"Inbound Messages Conversion Failed."},
    {u" 4: Outbound Messages", u"Outbound Messages Selected.", ConvertOutboundMessages,
     u"Outbound Messages Conversion Failed."},
    {u" 5: Attachments", u"Attachments Selected.", ConvertAttachments, u"Attachments Conversion Failed."},
    {u" 6: Contacts", u"Contacts Selected.", ConvertContacts, u"Contacts Conversion Failed."},
    {u" 7: Personal Data", u"Personal Data Selected.", ConvertPersonalData, u"Personal Data Conversion Failed."},
    {u" 8: Agents", u"Agents Selected.", ConvertAgents, u"Agents Conversion Failed."},
    {u" 9: Groups", u"Groups Selected.", ConvertGroups, u"Groups Conversion Failed."},
    {u"10: Signatures", u"Signatures Selected.", ConvertSignatures, u"Signatures Conversion Failed."},
    {u"11: Routing Rules", u"Routing Rules Selected.", ConvertRoutingRules, u"Routing Rules Conversion Failed."},
    {u"12: Processing Rules", u"Processing Rules Selected.", ConvertProcessingRules,
     u"Processing Rules Conversion Failed."},
    {u"13: TicketBoxes", u"TicketBoxes Selected.", ConvertTicketBoxes, u"Ticket Boxes Conversion Failed."},
    {u"14: Ticket Categories", u"Ticket Categories Selected.", ConvertTicketCategories,
     u"Ticket Categories Conversion Failed."},
    {u"15: Folders", u"Folders Selected.", ConvertFolders, u"Folders Conversion Failed."},
    {u"16: Standard Responses", u"Standar Responses Selected.", ConvertSRs,
     u"Standard Responses Conversion Failed."},
    {u"17: Standard Response Categories", u"Standard Response Categories Selected.", ConvertSRCats,
     u"Standard Response Categories Conversion Failed."},
    {u"18: Contact Groups", u"Contact Groups Selected.", ConvertContactGroups, u"Contact Groups Conversion Failed."},
    {u"19: Ticket Notes", u"Ticket Notes Selected.", ConvertTicketNotes, u"Ticket Notes Conversion Failed."},
    {u"20: Contact Notes", u"Contact Notes Selected.", ConvertContactNotes, u"Contact Notes Conversion Failed."},
};

struct AllStep {
  int (*converter)(CODBCQuery&);
  std::u16string_view failed;
};

// Choice 1: this order, with two failure lines of its own.
constexpr AllStep kAll[] = {
    {ConvertTickets, u"Tickets Conversion Failed."},
    {ConvertOutboundMessages, u"Outbound Messages Conversion Failed."},
    {ConvertInboundMessages, u"Inbound Messages Conversion Failed."},
    {ConvertAttachments, u"Attachments Conversion Failed."},
    {ConvertContacts, u"Contacts Conversion Failed."},
    {ConvertPersonalData, u"Personal Data Conversion Failed."},
    {ConvertAgents, u"Agents Conversion Failed."},
    {ConvertGroups, u"Groups Conversion Failed."},
    {ConvertSignatures, u"Signatures Conversion Failed."},
    {ConvertRoutingRules, u"Routing Rules Conversion Failed."},
    {ConvertProcessingRules, u"Processing Rules Conversion Failed."},
    {ConvertTicketBoxes, u"TicketBoxes Conversion Failed."},
    {ConvertTicketCategories, u"Ticket Categories Conversion Failed."},
    {ConvertFolders, u"Folders Conversion Failed."},
    {ConvertSRs, u"Standard Responses Conversion Failed."},
    {ConvertSRCats, u"Standard Responses Categories Conversion Failed."},
    {ConvertContactGroups, u"Contact Groups Conversion Failed."},
    {ConvertTicketNotes, u"Ticket Notes Conversion Failed."},
    {ConvertContactNotes, u"Contact Notes Conversion Failed."},
};

// Re-encoding assumes that the varchar columns use the program's ANSI code
// page: on any other, every non-ASCII text would be damaged beyond repair.
bool CodePageMatches(CODBCQuery& query) {
  std::int32_t code_page = 0;
  SQLLEN indicator = 0;
  query.Reset();
  query.BindIntegerColumn(&code_page, &indicator);
  query.ExecuteDirect(kCollationCodePage);
  const bool known = query.Fetch() == 0 && indicator != SQL_NULL_DATA;
  if (known && code_page == static_cast<std::int32_t>(plat::AnsiCodePage())) return true;
  if (known)
    PL::Announce(plat::FormatWide(u"The database's collation uses code page %d, not the code page %u of this "
                                  u"program: its text cannot be converted here. Nothing was changed.",
                                  code_page, plat::AnsiCodePage()));
  else
    PL::Announce(u"The code page of the database's collation could not be read: its text cannot be converted "
                 u"here. Nothing was changed.");
  return false;
}

// The index of ConvertData; without it every batch reads all of ConvertData,
// slower but still right, so a refusal is reported and the mode goes on.
void CreateConvertDataIndex(UpdateSession& session, std::u16string_view statement) {
  if (Succeeded(session.Execute(statement))) return;
  plat::Notice("the index IX_ConvertData_DataTypeID_ActualID of ConvertData could not be created (" +
               plat::ToUtf8(session.Message()) + "); the conversion goes on without it, more slowly");
}

// Steps 2 and 3: ConvertData exists or is created. Nothing to go on, or the
// mode's result.
RunEnd EnsureConvertData(MigrationRun& run, std::istream& in, bool& created) {
  CODBCQuery& query = *run.query;
  std::int32_t object_id = 0;
  SQLLEN indicator = 0;
  query.Reset();
  query.BindIntegerColumn(&object_id, &indicator);
  query.ExecuteDirect(kConvertDataExists);
  if (query.Fetch() == 0) {
    EmptyMenuLine();
    MenuLine(u"The ConvertData table exists? ");
    EmptyMenuLine();
    return std::nullopt;
  }
  EmptyMenuLine();
  MenuLine(u"0: No (Cancel)");
  MenuLine(u"1: Yes");
  EmptyMenuLine();
  std::int32_t answer = kAskAgain;
  do {
    MenuLine(u"The ConvertData table does not exist, would you like to create it? ");
  } while (ReadNumber(in, answer) && answer == kAskAgain);
  if (answer == 0) {
    PL::Announce(u"No entered, exiting program.");
    return 1;
  }
  if (answer != 1) {
    PL::Announce(u"Invalid entry, exiting program.");
    return 1;
  }
  PL::Announce(u"Yes entered, creating ConvertData table.");
  created = true;
  if (!Succeeded(run.session.Execute(kCreateConvertData))) return FailUpdate(run);
  CreateConvertDataIndex(run.session, kCreateConvertDataIndex);
  return std::nullopt;
}

}  // namespace

int RunUtf8Conversion(MigrationRun& run, std::istream& in) {
  CODBCQuery& query = *run.query;
  MaxRecords = -1;
  if (!CodePageMatches(query)) return 1;
  MenuLine(u"Checking for ConvertData Table.");
  bool created = false;
  if (const RunEnd result = EnsureConvertData(run, in, created)) return *result;

  do {
    MenuLine(u"Enter the maximum number of each data type to convert: (0 = no limit) ");
  } while (ReadNumber(in, MaxRecords) && MaxRecords == -1);
  PL::Announce(plat::FormatWide(u"Max records set to: [%d].", MaxRecords));

  std::int32_t choice = kAskAgain;
  for (const auto& entry : kMenu) MenuLine(entry.line);
  EmptyMenuLine();
  do {
    MenuLine(u"Which data would you like to convert? ");
  } while (ReadNumber(in, choice) && choice == kAskAgain);

  if (choice == 0) {
    PL::Announce(kMenu[0].chosen);
    return 0;
  }
  if (choice < 1 || choice > 20) {
    PL::Announce(u"Invalid entry, exiting program.");
    return 1;
  }
  const MenuEntry& entry = kMenu[choice];
  PL::Announce(entry.chosen);
  if (!created) CreateConvertDataIndex(run.session, kCreateMissingConvertDataIndex);
  if (choice == 1) {
    for (const auto& step : kAll) {
      if (step.converter(query) != 0) {
        PL::Announce(step.failed);
        return 1;
      }
    }
    return 0;
  }
  if (entry.converter(query) != 0) {
    PL::Announce(entry.failed);
    return 1;
  }
  return 0;
}
