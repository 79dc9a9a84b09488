// The ticket restore (-r) as an administrator runs it: the built quillet on
// the stand-in with archives made by the test writer, answering its questions
// on standard input, with what it prints, logs, writes into the database and
// puts into the attachment folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/TableRecords.h"
#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Installation.h"
#include "tests/support/RestoreSchema.h"

using namespace archive;
using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void SetTime(TimestampColumn& column, int year, int month, int day, int hour = 0, int minute = 0) {
  column.value = SampleTime(year, month, day, hour, minute);
  column.indicator = TimestampColumn::kPresent;
}

// A time with a fraction of a second, in billionths.
void SetTime(TimestampColumn& column, int year, int month, int day, int hour, int minute, int second,
             SQLUINTEGER fraction) {
  column.value = SampleTime(year, month, day, hour, minute, second);
  column.value.fraction = fraction;
  column.indicator = TimestampColumn::kPresent;
}

TicketRecord Ticket(std::int32_t id, std::u16string_view subject, std::int32_t box = 4, std::int32_t owner = 6) {
  TicketRecord t;
  t.TicketID = id;
  t.TicketStateID.value = 2;
  t.TicketBoxID.value = box;
  t.OwnerID.value = owner;
  t.Subject.Set(subject);
  t.Contacts.Set(u"Ann Example");
  t.PriorityID.value = 3;
  SetTime(t.DateCreated, 2009, 5, 1, 9, 30);
  SetTime(t.OpenTimestamp, 2009, 5, 1, 9, 30);
  t.OpenMins.value = 95;
  t.TicketCategoryID.value = 7;
  return t;
}

TicketHistoryRecord History(std::int32_t id, std::int32_t ticket, int action, int id1 = 0, int id2 = 0) {
  TicketHistoryRecord h;
  h.TicketHistoryID = id;
  h.TicketID.value = ticket;
  SetTime(h.DateTime, 2009, 5, 2, 10, id % 60);
  h.AgentID.value = 6;
  h.TicketActionID.value = action;
  h.ID1.value = id1;
  h.ID2.value = id2;
  return h;
}

AttachmentRecord Attachment(std::int32_t id, std::u16string_view location, std::u16string_view name, bool inbound,
                            std::size_t size, bool note = false) {
  AttachmentRecord a;
  a.AttachmentID = id;
  a.AttachmentLocation.Set(location);
  a.FileSize.value = static_cast<std::int32_t>(size);
  a.MediaType.Set(u"application");
  a.MediaSubType.Set(u"octet-stream");
  a.ContentDisposition.Set(note ? u"noteattach" : u"attachment");
  a.FileName.Set(name);
  a.IsInbound.value = inbound ? 1 : 0;
  return a;
}

// One product installation with the restore's tables, two ticket boxes (1,
// the Unassigned box, and 4), an enabled agent 6 and a disabled agent 9, the
// three attachment folders, and the archives the test adds.
class Site {
 public:
  // 0: the stand-in's default compatibility level (160).
  explicit Site(int compatibilityLevel = 0) {
    if (compatibilityLevel != 0) install_.scenario().CompatibilityLevel(compatibilityLevel);
    in_ = install_.Path("attach-in");
    out_ = install_.Path("attach-out");
    notes_ = install_.Path("attach-notes");
    install_.registry()
        .SetString("dbVersion", "6.5.0.1")
        .SetString("DBLogin", install_.ConnectionString())
        .SetString("DBType", "MSSQL")
        .SetString("ArchivePath", "\\\\archive-server\\tessaly")
        .SetString("NoteAttachFolder", notes_)
        .SetString("InboundAttachFolder", in_, "MsgComponent")
        .SetString("OutboundAttachFolder", out_, "MsgComponent");
    for (const auto& statement : RestoreSchema()) install_.scenario().Setup(statement);
    Setup(InsertWithKey("TicketBoxes", "TicketBoxID,Name", "1,'Unassigned'"));
    Setup(InsertWithKey("TicketBoxes", "TicketBoxID,Name", "4,'Support'"));
    Setup(InsertWithKey("Agents", "AgentID,Name,IsDeleted,IsEnabled", "6,'Ann',0,1"));
    Setup(InsertWithKey("Agents", "AgentID,Name,IsDeleted,IsEnabled", "9,'Dan',0,0"));
  }

  Installation& install() { return install_; }
  const std::string& in() const { return in_; }
  const std::string& out() const { return out_; }
  const std::string& notes() const { return notes_; }

  void Setup(const std::string& tsql) { install_.scenario().Setup(tsql); }
  // Archive `id` written from the writer and listed in Archives.
  void AddArchive(std::int32_t id, const ArchiveWriter& writer) {
    const std::string path = install_.Path("archive-" + std::to_string(id) + ".arc");
    writer.WriteTo(path);
    ListArchive(id, path);
  }
  // A row of Archives whatever is at the path.
  void ListArchive(std::int32_t id, const std::string& path) {
    Setup(InsertWithKey("Archives", "ArchiveID,DateCreated,ArcFilePath,InMsgRecords,InAttRecords,OutMsgRecords,"
                                    "OutAttRecords",
                        std::to_string(id) + ",'2010-03-04 05:06:07','" + path + "',0,0,0,0"));
  }

  RunResult Restore(std::int32_t ticket, const std::string& answers = "") {
    return install_.Run({"-r"}, std::to_string(ticket) + "\n" + answers);
  }
  std::string Value(const std::string& sql) const { return install_.data()->Value(sql); }
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& row : install_.data()->Query(sql)) values.push_back(row[0] ? *row[0] : "NULL");
    return values;
  }
  // The data statements the restore sent on the shared connection.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const auto& text : install_.transcript().Texts(1)) {
      if (text.rfind("INSERT", 0) == 0 || text.rfind("UPDATE", 0) == 0 || text.rfind("SET IDENTITY_INSERT", 0) == 0)
        writes.push_back(text);
    }
    return writes;
  }

 private:
  Installation install_;
  std::string in_, out_, notes_;
};

ArchiveWriter WithTicket(const TicketRecord& ticket) {
  ArchiveWriter w;
  w.Add(ticket);
  w.Add(History(9000 + ticket.TicketID % 100, ticket.TicketID, 3));
  return w;
}

}  // namespace

// ----- the driver -----

TEST(TicketRestore, InOneArchiveRestoresWithoutAQuestion) {
  Site site;
  site.AddArchive(3, WithTicket(Ticket(1234, u"Printer on floor three")));
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console,
                  "\nGetting Archive Path from the Tessaly Registry\n"
                  "\nFound Archive Path: \\\\archive-server\\tessaly\n"
                  "TicketID: 1234 found in ArchiveID: 3 Created on: "))
      << r.console;
  EXPECT_FALSE(Has(r.console, "enter the ArchiveID"));
  EXPECT_TRUE(Has(r.console,
                  "\nRestoring TicketID: 1234 from ArchiveID: 3.\n"
                  "\nSuccessfully restored TicketID: 1234.\n"
                  "\nRestoring Ticket Objects for TicketID: 1234.\n"
                  "\nSuccessfully restored Ticket Objects from Archive.\n"))
      << r.console;
  EXPECT_TRUE(Has(r.log, "TicketID: 1234 found in ArchiveID: 3 Created on: "));
  EXPECT_TRUE(Has(r.log, "Successfully restored Ticket Objects from Archive."));
  EXPECT_FALSE(Has(r.log, "Restoring TicketID: 1234 from ArchiveID: 3."));  // console only

  EXPECT_EQ(site.Value("select Subject || '|' || TicketBoxID || '|' || OwnerID || '|' || TicketCategoryID from "
                       "Tickets where TicketID = 1234"),
            "Printer on floor three|4|6|7");
  // The archived history entry, and the restore's own: action 13, agent 0, now.
  EXPECT_EQ(site.Column("select TicketActionID || ',' || AgentID || ',' || TicketBoxID || ',' || OwnerID from "
                        "TicketHistory order by TicketActionID"),
            (std::vector<std::string>{"3,6,0,0", "13,0,4,6"}));
  const std::string stamp = site.Value("select DateTime from TicketHistory where TicketActionID = 13");
  EXPECT_EQ(stamp.substr(0, 2), "20");
}

TEST(TicketRestore, InTwoArchivesTheOperatorChooses) {
  auto prepare = [](Site& site) {
    site.AddArchive(3, WithTicket(Ticket(1234, u"from archive three")));
    site.AddArchive(5, WithTicket(Ticket(77, u"another ticket")));
    site.AddArchive(7, WithTicket(Ticket(1234, u"from archive seven")));
  };
  {
    Site site;
    prepare(site);
    const RunResult r = site.Restore(1234, "0\nthree\n3\n");
    EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
    const std::size_t seven = r.console.find("TicketID: 1234 found in ArchiveID: 7 Created on: ");
    const std::size_t five = r.console.find("Get TicketID: 1234 from ArchiveID: 5 Created on: ");
    const std::size_t three = r.console.find("TicketID: 1234 found in ArchiveID: 3 Created on: ");
    ASSERT_NE(seven, std::string::npos) << r.console;
    ASSERT_NE(five, std::string::npos) << r.console;
    ASSERT_NE(three, std::string::npos) << r.console;
    EXPECT_LT(seven, five);
    EXPECT_LT(five, three);
    EXPECT_TRUE(Has(r.console.substr(five), " returned: 6.\n"));
    // 0 and a word are asked again; 3 is taken.
    EXPECT_EQ(Count(r.console, "\nTicketID: 1234 found in multiple Archives, enter the ArchiveID you would like to "
                               "restore from:"),
              3u);
    EXPECT_TRUE(Has(r.console, "Restoring TicketID: 1234 from ArchiveID: 3."));
    EXPECT_EQ(site.Value("select Subject from Tickets where TicketID = 1234"), "from archive three");
  }
  {
    Site site;
    prepare(site);
    const RunResult r = site.Restore(1234, "5\n");
    EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
    EXPECT_TRUE(Has(r.console, "\nTicketID: 1234 not found in ArchiveID: 5.\n")) << r.console;
    EXPECT_EQ(site.Value("select count(*) from Tickets"), "0");
    EXPECT_EQ(site.Value("select count(*) from TicketHistory"), "0");
  }
  {
    Site site;  // the input ends where the ArchiveID is asked for
    prepare(site);
    const RunResult r = site.Restore(1234, "0\n");
    EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
    EXPECT_TRUE(Has(r.console, "No ArchiveID was entered; nothing was restored."));
    EXPECT_EQ(site.Value("select count(*) from Tickets"), "0");
    EXPECT_TRUE(site.Writes().empty());
  }
}

TEST(TicketRestore, InNoArchiveEveryArchiveIsReportedAndNothingWritten) {
  Site site;
  site.AddArchive(7, WithTicket(Ticket(55, u"someone else")));
  site.ListArchive(3, site.install().Path("moved-away.arc"));
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  const std::size_t seven = r.console.find("Get TicketID: 1234 from ArchiveID: 7 Created on: ");
  const std::size_t three = r.console.find("Get TicketID: 1234 from ArchiveID: 3 Created on: ");
  ASSERT_NE(seven, std::string::npos) << r.console;
  ASSERT_NE(three, std::string::npos) << r.console;
  EXPECT_TRUE(Has(r.console.substr(seven, three - seven), " returned: 6.\n"));
  EXPECT_TRUE(Has(r.console.substr(three), " returned: 8.\n\nTicketID: 1234 not found in an Archive file.\n"));
  EXPECT_TRUE(Has(r.log, " returned: 8.\nTicketID: 1234 not found in an Archive file.\n"));
  EXPECT_TRUE(site.Writes().empty());
}

TEST(TicketRestore, LiveTicketIsOverwrittenOnlyWithConsent) {
  auto prepare = [](Site& site) {
    site.AddArchive(3, WithTicket(Ticket(1234, u"archived subject")));
    site.Setup(InsertWithKey("Tickets",
                             "TicketID,TicketStateID,TicketBoxID,OwnerID,Subject,PriorityID,DateCreated,LockedTime,"
                             "UseTickler,TicklerDateToReopen,FolderID,TicketCategoryID",
                             "1234,1,4,6,'live subject',1,'2011-01-01 08:00:00','2011-01-02 08:00:00',1,"
                             "'2011-02-01 08:00:00',12,3"));
  };
  const std::string question =
      "\nTicketID: 1234 exists in the Tessaly database, would you still like to restore it from Archive (y/n)? ";
  struct Case {
    const char* answers;
    std::size_t asked;
  };
  for (const Case& c : {Case{"x\nn\n", 2}, Case{"", 1}, Case{"\nY\nno\n", 3}}) {
    SCOPED_TRACE(c.answers);
    Site site;
    prepare(site);
    const RunResult r = site.Restore(1234, c.answers);
    EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
    EXPECT_EQ(Count(r.console, question), c.asked) << r.console;
    EXPECT_EQ(Count(r.log, question.substr(1) + "\n"), c.asked);
    EXPECT_EQ(site.Value("select Subject from Tickets where TicketID = 1234"), "live subject");
    EXPECT_TRUE(site.Writes().empty());
  }
  Site site;
  prepare(site);
  const RunResult r = site.Restore(1234, "yes\n");
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ(Count(r.console, question), 1u);
  // The updated columns take the archived values; the others keep the live
  // ones (a datetime keeps its milliseconds).
  EXPECT_EQ(site.Value("select Subject || '|' || TicketStateID || '|' || PriorityID || '|' || TicketCategoryID || "
                       "'|' || DateCreated || '|' || LockedTime || '|' || UseTickler || '|' || "
                       "TicklerDateToReopen || '|' || FolderID from Tickets where TicketID = 1234"),
            "archived subject|2|3|7|2011-01-01 08:00:00.000|2011-01-02 08:00:00.000|1|2011-02-01 08:00:00.000|12");
  EXPECT_EQ(site.Value("select count(*) from Tickets"), "1");
}

TEST(TicketRestore, LiveTicketDeletedWhileTheOperatorAnsweredIsInserted) {
  Site site;
  ArchiveWriter w = WithTicket(Ticket(1234, u"archived subject"));
  TicketNoteRecord note;
  note.TicketNoteID = 55;
  note.TicketID.value = 1234;
  note.AgentID.value = 6;
  note.Note.Set(u"called back");
  SetTime(note.DateCreated, 2009, 5, 3);
  w.Add(note);
  site.AddArchive(3, w);
  // The ticket is there when it is looked for, and gone by the time it is
  // read and written: another agent deleted it meanwhile.
  site.install().scenario().Rule(
      "match = exact \"SELECT TicketID FROM Tickets WHERE TicketID=?\"\nanswer = rows\ncolumns = TicketID int\n"
      "row = 1234");
  const RunResult r = site.Restore(1234, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "Successfully restored TicketID: 1234."));
  EXPECT_EQ(site.Value("select Subject from Tickets where TicketID = 1234"), "archived subject");
  EXPECT_EQ(site.Value("select TicketID from TicketNotes where TicketNoteID = 55"), "1234");
  EXPECT_TRUE(site.install().transcript().ContainsInOrder(
      1, {"UPDATE Tickets SET TicketStateID=?,TicketBoxID=?,OwnerID=?,Subject=?,Contacts=?,PriorityID=?,"
          "OpenTimestamp=?,OpenMins=?,AutoReplied=?,AgeAlerted=?,IsDeleted=?,DeletedTime=?,DeletedBy=?,LockedBy=?,"
          "TicketCategoryID=? WHERE TicketID=?",
          "SET IDENTITY_INSERT Tickets ON"}));
}

TEST(TicketRestore, GoneTicketBoxAndOwnerAreRepairedOnTheConsoleOnly) {
  struct Case {
    std::int32_t box, owner, storedBox, storedOwner;
    bool boxMessage, ownerMessage;
  };
  for (const Case& c : {Case{42, 9, 1, 0, true, true}, Case{4, 0, 4, 0, false, false},
                        Case{4, 77, 4, 0, false, true}}) {
    SCOPED_TRACE(c.box * 1000 + c.owner);
    Site site;
    site.AddArchive(3, WithTicket(Ticket(1234, u"s", c.box, c.owner)));
    const RunResult r = site.Restore(1234);
    EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
    const std::string box =
        "\nThe TicketBox that TicketID: 1234 was previously in no longer exists, the Ticket will be restored to the "
        "Unassigned TicketBox.\n";
    const std::string owner =
        "\nThe Owner that TicketID: 1234 was previously assigned to longer exists, the Ticket Owner will be set to "
        "NONE.\n";
    EXPECT_EQ(Has(r.console, box), c.boxMessage) << r.console;
    EXPECT_EQ(Has(r.console, owner), c.ownerMessage) << r.console;
    EXPECT_FALSE(Has(r.log, "no longer exists"));
    EXPECT_FALSE(Has(r.log, "longer exists"));
    EXPECT_EQ(site.Value("select TicketBoxID || ',' || OwnerID from Tickets where TicketID = 1234"),
              std::to_string(c.storedBox) + "," + std::to_string(c.storedOwner));
    EXPECT_EQ(site.Value("select TicketBoxID || ',' || OwnerID from TicketHistory where TicketActionID = 13"),
              std::to_string(c.storedBox) + "," + std::to_string(c.storedOwner));
    // An owner of 0 is not looked up at all.
    EXPECT_EQ(Has(ReadFile(site.install().transcript_path()), "FROM Agents WHERE AgentID=?"), c.owner != 0);
  }
}

TEST(TicketRestore, MissingArchivePathEndsWithTwo) {
  Site site;
  site.install().registry().Remove("ArchivePath");
  site.AddArchive(3, WithTicket(Ticket(1234, u"s")));
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 2) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "\nFailed to access registry value ArchivePath\n"));
  EXPECT_TRUE(site.Writes().empty());
}

// ----- the objects -----

namespace {

ContactRecord Contact(std::int32_t id, std::u16string_view name, std::u16string_view company) {
  ContactRecord c;
  c.ContactID = id;
  c.Name.Set(name);
  c.CompanyName.Set(company);
  SetTime(c.DateCreated, 2008, 4, static_cast<int>(id % 28) + 1);
  c.OwnerID.value = 6;
  return c;
}

TicketContactRecord TicketContact(std::int32_t id, std::int32_t ticket, std::int32_t contact) {
  TicketContactRecord l;
  l.TicketContactID = id;
  l.TicketID.value = ticket;
  l.ContactID.value = contact;
  return l;
}

OutboundMessageRecord Outbound(std::int32_t id, std::int32_t ticket) {
  OutboundMessageRecord m;
  m.OutboundMessageID = id;
  m.TicketID.value = ticket;
  m.EmailFrom.Set(u"support@example.com");
  m.Subject.Set(u"Re: printer");
  SetTime(m.EmailDateTime, 2009, 5, 2, 11);
  m.Body.Set(u"We replaced the toner.");
  m.AgentID.value = 6;
  return m;
}

InboundMessageRecord Inbound(std::int32_t id, std::int32_t ticket, std::int32_t contact) {
  InboundMessageRecord m;
  m.InboundMessageID = id;
  m.TicketID.value = ticket;
  m.EmailFrom.Set(u"ann@example.com");
  m.Subject.Set(u"printer");
  SetTime(m.EmailDateTime, 2009, 5, 1, 9);
  SetTime(m.DateReceived, 2009, 5, 1, 9, 1);
  m.Body.Set(u"The printer is broken.");
  m.ContactID.value = contact;
  return m;
}

TicketNoteRecord Note(std::int32_t id, std::int32_t ticket) {
  TicketNoteRecord n;
  n.TicketNoteID = id;
  n.TicketID.value = ticket;
  n.AgentID.value = 6;
  n.Note.Set(u"Called Ann back.");
  SetTime(n.DateCreated, 2009, 5, 3, 14);
  return n;
}

OutboundMessageAttachmentRecord OutboundAttachment(std::int32_t id, std::int32_t message, std::int32_t attachment) {
  OutboundMessageAttachmentRecord l;
  l.OutboundMessageAttachmentID = id;
  l.OutboundMessageID.value = message;
  l.AttachmentID.value = attachment;
  return l;
}

InboundMessageAttachmentRecord InboundAttachment(std::int32_t id, std::int32_t message, std::int32_t attachment) {
  InboundMessageAttachmentRecord l;
  l.InboundMessageAttachmentID = id;
  l.InboundMessageID.value = message;
  l.AttachmentID.value = attachment;
  return l;
}

NoteAttachmentRecord NoteAttachment(std::int32_t id, std::int32_t note, std::int32_t attachment, int type) {
  NoteAttachmentRecord l;
  l.NoteAttachmentID = id;
  l.NoteID.value = note;
  l.AttachmentID.value = attachment;
  l.NoteTypeID.value = type;
  return l;
}

// Ticket 1234 with everything a ticket carries, and a few records of ticket
// 999 in the same sections. Contact 77 is in the database already as contact
// 812 (same name and creation time); 79 receives the reply without being a
// contact of the ticket, 77 receives it too.
ArchiveWriter WholeTicket() {
  ArchiveWriter w;
  w.Add(Ticket(1234, u"Printer on floor three"));
  w.Add(Ticket(999, u"another ticket"));
  w.Add(Contact(77, u"Ann Example", u"Archived Ltd"));
  w.Add(Contact(78, u"Bob Example", u"Example Ltd"));
  w.Add(Contact(79, u"Carl Example", u"Example Ltd"));
  w.Add(Contact(66, u"Zed Other", u"Other Ltd"));
  PersonalDataRecord mail;
  mail.PersonalDataID = 700;
  mail.ContactID.value = 77;
  mail.PersonalDataTypeID.value = 1;
  mail.DataValue.Set(u"ann@example.com");
  w.Add(mail);
  w.Add(TicketContact(501, 1234, 77));
  w.Add(TicketContact(502, 999, 66));
  w.Add(TicketContact(503, 1234, 78));

  w.Add(Outbound(3000, 1234));
  w.Add(Outbound(3001, 999));
  w.AddAttachment(Attachment(61, u"2009\\05\\reply.pdf", u"reply.pdf", false, 9), "%PDF-1.4\n");
  w.Add(OutboundAttachment(801, 3000, 61));
  for (auto [id, contact] : {std::pair{802, 77}, std::pair{803, 79}}) {
    OutboundMessageContactRecord to;
    to.OutboundMessageContactID = id;
    to.ContactID.value = contact;
    to.OutboundMessageID.value = 3000;
    w.Add(to);
  }

  w.Add(Inbound(4000, 1234, 77));
  w.AddAttachment(Attachment(62, u"2009\\05\\scan.png", u"scan.png", true, 4), std::string("\x89PNG", 4));
  w.Add(InboundAttachment(901, 4000, 62));

  w.Add(Note(55, 1234));
  w.AddAttachment(Attachment(63, u"minutes.txt", u"minutes.txt", false, 7, true), "minutes");
  w.Add(NoteAttachment(950, 55, 63, 1));

  w.Add(History(6001, 1234, 5, 1, 4000));
  w.Add(History(6002, 1234, 3));
  w.Add(History(6003, 999, 3));
  return w;
}

}  // namespace

TEST(TicketRestore, WholeTicketComesBackInOrderWithKeysTranslated) {
  Site site;
  site.AddArchive(3, WholeTicket());
  site.Setup(InsertWithKey("Contacts", "ContactID,Name,CompanyName,DateCreated,OwnerID",
                           "812,'Ann Example','Live Ltd','2008-04-22 00:00:00.000',6"));
  const RunResult r = site.Restore(1234);
  ASSERT_EQ(r.exit_code, 0) << r.console << r.errors;

  // Contact 77 is adopted as 812; everything naming it names 812.
  EXPECT_EQ(site.Column("select ContactID from Contacts order by ContactID"),
            (std::vector<std::string>{"78", "79", "812"}));
  EXPECT_EQ(site.Value("select ContactID from PersonalData where PersonalDataID = 700"), "812");
  EXPECT_EQ(site.Column("select ContactID from TicketContacts where TicketID = 1234 order by ContactID"),
            (std::vector<std::string>{"78", "812"}));
  EXPECT_EQ(site.Column("select ContactID from OutboundMessageContacts where OutboundMessageID = 3000 "
                        "order by ContactID"),
            (std::vector<std::string>{"79", "812"}));
  EXPECT_EQ(site.Value("select ContactID from InboundMessages where InboundMessageID = 4000"), "812");
  // Found before the first attachment: left as it was; found again as a
  // recipient after it: overwritten with the archived values.
  EXPECT_EQ(site.Value("select CompanyName from Contacts where ContactID = 812"), "Archived Ltd");

  EXPECT_EQ(site.Column("select OutboundMessageID from OutboundMessages"), (std::vector<std::string>{"3000"}));
  EXPECT_EQ(site.Value("select AttachmentID from OutboundMessageAttachments where OutboundMessageID = 3000"), "61");
  EXPECT_EQ(site.Value("select AttachmentID from InboundMessageAttachments where InboundMessageID = 4000"), "62");
  EXPECT_EQ(site.Value("select AttachmentID || ',' || NoteTypeID from NoteAttachments where NoteID = 55"), "63,1");
  EXPECT_EQ(site.Column("select AttachmentLocation from Attachments order by AttachmentID"),
            (std::vector<std::string>{"2009\\05\\reply.pdf", "2009\\05\\scan.png", "minutes.txt"}));
  EXPECT_EQ(ReadFile(site.out() + "/2009/05/reply.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(ReadFile(site.in() + "/2009/05/scan.png"), std::string("\x89PNG", 4));
  EXPECT_EQ(ReadFile(site.notes() + "/minutes.txt"), "minutes");
  EXPECT_EQ(site.Column("select TicketHistoryID || ':' || TicketActionID || ':' || ID2 from TicketHistory "
                        "where TicketActionID <> 13 order by TicketHistoryID"),
            (std::vector<std::string>{"6001:5:4000", "6002:3:0"}));
  EXPECT_EQ(site.Value("select count(*) from TicketNotes"), "1");

  // The writes in the order that lets each reference be translated: the
  // ticket's own history entry, contact 77's personal data (77 itself is
  // adopted), contact 78, the links, the reply, its attachment row and link,
  // the recipients (77 and its data now overwritten, 79 new), the inbound
  // message and its attachment, the note and its attachment, the history.
  std::vector<std::string> order;
  for (const std::string& text : site.Writes()) {
    for (const char* table : {"Contacts ", "PersonalData ", "TicketContacts ", "OutboundMessages ", "Attachments ",
                              "OutboundMessageAttachments ", "OutboundMessageContacts ", "InboundMessages ",
                              "InboundMessageAttachments ", "TicketNotes ", "NoteAttachments ", "TicketHistory "}) {
      const bool names = text.find(std::string("INSERT INTO ") + table) != std::string::npos ||
                         text.rfind(std::string("UPDATE ") + table, 0) == 0;
      if (names && (order.empty() || order.back() != table)) order.push_back(table);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "TicketHistory ", "PersonalData ", "Contacts ", "TicketContacts ", "OutboundMessages ",
                       "Attachments ", "OutboundMessageAttachments ", "Contacts ", "PersonalData ", "Contacts ",
                       "OutboundMessageContacts ", "InboundMessages ", "Attachments ",
                       "InboundMessageAttachments ", "TicketNotes ", "Attachments ", "NoteAttachments ",
                       "TicketHistory "}));
}

namespace {

// Ticket 1234 whose records carry the times the product read from datetime
// columns: milliseconds that are 1/300 second ticks (.003, .537, .997), as
// Microsoft's driver gives them, and finer fractions, as another driver gives
// the same ticks (.5366667, .9966667). Contact 77 and inbound message 4000 are
// in the database already, as 812 and 901, with the stored times.
ArchiveWriter TicketWithFractions() {
  ArchiveWriter w;
  TicketRecord ticket = Ticket(1234, u"Printer on floor three");
  SetTime(ticket.DateCreated, 2009, 5, 1, 9, 30, 15, 537000000);
  w.Add(ticket);
  ContactRecord ann = Contact(77, u"Ann Example", u"Archived Ltd");
  SetTime(ann.DateCreated, 2008, 4, 22, 10, 11, 12, 536666667);
  w.Add(ann);
  ContactRecord bob = Contact(78, u"Bob Example", u"Example Ltd");
  SetTime(bob.DateCreated, 2008, 4, 23, 10, 11, 12, 3000000);
  w.Add(bob);
  w.Add(TicketContact(501, 1234, 77));
  w.Add(TicketContact(503, 1234, 78));

  OutboundMessageRecord reply = Outbound(3000, 1234);
  SetTime(reply.EmailDateTime, 2009, 5, 2, 11, 0, 1, 3333333);
  w.Add(reply);
  w.AddAttachment(Attachment(61, u"2009\\05\\reply.pdf", u"reply.pdf", false, 9), "%PDF-1.4\n");
  w.Add(OutboundAttachment(801, 3000, 61));

  InboundMessageRecord asked = Inbound(4000, 1234, 77);
  SetTime(asked.DateReceived, 2009, 5, 1, 9, 1, 2, 996666667);
  w.Add(asked);
  w.AddAttachment(Attachment(62, u"2009\\05\\scan.png", u"scan.png", true, 4), std::string("\x89PNG", 4));
  w.Add(InboundAttachment(901, 4000, 62));

  TicketNoteRecord note = Note(55, 1234);
  SetTime(note.DateCreated, 2009, 5, 3, 14, 0, 0, 997000000);
  w.Add(note);
  w.AddAttachment(Attachment(63, u"minutes.txt", u"minutes.txt", false, 7, true), "minutes");
  w.Add(NoteAttachment(950, 55, 63, 1));

  TicketHistoryRecord added = History(6001, 1234, 5, 1, 4000);
  SetTime(added.DateTime, 2009, 5, 2, 10, 1, 2, 537123456);
  w.Add(added);
  TicketHistoryRecord other = History(6002, 1234, 3);
  SetTime(other.DateTime, 2009, 5, 2, 10, 2, 3, 3000000);
  w.Add(other);
  return w;
}

}  // namespace

// The times survive Microsoft's driver (a fraction finer than the decimal
// digits bound is refused) and SQL Server 2016 and later (a datetime column
// compares with a datetime2 parameter exactly): the adopted contact and
// message are found by their natural keys on every compatibility level, and
// every row keeps its time as a datetime does.
TEST(TicketRestore, TimesWithMillisecondsRestoreAndAdoptOnEveryCompatibilityLevel) {
  for (int level : {160, 100}) {
    SCOPED_TRACE(level);
    Site site(level);
    site.AddArchive(3, TicketWithFractions());
    site.Setup(InsertWithKey("Contacts", "ContactID,Name,CompanyName,DateCreated,OwnerID",
                             "812,'Ann Example','Live Ltd','2008-04-22 10:11:12.537',6"));
    site.Setup(InsertWithKey("InboundMessages", "InboundMessageID,TicketID,Subject,DateReceived,ContactID",
                             "901,1234,'printer','2009-05-01 09:01:02.997',812"));
    const RunResult r = site.Restore(1234);
    ASSERT_EQ(r.exit_code, 0) << r.console << r.errors;
    EXPECT_TRUE(Has(r.console, "\nSuccessfully restored Ticket Objects from Archive.\n")) << r.console;

    // Adopted, not inserted again.
    EXPECT_EQ(site.Column("select ContactID || ' ' || DateCreated from Contacts order by ContactID"),
              (std::vector<std::string>{"78 2008-04-23 10:11:12.003", "812 2008-04-22 10:11:12.537"}));
    EXPECT_EQ(site.Column("select InboundMessageID || ' ' || DateReceived || ' ' || ContactID from InboundMessages"),
              (std::vector<std::string>{"901 2009-05-01 09:01:02.997 812"}));
    EXPECT_EQ(site.Column("select ContactID from TicketContacts order by ContactID"),
              (std::vector<std::string>{"78", "812"}));
    EXPECT_EQ(site.Value("select AttachmentID from InboundMessageAttachments where InboundMessageID = 901"), "62");
    // Inserted with the time as a datetime keeps it.
    EXPECT_EQ(site.Value("select DateCreated from Tickets where TicketID = 1234"), "2009-05-01 09:30:15.537");
    EXPECT_EQ(site.Value("select EmailDateTime from OutboundMessages where OutboundMessageID = 3000"),
              "2009-05-02 11:00:01.003");
    EXPECT_EQ(site.Value("select AttachmentID from OutboundMessageAttachments where OutboundMessageID = 3000"), "61");
    EXPECT_EQ(site.Value("select DateCreated from TicketNotes where TicketNoteID = 55"), "2009-05-03 14:00:00.997");
    EXPECT_EQ(site.Value("select AttachmentID from NoteAttachments where NoteID = 55"), "63");
    EXPECT_EQ(site.Column("select TicketHistoryID || ' ' || DateTime || ' ' || ID2 from TicketHistory "
                          "where TicketActionID <> 13 order by TicketHistoryID"),
              (std::vector<std::string>{"6001 2009-05-02 10:01:02.537 901", "6002 2009-05-02 10:02:03.003 0"}));
    // Every time travelled with three decimal digits, cut to whole milliseconds.
    EXPECT_TRUE(site.install().transcript().Events("refused", 1).empty());
    for (const auto& call : site.install().transcript().Execs(1)) {
      for (const auto& p : call.params) {
        if (p.Field("sql-type") != "93") continue;
        EXPECT_EQ(p.Field("size") + "/" + p.Field("digits"), "23/3") << call.text;
        const std::string value = p.Field("value");
        if (value != "NULL") {
          EXPECT_EQ(value.substr(23), "0000") << call.text << " " << value;
        }
      }
    }
  }
}

namespace {

// Ticket 1234 with one outbound message and its attachment.
ArchiveWriter TicketWithAttachment() {
  ArchiveWriter w;
  w.Add(Ticket(1234, u"Printer"));
  w.Add(Outbound(3000, 1234));
  w.AddAttachment(Attachment(61, u"2009\\05\\reply.pdf", u"reply.pdf", false, 8), "contents");
  w.Add(OutboundAttachment(801, 3000, 61));
  w.Add(History(6001, 1234, 3));
  return w;
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(TicketRestore, DeadlockedAttachmentInsertIsRetriedWithTheFileAlreadyWritten) {
  Site site;
  site.AddArchive(3, TicketWithAttachment());
  site.install().scenario().Rule(
      "match = prefix \"INSERT INTO Attachments \"\ncall = 1\n"
      "answer = error 40001 1205 \"Transaction (Process ID 53) was deadlocked on lock resources with another "
      "process and has been chosen as the deadlock victim. Rerun the transaction.\"");
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ(site.Column("select AttachmentID || ':' || AttachmentLocation from Attachments"),
            (std::vector<std::string>{"61:2009\\05\\reply.pdf"}));
  EXPECT_EQ(FilesUnder(site.out()), (std::vector<std::string>{"2009/05/reply.pdf"}));
  EXPECT_EQ(site.Value("select AttachmentID from OutboundMessageAttachments where OutboundMessageID = 3000"), "61");
}

TEST(TicketRestore, AttachmentKeyTakenByAnotherRowKeepsItsFileAndLeavesTheLinkOnTheArchivedKey) {
  Site site;
  site.AddArchive(3, TicketWithAttachment());
  site.Setup(InsertWithKey("Attachments", "AttachmentID,AttachmentLocation,FileSize", "61,'other.txt',5"));
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  // Both inserts fail on the key; the file of the first attempt is the only one.
  EXPECT_EQ(site.Column("select AttachmentLocation from Attachments"), (std::vector<std::string>{"other.txt"}));
  EXPECT_EQ(FilesUnder(site.out()), (std::vector<std::string>{"2009/05/reply.pdf"}));
  std::size_t inserts = 0;
  for (const auto& call : site.install().transcript().Execs(1)) {
    if (Has(call.text, "INSERT INTO Attachments ")) {
      ++inserts;
      EXPECT_TRUE(call.Failed());
    }
  }
  EXPECT_EQ(inserts, 2u);
}

TEST(TicketRestore, UnreadableEntriesInTheMiddleAreSkippedWithoutTouchingTheOthers) {
  Site site;
  ArchiveWriter w;
  w.Add(Ticket(1234, u"Printer"));
  w.Add(TicketContact(501, 1234, 77));
  w.Add(TicketContact(502, 1234, 78));
  w.Add(Contact(77, u"Ann Example", u"Example Ltd"));
  w.AddBlock(kContacts, 78, "not a zlib stream");
  w.Add(History(6001, 1234, 3));
  w.AddBlock(kTicketHistory, 6002, "not a zlib stream");
  w.AddBlock(kTicketHistory, 6003, "");
  w.Add(History(6004, 1234, 3));
  site.AddArchive(3, w);
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ(site.Column("select ContactID from Contacts"), (std::vector<std::string>{"77"}));
  EXPECT_EQ(site.Column("select ContactID from TicketContacts order by ContactID"),
            (std::vector<std::string>{"77", "78"}));
  // Nothing is restored from the block of the entry before.
  EXPECT_EQ(site.Column("select TicketHistoryID from TicketHistory where TicketActionID = 3 order by 1"),
            (std::vector<std::string>{"6001", "6004"}));
}

TEST(TicketRestore, CorruptLastBlockOfASectionGivesItsStatus) {
  Site site;
  ArchiveWriter w = TicketWithAttachment();
  w.AddBlock(kOutboundMessages, 3001, "not a zlib stream");
  w.AddBlock(kTicketHistory, 6002, "not a zlib stream");
  site.AddArchive(3, w);
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 2) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "\nRestoring Ticket Objects for TicketID: 1234.\n"
                             "\nFailed to restore Ticket Objects from Archive\n"))
      << r.console;
  // The message is back; the scan's status skips its attachments.
  EXPECT_EQ(site.Column("select OutboundMessageID from OutboundMessages"), (std::vector<std::string>{"3000"}));
  EXPECT_EQ(site.Value("select count(*) from Attachments"), "0");
  EXPECT_EQ(site.Value("select count(*) from OutboundMessageAttachments"), "0");
  EXPECT_TRUE(FilesUnder(site.out()).empty());
  EXPECT_EQ(site.Column("select TicketHistoryID from TicketHistory where TicketActionID = 3"),
            (std::vector<std::string>{"6001"}));
}

TEST(TicketRestore, AdoptedTicketNoteTakesItsAttachmentsAlong) {
  Site site;
  ArchiveWriter w;
  w.Add(Ticket(1234, u"Printer"));
  w.Add(Note(55, 1234));
  w.AddAttachment(Attachment(63, u"minutes.txt", u"minutes.txt", false, 7, true), "minutes");
  w.AddAttachment(Attachment(64, u"card.vcf", u"card.vcf", false, 4, true), "card");
  w.Add(NoteAttachment(950, 55, 63, 1));
  w.Add(NoteAttachment(951, 55, 64, 2));  // a contact note with the same key
  site.AddArchive(3, w);
  // The note is in the database already under key 900.
  site.Setup(InsertWithKey("TicketNotes", "TicketNoteID,TicketID,AgentID,Note,DateCreated",
                           "900,1234,6,'Called Ann back.','2009-05-03 14:00:00.000'"));
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ(site.Column("select TicketNoteID from TicketNotes"), (std::vector<std::string>{"900"}));
  EXPECT_EQ(site.Column("select AttachmentID || ':' || NoteID || ':' || NoteTypeID from NoteAttachments order by 1"),
            (std::vector<std::string>{"63:900:1", "64:55:2"}));
  EXPECT_EQ(FilesUnder(site.notes()), (std::vector<std::string>{"card.vcf", "minutes.txt"}));
}

TEST(TicketRestore, MissingNoteFolderSettingEndsTheRun) {
  Site site;
  site.install().registry().Remove("NoteAttachFolder");
  ArchiveWriter w;
  w.Add(Ticket(1234, u"Printer"));
  w.Add(Note(55, 1234));
  w.AddAttachment(Attachment(63, u"minutes.txt", u"minutes.txt", false, 7, true), "minutes");
  w.Add(NoteAttachment(950, 55, 63, 1));
  site.AddArchive(3, w);
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "\nRestoring Ticket Objects for TicketID: 1234.\nUnknown Exception\n")) << r.console;
  EXPECT_EQ(site.Value("select count(*) from NoteAttachments"), "0");
}

TEST(TicketRestore, AttachmentRowFoundByLocationAndSizePointsAtTheNewFile) {
  Site site;
  site.AddArchive(3, TicketWithAttachment());
  // The same attachment is in the database as row 500, its file still there.
  site.Setup(InsertWithKey("Attachments", "AttachmentID,AttachmentLocation,FileSize",
                           "500,'2009\\05\\reply.pdf',8"));
  std::filesystem::create_directories(site.out() + "/2009/05");
  WriteFile(site.out() + "/2009/05/reply.pdf", "old file");
  const RunResult r = site.Restore(1234);
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_EQ(site.Column("select AttachmentID || ':' || AttachmentLocation from Attachments"),
            (std::vector<std::string>{"500:reply.pdf(1)"}));
  EXPECT_EQ(ReadFile(site.out() + "/2009/05/reply.pdf"), "old file");
  EXPECT_EQ(ReadFile(site.out() + "/reply.pdf(1)"), "contents");
  EXPECT_EQ(site.Value("select AttachmentID from OutboundMessageAttachments where OutboundMessageID = 3000"), "500");
}
