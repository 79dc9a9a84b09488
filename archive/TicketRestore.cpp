// The ticket restore driver: archive search, the operator's choices, the
// ticket row and its history entry, then the object restore.
#include "archive/TicketRestore.h"

#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/AttachFns.h"
#include "archive/DatabaseStore.h"
#include "archive/RecordLayouts.h"
#include "archive/TicketObjects.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "runcontrol/ProgressLog.h"
#include "runcontrol/RegistryKey.h"
#include "sharedlib/CODBCQuery.h"

namespace archive {

namespace {

using PL = ProgressLog;

constexpr std::int32_t kUnassignedTicketBox = 1;
constexpr std::int32_t kTicketRestoredAction = 13;

struct ArchiveRow {
  std::int32_t ArchiveID = 0;
  SQL_TIMESTAMP_STRUCT DateCreated{};
  char16_t ArcFilePath[256] = {};
  std::int32_t InMsgRecords = 0;
  std::int32_t InAttRecords = 0;
  std::int32_t OutMsgRecords = 0;
  std::int32_t OutAttRecords = 0;
};

// A question: a blank line, the text with the answer typed after it on the
// same line, and the text in the log.
void Prompt(std::u16string_view text) {
  PL::ConsoleBlankLine();
  PL::ConsoleText(text);
  PL::LogLine(text);
}

// One whole line of the operator's input; false when the input has ended.
bool ReadAnswer(std::istream& console, std::u16string& answer) {
  std::string line;
  if (!std::getline(console, line)) return false;
  answer = plat::FromUtf8(line);
  return true;
}

// Whether a row of this statement exists for the one integer parameter.
bool RowExists(CODBCQuery& query, std::int32_t id, const char16_t* statement) {
  std::int32_t scratch = 0;
  SQLLEN indicator = 0;
  query.Reset();
  query.BindIntegerParameter(&id);
  query.BindIntegerColumn(&scratch, &indicator);
  query.ExecuteDirect(statement);
  return query.Fetch() == 0;
}

// The ticket is still in the database when its own key comes back.
bool TicketExists(CODBCQuery& query, std::int32_t ticketId) {
  std::int32_t scratch = 0;
  SQLLEN indicator = 0;
  query.Reset();
  query.BindIntegerParameter(&ticketId);
  query.BindIntegerColumn(&scratch, &indicator);
  query.ExecuteDirect(u"SELECT TicketID FROM Tickets WHERE TicketID=?");
  return query.Fetch() == 0 && scratch == ticketId;
}

std::vector<ArchiveRow> ListArchives(CODBCQuery& query) {
  std::vector<ArchiveRow> rows;
  ArchiveRow row;
  SQLLEN indicators[7] = {};
  query.Reset();
  query.BindIntegerColumn(&row.ArchiveID, &indicators[0]);
  query.BindTimestampColumn(&row.DateCreated, &indicators[1]);
  query.BindTextColumn(row.ArcFilePath, sizeof row.ArcFilePath, &indicators[2]);
  query.BindIntegerColumn(&row.InMsgRecords, &indicators[3]);
  query.BindIntegerColumn(&row.InAttRecords, &indicators[4]);
  query.BindIntegerColumn(&row.OutMsgRecords, &indicators[5]);
  query.BindIntegerColumn(&row.OutAttRecords, &indicators[6]);
  query.ExecuteDirect(
      u"SELECT ArchiveID,DateCreated,ArcFilePath,InMsgRecords,InAttRecords,OutMsgRecords,OutAttRecords FROM "
      u"Archives ORDER BY ArchiveID DESC");
  while (query.Fetch() == 0) {
    rows.push_back(row);
    row = ArchiveRow{};
  }
  return rows;
}

std::u16string CreatedText(const SQL_TIMESTAMP_STRUCT& created) {
  VantorString text;
  FormatTimestamp(created, text, true, true);
  return std::u16string(text.Text());
}

// Outcome of a question: the ticket may be written, or the run ends with 1.
enum class Answer { Go, Stop };

Answer AskToOverwrite(std::int32_t ticketId, std::istream& console) {
  const std::u16string question = plat::FormatWide(
      u"TicketID: %d exists in the Tessaly database, would you still like to restore it from Archive (y/n)? ",
      ticketId);
  for (;;) {
    Prompt(question);
    std::u16string answer;
    // No answer at all is no consent: a live ticket is not overwritten.
    if (!ReadAnswer(console, answer)) return Answer::Stop;
    if (!answer.empty() && answer[0] == u'y') return Answer::Go;
    if (!answer.empty() && answer[0] == u'n') return Answer::Stop;
  }
}

// The ArchiveID the operator types; false when the input ends first.
bool AskForArchive(std::int32_t ticketId, std::istream& console, std::int32_t& archiveId) {
  const std::u16string question = plat::FormatWide(
      u"TicketID: %d found in multiple Archives, enter the ArchiveID you would like to restore from:", ticketId);
  for (;;) {
    Prompt(question);
    std::u16string answer;
    if (!ReadAnswer(console, answer)) return false;
    archiveId = plat::WideToInt32(answer);
    if (archiveId != 0) return true;
  }
}

// The ticket row: an update of the live ticket, or an insert with its key when
// it is not (or no longer) there.
void WriteTicket(CODBCQuery& query, TicketRecord& ticket, bool exists) {
  if (exists && ticket.Update(query) == 1) return;
  ticket.InsertWithId(query);
}

void AddRestoreHistory(CODBCQuery& query, const TicketRecord& ticket) {
  TicketHistoryRecord entry;
  entry.TicketID.value = ticket.TicketID;
  CurrentTimestamp(entry.DateTime.value);
  entry.DateTime.indicator = TimestampColumn::kPresent;
  entry.AgentID.value = 0;
  entry.TicketActionID.value = kTicketRestoredAction;
  entry.ID1.value = 0;
  entry.ID2.value = 0;
  entry.TicketStateID.value = ticket.TicketStateID.value;
  entry.TicketBoxID.value = ticket.TicketBoxID.value;
  entry.OwnerID.value = ticket.OwnerID.value;
  entry.PriorityID.value = ticket.PriorityID.value;
  entry.TicketCategoryID.value = ticket.TicketCategoryID.value;
  entry.Insert(query);
}

}  // namespace

int FindTicketInArchive(CODBCQuery& query, std::int32_t archiveId, TicketRecord& record) {
  ArchiveReader reader(&query);
  std::u16string path;
  if (const int status = reader.OpenArchiveById(archiveId, path); status != ArchiveStatus::Ok) return status;
  RecordEntry entry;
  if (const int status = reader.FindRecord(kTickets, record.TicketID, entry); status != ArchiveStatus::Ok) {
    return status;
  }
  if (const int status = reader.ReadBlock(entry); status != ArchiveStatus::Ok) return status;
  TicketRecord found = record;
  if (const int status = DecodeRecord(reader, record.TicketID, found); status != ArchiveStatus::Ok) return status;
  record = found;
  return ArchiveStatus::Ok;
}

int RestoreTicketObjects(CODBCQuery& query, std::int32_t archiveId, std::int32_t ticketId) {
  ArchiveReader reader(&query);
  std::u16string path;
  if (const int status = reader.OpenArchiveById(archiveId, path); status != ArchiveStatus::Ok) return status;
  DatabaseStore store(query);
  SystemAttachmentFiles files;
  RestoreContext context(reader, store, files);
  return RestoreObjectsOfTicket(context, ticketId);
}

int RestoreTicket(CODBCQuery& query, UpdateSession& /*session*/, RegistryKey& key,
                  const std::u16string& /*connection*/, std::int32_t ticketId, std::istream& console) {
  PL::Announce(u"Getting Archive Path from the Tessaly Registry");
  std::u16string archivePath;
  if (ReadRegistryString(key, u"ArchivePath", archivePath) != 0) {
    PL::Announce(u"Failed to access registry value ArchivePath");
    key.Close();
    PL::CloseLogRun();
    return 2;
  }
  PL::Announce(plat::FormatWide(u"Found Archive Path: %s", archivePath));

  const bool exists = TicketExists(query, ticketId);
  if (exists && AskToOverwrite(ticketId, console) == Answer::Stop) return 1;

  TicketRecord ticket;
  ticket.TicketID = ticketId;
  if (exists) ticket.Load(query);

  int found = 0;
  std::int32_t lastFound = 0;
  for (const ArchiveRow& archive : ListArchives(query)) {
    const std::u16string created = CreatedText(archive.DateCreated);
    const int status = FindTicketInArchive(query, archive.ArchiveID, ticket);
    const std::u16string line =
        status == ArchiveStatus::Ok
            ? plat::FormatWide(u"TicketID: %d found in ArchiveID: %d Created on: %s.", ticketId, archive.ArchiveID,
                               created)
            : plat::FormatWide(u"Get TicketID: %d from ArchiveID: %d Created on: %s returned: %d.", ticketId,
                               archive.ArchiveID, created, status);
    if (status == ArchiveStatus::Ok) {
      ++found;
      lastFound = archive.ArchiveID;
    }
    PL::ConsoleLine(line);
    PL::LogLine(line);
  }

  std::int32_t chosen = lastFound;
  if (found == 0) {
    PL::Announce(plat::FormatWide(u"TicketID: %d not found in an Archive file.", ticketId));
    return 1;
  }
  if (found > 1 && !AskForArchive(ticketId, console, chosen)) {
    PL::Announce(u"No ArchiveID was entered; nothing was restored.");
    return 1;
  }
  if (FindTicketInArchive(query, chosen, ticket) != ArchiveStatus::Ok) {
    PL::Announce(plat::FormatWide(u"TicketID: %d not found in ArchiveID: %d.", ticketId, chosen));
    return 1;
  }

  if (!RowExists(query, ticket.TicketBoxID.value, u"SELECT TicketBoxID FROM TicketBoxes WHERE TicketBoxID=?")) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(plat::FormatWide(u"The TicketBox that TicketID: %d was previously in no longer exists, the "
                                     u"Ticket will be restored to the Unassigned TicketBox.",
                                     ticketId));
    ticket.TicketBoxID.value = kUnassignedTicketBox;
  }
  if (ticket.OwnerID.value > 0 &&
      !RowExists(query, ticket.OwnerID.value,
                 u"SELECT AgentID FROM Agents WHERE AgentID=? AND IsDeleted=0 AND IsEnabled=1")) {
    PL::ConsoleBlankLine();
    PL::ConsoleLine(plat::FormatWide(u"The Owner that TicketID: %d was previously assigned to longer exists, the "
                                     u"Ticket Owner will be set to NONE.",
                                     ticketId));
    ticket.OwnerID.value = 0;
  }

  PL::ConsoleBlankLine();
  PL::ConsoleLine(plat::FormatWide(u"Restoring TicketID: %d from ArchiveID: %d.", ticketId, chosen));
  try {
    WriteTicket(query, ticket, exists);
  } catch (...) {
    PL::Announce(u"Failed to restore Ticket from Archive");
    PL::CloseLogRun();
    return 2;
  }
  PL::Announce(plat::FormatWide(u"Successfully restored TicketID: %d.", ticketId));

  AddRestoreHistory(query, ticket);

  PL::Announce(plat::FormatWide(u"Restoring Ticket Objects for TicketID: %d.", ticketId));
  if (RestoreTicketObjects(query, chosen, ticketId) != ArchiveStatus::Ok) {
    PL::Announce(u"Failed to restore Ticket Objects from Archive");
    PL::CloseLogRun();
    return 2;
  }
  PL::Announce(u"Successfully restored Ticket Objects from Archive.");
  PL::CloseLogRun();
  return 0;
}

}  // namespace archive
