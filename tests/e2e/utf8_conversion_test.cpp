// Mode -c as an administrator runs it: the built quillet against the stand-in,
// answers typed on standard input, and the text the tables hold afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "run/RunLock.h"
#include "platform/Text.h"
#include "tests/support/Installation.h"
#include "tests/support/Process.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The tables of the nineteen converters, with the columns they convert.
const char* const kSchema[] = {
    "create table Tickets (TicketID int identity(1,1) primary key, Subject varchar(255) null, "
    "Contacts varchar(255) null)",
    "create table InboundMessages (InboundMessageID int identity(1,1) primary key, EmailFromName varchar(128) null, "
    "Subject varchar(255) null, Body text null, EmailTo text null, EmailCc text null, EmailReplyTo text null)",
    "create table OutboundMessages (OutboundMessageID int identity(1,1) primary key, EmailFrom varchar(255) null, "
    "EmailPrimaryTo varchar(255) null, Subject varchar(255) null, Body text null, EmailTo text null, "
    "EmailCc text null, EmailBcc text null, EmailReplyTo text null)",
    "create table Attachments (AttachmentID int identity(1,1) primary key, FileName varchar(255) null)",
    "create table Contacts (ContactID int identity(1,1) primary key, Name varchar(255) null, "
    "CompanyName varchar(50) null, Title varchar(20) null, StreetAddress1 varchar(75) null, "
    "StreetAddress2 varchar(75) null, City varchar(35) null, State varchar(30) null, Country varchar(55) null)",
    "create table PersonalData (PersonalDataID int identity(1,1) primary key, DataValue varchar(255) null)",
    "create table Agents (AgentID int identity(1,1) primary key, Name varchar(128) null, StatusText varchar(125) "
    "null, OnlineText varchar(125) null, AwayText varchar(125) null, NotAvailText varchar(125) null, "
    "DndText varchar(125) null, OfflineText varchar(125) null, OooText varchar(125) null)",
    "create table Groups (GroupID int identity(1,1) primary key, GroupName varchar(60) null)",
    "create table Signatures (SignatureID int identity(1,1) primary key, Name varchar(64) null, Signature text null)",
    "create table RoutingRules (RoutingRuleID int identity(1,1) primary key, RuleDescrip varchar(125) null)",
    "create table ProcessingRules (ProcessingRuleID int identity(1,1) primary key, RuleDescrip varchar(125) null)",
    "create table TicketBoxes (TicketBoxID int identity(1,1) primary key, Name varchar(50) null, "
    "Description varchar(255) null, DefaultEmailAddressName varchar(50) null)",
    "create table TicketCategories (TicketCategoryID int identity(1,1) primary key, Description varchar(255) null)",
    "create table Folders (FolderID int identity(1,1) primary key, Name varchar(55) null)",
    "create table StandardResponses (StandardResponseID int identity(1,1) primary key, Subject varchar(100) null, "
    "KeyWords varchar(255) null, StandardResponse text null, Note text null)",
    "create table StdResponseCategories (StdResponseCatID int identity(1,1) primary key, "
    "CategoryName varchar(50) null)",
    "create table ContactGroups (ContactGroupID int identity(1,1) primary key, GroupName varchar(50) null)",
    "create table TicketNotes (TicketNoteID int identity(1,1) primary key, Note text null)",
    "create table ContactNotes (ContactNoteID int identity(1,1) primary key, Subject varchar(50) null, Note text null)",
};

const char* const kConvertData =
    "create table ConvertData (ConvertDataID int identity(1,1) primary key, DataTypeID int not null default 0, "
    "ActualID int not null default 0, DateConverted datetime not null default getdate())";

// The Windows-1252 bytes a varchar column holds for the text the stand-in keeps.
std::string StoredBytes(const std::string& kept) { return plat::ToAnsi(plat::FromUtf8(kept)); }

class Utf8Conversion : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  void Fresh(bool with_convert_data = true) {
    install_ = std::make_unique<Installation>();
    install_->registry()
        .SetString("dbVersion", "6.1.0.0")
        .SetString("DBLogin", install_->ConnectionString())
        .SetString("DBType", "MSSQL");
    for (const char* table : kSchema) install_->scenario().Setup(table);
    if (with_convert_data) install_->scenario().Setup(kConvertData);
  }
  StandinScenario& scenario() { return install_->scenario(); }
  // `timeout_seconds` for the runs that set up thousands of rows first: under
  // the sanitizers on a busy machine they take minutes.
  RunResult Run(const std::string& input, int timeout_seconds = 120) {
    install_->WriteFiles();
    return install_->Run({"-c"}, input, timeout_seconds);
  }
  std::unique_ptr<SqliteData> Data() const { return install_->data(); }
  std::string Recorded(int data_type) const {
    std::string ids;
    for (const auto& row : Data()->Query("select ActualID from ConvertData where DataTypeID=" +
                                         std::to_string(data_type) + " order by ActualID"))
      ids += (ids.empty() ? "" : ",") + *row[0];
    return ids;
  }
  // The statements the shared connection sent that start with `prefix`.
  std::vector<ExecCall> Sent(const std::string& prefix) const {
    std::vector<ExecCall> out;
    for (const auto& e : install_->transcript().Execs(1))
      if (e.text.starts_with(prefix)) out.push_back(e);
    return out;
  }

  std::unique_ptr<Installation> install_;
};

const std::string kCreatePrompt = "\nThe ConvertData table does not exist, would you like to create it? ";
const std::string kMaxPrompt = "\nEnter the maximum number of each data type to convert: (0 = no limit) ";
const std::string kChoicePrompt = "\nWhich data would you like to convert? ";

}  // namespace

TEST_F(Utf8Conversion, PromptsAndTheirAnswers) {
  struct Case {
    std::string name;
    bool convert_data_exists;
    std::string input;
    int exit_code;
    std::vector<std::string> in_order;  // console texts, in this order
    int create_prompts, max_prompts, choice_prompts;
  } cases[] = {
      {"99 at the create question asks again", false, "99\n1\n0\n0\n", 0,
       {"Yes entered, creating ConvertData table.", "Max records set to: [0].", "None Selected."}, 2, 1, 1},
      {"99 at the menu asks again", true, "0\n99\n0\n", 0, {"None Selected.\n"}, 0, 1, 2},
      {"-1 at the maximum asks again", true, "-1\n5\n0\n", 0, {"\nMax records set to: [5].\n"}, 0, 2, 1},
      {"abc at the maximum fails every later read", true, "abc\n0\n", 1,
       {"\nMax records set to: [-1].\n", kChoicePrompt + "\nInvalid entry, exiting program.\n"}, 0, 1, 1},
      {"end of input at the create question", false, "", 1,
       {kCreatePrompt + "\nInvalid entry, exiting program.\n"}, 1, 0, 0},
      {"0 at the create question", false, "0\n", 1, {"\nNo entered, exiting program.\n"}, 1, 0, 0},
      {"2 at the create question", false, "2\n", 1, {"\nInvalid entry, exiting program.\n"}, 1, 0, 0},
      {"choice 21", true, "0\n21\n", 1, {"\nInvalid entry, exiting program.\n"}, 0, 1, 1},
      {"choice -3", true, "0\n-3\n", 1, {"\nInvalid entry, exiting program.\n"}, 0, 1, 1},
      {"answers by token: two on one line", true, "7 0\n", 0, {"Max records set to: [7].", "None Selected."}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.convert_data_exists);
    const RunResult r = Run(c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;
    std::size_t at = 0;
    for (const auto& text : c.in_order) {
      at = r.console.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n---\n" << r.console;
    }
    EXPECT_EQ(Occurrences(r.console, kCreatePrompt), c.create_prompts);
    EXPECT_EQ(Occurrences(r.console, kMaxPrompt), c.max_prompts);
    EXPECT_EQ(Occurrences(r.console, kChoicePrompt), c.choice_prompts);
    // Only a "1" creates the bookkeeping table.
    EXPECT_EQ(Data()->HasTable("ConvertData"), c.convert_data_exists || Has(c.input, "99\n1\n"));
  }
}

TEST_F(Utf8Conversion, MenuLinesAreWrittenBeforeTheirTextAndLogged) {
  Fresh(false);
  const RunResult r = Run("1\n0\n0\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(Has(r.console, "\nChecking for ConvertData Table.\n\n0: No (Cancel)\n1: Yes\n" + kCreatePrompt +
                                 "\nYes entered, creating ConvertData table.\n"))
      << r.console;
  EXPECT_TRUE(Has(r.console, "\n 0: None (Cancel)\n 1: All\n 2: Tickets\n") && Has(r.console, "\n20: Contact Notes\n"));
  // The log has each menu line and prompt as a line; the empty ones are left out.
  EXPECT_TRUE(Has(r.log, "Checking for ConvertData Table.\n0: No (Cancel)\n1: Yes\nThe ConvertData table does not "
                         "exist, would you like to create it? \nYes entered, creating ConvertData table.\n"))
      << r.log;
  EXPECT_TRUE(Has(r.log, "19: Ticket Notes\n20: Contact Notes\nWhich data would you like to convert? \nNone Selected.\n"));
  // ConvertData is created on the update session with the product's statement;
  // the run lock is the shared connection's first statement.
  EXPECT_EQ(install_->transcript().Texts(1).front(), plat::ToUtf8(kRunLockStatement));
  // The index that the batches' selections use follows it.
  const auto session = install_->transcript().Texts(2);
  ASSERT_EQ(session.size(), 2u);
  EXPECT_TRUE(session[0].starts_with("CREATE TABLE [dbo].[ConvertData]( [ConvertDataID] [int] IDENTITY(1,1) NOT NULL,"));
  EXPECT_EQ(session[1], "CREATE INDEX IX_ConvertData_DataTypeID_ActualID ON ConvertData (DataTypeID, ActualID)");
}

TEST_F(Utf8Conversion, ACollationOfAnotherCodePageIsRefusedBeforeAnythingChanges) {
  Fresh(false);
  // a name that code page 1251 holds (Кафе)
  scenario().Collation("Cyrillic_General_CI_AS").Setup(
      "insert into Groups (GroupName) values ('\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5')");
  const RunResult r = Run("1\n0\n9\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.console, "code page 1251, not the code page 1252 of this program")) << r.console;
  EXPECT_FALSE(Has(r.console, "Checking for ConvertData Table."));
  EXPECT_FALSE(Data()->HasTable("ConvertData"));
  EXPECT_EQ(Data()->Value("select GroupName from Groups"), "\xD0\x9A\xD0\xB0\xD1\x84\xD0\xB5");
}

TEST_F(Utf8Conversion, TextIsStoredAsTheUtf8BytesOfWhatWasRead) {
  // é, €, and Á whose UTF-8 form passes through a byte Windows-1252 leaves
  // unassigned. Ő is no character of code page 1252: the column holds its
  // best fit, O, and that is what is read and re-encoded.
  const std::string given[] = {"abc", "Caf\xC3\xA9", "5 \xE2\x82\xAC", "\xC3\x81gnes", "\xC5\x90rs"};
  const std::string texts[] = {"abc", "Caf\xC3\xA9", "5 \xE2\x82\xAC", "\xC3\x81gnes", "Ors"};
  for (const auto& t : given) scenario().Setup("insert into Groups (GroupName) values ('" + t + "')");
  const RunResult r = Run("0\n9\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const auto rows = Data()->Query("select GroupName from Groups order by GroupID");
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(StoredBytes(*rows[i][0]), texts[i]) << i;
  EXPECT_EQ(Recorded(8), "1,2,3,4,5");
  EXPECT_TRUE(Has(r.console, "\nGroups Selected.\n\nEntered ConvertGroups.\n\nConverting [5] of [5] Group records.\n"
                             "\nSuccessfully converted GroupID: [1].\n"));
  EXPECT_TRUE(r.console.ends_with("\nConverted [5] of [5] Group records.\n\nLeaving ConvertGroups.\n")) << r.console;
  // The success lines reach the console only.
  EXPECT_FALSE(Has(r.log, "Successfully converted"));
  EXPECT_TRUE(Has(r.log, "Converted [5] of [5] Group records.\nLeaving ConvertGroups.\n"));
  // The writes travel as one call over five parameter sets, each binding
  // wide text as varchar of 256 and the key as an integer; so do the records.
  const auto writes = Sent("UPDATE Groups SET GroupName=? WHERE GroupID=?");
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].params.size(), 10u);
  EXPECT_EQ(writes[0].params.at(2).Field("set"), "2");
  EXPECT_EQ(writes[0].params.at(2).Field("c-type"), "-8");
  EXPECT_EQ(writes[0].params.at(2).Field("sql-type"), "12");
  EXPECT_EQ(writes[0].params.at(2).Field("size"), "256");
  EXPECT_EQ(writes[0].params.at(3).Field("sql-type"), "4");
  EXPECT_EQ(writes[0].params.at(3).Field("value"), "2");
  const auto records = Sent("INSERT INTO ConvertData (DataTypeID,ActualID) VALUES (8,?)");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].params.size(), 5u);
  EXPECT_EQ(Sent("SELECT TOP 5 GroupID,GroupName FROM Groups WHERE GroupID NOT IN (SELECT ActualID FROM ConvertData "
                 "WHERE DataTypeID=8)").size(), 1u);
}

TEST_F(Utf8Conversion, ALongSubjectIsCutAfterReencodingAtAWholeSequence) {
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "\xC3\xA9";  // 200 'é'
  scenario().Setup("insert into Tickets (Subject, Contacts) values ('" + subject + "', 'a\xC3\xA9')");
  const RunResult r = Run("0\n2\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  std::string expected;
  for (int i = 0; i < 127; ++i) expected += "\xC3\xA9";  // 254 bytes: the 128th 'é' would be cut in half
  EXPECT_EQ(StoredBytes(Data()->Value("select Subject from Tickets")), expected);
  EXPECT_EQ(StoredBytes(Data()->Value("select Contacts from Tickets")), "a\xC3\xA9");
  EXPECT_EQ(Recorded(1), "1");
}

TEST_F(Utf8Conversion, NullColumnsStayNullAfterARowWithText) {
  scenario()
      .Setup("insert into Tickets (Subject, Contacts) values ('\xC3\xA9t\xC3\xA9', 'Ann')")
      .Setup("insert into Tickets (Subject, Contacts) values (NULL, '\xC3\xBC')")
      .Setup("insert into TicketNotes (Note) values ('n\xC3\xB6te')")
      .Setup("insert into TicketNotes (Note) values (NULL)");
  EXPECT_EQ(Run("0\n2\n").exit_code, 0);
  EXPECT_EQ(Data()->Value("select Subject from Tickets where TicketID=2"), "NULL");
  EXPECT_EQ(StoredBytes(Data()->Value("select Contacts from Tickets where TicketID=2")), "\xC3\xBC");
  EXPECT_EQ(Run("0\n19\n").exit_code, 0);
  EXPECT_EQ(StoredBytes(Data()->Value("select Note from TicketNotes where TicketNoteID=1")), "n\xC3\xB6te");
  EXPECT_EQ(Data()->Value("select Note from TicketNotes where TicketNoteID=2"), "NULL");
  EXPECT_EQ(Recorded(18), "1,2");
}

TEST_F(Utf8Conversion, LongTextIsReadWholeAndWrittenAsLongVarchar) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += (i % 10 == 0) ? "\xC3\xA4" : "b";
  scenario().Setup("insert into Signatures (Name, Signature) values ('S', '" + body + "')");
  EXPECT_EQ(Run("0\n10\n").exit_code, 0);
  EXPECT_EQ(StoredBytes(Data()->Value("select Signature from Signatures")), body);
  const auto writes = Sent("UPDATE Signatures SET Name=?,Signature=? WHERE SignatureID=?");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].params.at(1).Field("sql-type"), "-1");
  EXPECT_EQ(writes[0].params.at(1).Field("size"), "3300");  // characters of the re-encoded text
}

TEST_F(Utf8Conversion, AValueLongerThanItsBufferIsNeverWrittenBackShortened) {
  const std::string long_name(55, 'x');  // the converter reads at most 50 characters of a group name
  scenario()
      .Setup("insert into Groups (GroupName) values ('" + long_name + "')")
      .Setup("insert into Groups (GroupName) values ('\xC3\xA9')");
  const RunResult r = Run("0\n9\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(Has(r.console, "\nGroupName of GroupID: [1] is longer than 50 characters and is left as it is.\n"
                             "\nFailed to convert GroupID: [1].\n"))
      << r.console;
  EXPECT_EQ(Data()->Value("select GroupName from Groups where GroupID=1"), long_name);
  EXPECT_EQ(Recorded(8), "2");
  EXPECT_TRUE(Has(r.console, "Converted [1] of [2] Group records."));
}

TEST_F(Utf8Conversion, AGroupWhoseTextNoLongerFitsIsReportedAndTheOthersConverted) {
  scenario()
      .Setup("drop table Groups")
      .Setup("create table Groups (GroupID int identity(1,1) primary key, GroupName varchar(10) null)")
      .Setup("insert into Groups (GroupName) values ('\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9')")
      .Setup("insert into Groups (GroupName) values ('ok')");
  const RunResult r = Run("0\n9\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(Has(r.console, "\nFailed to convert GroupID: [1].\n"));
  EXPECT_TRUE(Has(r.console, "\nConverted [1] of [2] Group records.\n"));
  EXPECT_EQ(Data()->Value("select GroupName from Groups where GroupID=1"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(Recorded(8), "2");
  // The batch's call failed in its first set: rolled back, the group reported,
  // the rest sent again.
  const auto writes = Sent("UPDATE Groups SET GroupName=? WHERE GroupID=?");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].results.at(0).Field("native"), "8152");
  EXPECT_EQ(writes[1].params.size(), 2u);
}

TEST_F(Utf8Conversion, TicketsAreConvertedInBatchesOfAThousand) {
  std::string inserts;
  for (int i = 0; i < 2500; ++i) inserts += "insert into Tickets (Subject) values ('t\xC3\xA9')\n";
  scenario().Setup(inserts);
  const RunResult r = Run("0\n2\n", 600);
  EXPECT_EQ(r.exit_code, 0) << r.console.substr(0, 2000);
  EXPECT_TRUE(Has(r.console, "\nConverting [2500] of [2500] Ticket records.\n"));
  EXPECT_TRUE(Has(r.console, "\nConverted [2500] of [2500] Ticket records.\n\nLeaving ConvertTickets.\n"));
  // Each batch after the first walks on from the last key read.
  const auto reads = Sent("SELECT TOP ");
  ASSERT_EQ(reads.size(), 3u);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i].text.starts_with(i == 0 ? "SELECT TOP 1000 TicketID,Subject,Contacts FROM Tickets WHERE "
                                                   "TicketID NOT IN"
                                                 : "SELECT TOP 1000 TicketID,Subject,Contacts FROM Tickets WHERE "
                                                   "TicketID > ? AND TicketID NOT IN"))
        << reads[i].text;
    rows.push_back(reads[i].results.at(0).Field("result-rows"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1000", "1000", "500"}));
  EXPECT_EQ(reads[2].params.at(0).Field("value"), "2000");
  // One transaction a batch: the pairs of a thousand rows commit together.
  EXPECT_EQ(install_->transcript().Events("end-tran", 1).size(), 4u);  // three commits, the closing rollback
  EXPECT_EQ(Data()->Value("select count(*) from ConvertData where DataTypeID=1"), "2500");
  EXPECT_EQ(Data()->Value("select count(*) from Tickets where Subject='t\xC3\x83\xC2\xA9'"), "2500");
}

TEST_F(Utf8Conversion, TheMaximumLimitsARunAndASecondRunConvertsTheRest) {
  for (int i = 0; i < 3; ++i) scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
  const RunResult all = Run("10\n9\n");
  EXPECT_TRUE(Has(all.console, "\nConverting [3] of [3] Group records.\n"));

  Fresh();
  for (int i = 0; i < 3; ++i) scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
  const RunResult first = Run("2\n9\n");
  EXPECT_TRUE(Has(first.console, "\nConverting [2] of [3] Group records.\n")) << first.console;
  EXPECT_EQ(Recorded(8), "1,2");
  const RunResult second = Run("0\n9\n");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(Has(second.console, "\nConverting [1] of [1] Group records.\n")) << second.console;
  EXPECT_FALSE(Has(second.console, "GroupID: [1]"));
  EXPECT_EQ(Recorded(8), "1,2,3");
  for (const auto& row : Data()->Query("select GroupName from Groups"))
    EXPECT_EQ(StoredBytes(*row[0]), "g\xC3\xA9");  // each converted once
  const RunResult third = Run("0\n9\n");
  EXPECT_TRUE(Has(third.console, "\nNo Group records to convert.\n"));
}

TEST_F(Utf8Conversion, ARowIsRecordedTogetherWithItsWriteOrNotAtAll) {
  for (int i = 0; i < 3; ++i) scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
  scenario().Rule(
      "match = exact \"INSERT INTO ConvertData (DataTypeID,ActualID) VALUES (8,?)\"\ncall = 2\n"
      "answer = error 40001 1205 \"Transaction (Process ID 53) was deadlocked on lock resources with another "
      "process and has been chosen as the deadlock victim. Rerun the transaction.\"");
  const RunResult first = Run("0\n9\n");
  EXPECT_EQ(first.exit_code, 0) << first.console;
  EXPECT_TRUE(Has(first.console, "\nFailed to convert GroupID: [2].\n"));
  // The failed row's write was rolled back with its record.
  EXPECT_EQ(Data()->Value("select GroupName from Groups where GroupID=2"), "g\xC3\xA9");
  EXPECT_EQ(Recorded(8), "1,3");
  const RunResult second = Run("0\n9\n");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(Has(second.console, "\nConverting [1] of [1] Group records.\n"));
  for (const auto& row : Data()->Query("select GroupName from Groups"))
    EXPECT_EQ(StoredBytes(*row[0]), "g\xC3\xA9");  // every row encoded exactly once
  // Each pair ran in a transaction of its own on the shared connection.
  EXPECT_GE(install_->transcript().Events("end-tran", 1).size(), 3u);
}

// The commit of a batch fails: nothing is left half done. After an error the
// rows are written again one pair per transaction; after a lost connection
// the batch stays for the next run, and when the commit landed before the
// connection was lost the next run leaves the rows alone: no row is
// converted twice.
TEST_F(Utf8Conversion, ABatchWhoseCommitFailsIsConvertedOnceByThisRunOrTheNext) {
  struct Case {
    const char* name;
    const char* rule;             // the answer to the batch's commit
    bool failed_in_first;         // the first run reports the rows failed
    const char* recorded_after;   // ConvertData after the first run
    const char* left;             // what the second run converts
  } cases[] = {
      {"the commit fails, the transaction stays", "answer = error HY000 3930 \"The current transaction cannot be "
       "committed and cannot support operations that write to the log file. Roll back the transaction.\"",
       false, "1,2,3", ""},
      {"the commit fails, the transaction is rolled back",
       "answer = error 40001 1205 \"Transaction (Process ID 53) was deadlocked on lock resources with another process "
       "and has been chosen as the deadlock victim. Rerun the transaction.\"\nends-transaction = yes",
       false, "1,2,3", ""},
      {"the connection is lost before the commit", "answer = lost-connection", true, "", "1,2,3"},
      {"the connection is lost after the commit", "answer = lost-connection\nruns-first = yes", true, "1,2,3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (int i = 0; i < 3; ++i) scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
    scenario().Rule(std::string("match = end-tran commit\nconnection = 1\ncall = 1\n") + c.rule);
    const RunResult first = Run("0\n9\n");
    EXPECT_EQ(Has(first.console, "\nFailed to convert GroupID: [2].\n"), c.failed_in_first) << first.console;
    EXPECT_EQ(Has(first.console, "Successfully converted GroupID: [2]."), !c.failed_in_first) << first.console;
    EXPECT_EQ(Recorded(8), c.recorded_after);

    install_->scenario() = StandinScenario();  // the same database, without the fault
    const RunResult second = Run("0\n9\n");
    EXPECT_EQ(second.exit_code, 0) << second.console;
    std::string converted;
    for (const char* id : {"1", "2", "3"}) {
      if (!Has(second.console, std::string("Successfully converted GroupID: [") + id + "].")) continue;
      // Appended piece by piece: GCC 12 warns (-Wrestrict) about the literal
      // plus temporary form at -O3.
      if (!converted.empty()) converted += ',';
      converted += id;
    }
    EXPECT_EQ(converted, c.left) << second.console;
    EXPECT_EQ(Recorded(8), "1,2,3");
    for (const auto& row : Data()->Query("select GroupName from Groups"))
      EXPECT_EQ(StoredBytes(*row[0]), "g\xC3\xA9");  // every row encoded exactly once
  }
}

// A connection error in the middle of a batch leaves the whole batch as it
// was (the mode cannot reconnect) and ends the converter; the next run
// converts every ticket once.
TEST_F(Utf8Conversion, ALostConnectionInABatchLeavesTheBatchForTheNextRun) {
  const char* answers[] = {"answer = error 08S01 10054 \"[Stand-in]Communication link failure\"",
                           "answer = lost-connection"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    Fresh();
    for (int i = 0; i < 3; ++i) scenario().Setup("insert into Tickets (Subject) values ('t\xC3\xA9')");
    scenario().Rule(std::string("match = exact \"UPDATE Tickets SET Subject=?,Contacts=? WHERE TicketID=?\"\n"
                                "call = 2\n") + answer);
    const RunResult r = Run("0\n2\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.console.ends_with("\nConverting [3] of [3] Ticket records.\n"
                                    "\nODBC Error: [Stand-in]Communication link failure.\n"
                                    "\nTickets Conversion Failed.\n"))
        << r.console;
    EXPECT_EQ(Recorded(1), "");
    EXPECT_EQ(Data()->Value("select count(*) from Tickets where Subject='t\xC3\xA9'"), "3");

    install_->scenario() = StandinScenario();
    const RunResult again = Run("0\n2\n");
    EXPECT_EQ(again.exit_code, 0) << again.console;
    EXPECT_EQ(Recorded(1), "1,2,3");
    EXPECT_EQ(Data()->Value("select count(*) from Tickets where Subject='t\xC3\x83\xC2\xA9'"), "3");
  }
}

// A ticket that fails inside a batch: the batch is rolled back, the tickets
// before it are written again one pair per transaction, and the failing one
// ends the converter as it always did; nothing after it changes.
TEST_F(Utf8Conversion, AFailingTicketInsideABatchKeepsTheTicketsBeforeIt) {
  struct Case {
    const char* name;
    const char* rule;  // empty: the column itself refuses the third subject
    const char* line;
  } cases[] = {
      {"a subject that no longer fits", "", "\nODBC Error: [Stand-in][SQL Server]String or binary data would be "
                                           "truncated..\n"},
      {"a deadlock", "match = exact \"INSERT INTO ConvertData (DataTypeID,ActualID) VALUES (1,?)\"\ncall = 3\n"
                     "answer = error 40001 1205 \"Transaction (Process ID 53) was deadlocked on lock resources with "
                     "another process and has been chosen as the deadlock victim. Rerun the transaction.\"\n"
                     "ends-transaction = yes",
       "\nODBC Error: [Stand-in][SQL Server]Transaction (Process ID 53) was deadlocked on lock resources with "
       "another process and has been chosen as the deadlock victim. Rerun the transaction..\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    scenario()
        .Setup("drop table Tickets")
        .Setup("create table Tickets (TicketID int identity(1,1) primary key, Subject varchar(6) null, "
               "Contacts varchar(255) null)");
    for (const char* subject : {"a\xC3\xA9", "b\xC3\xA9", std::string(c.rule).empty() ? "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" : "c\xC3\xA9",
                                "d\xC3\xA9", "e\xC3\xA9"})
      scenario().Setup(std::string("insert into Tickets (Subject) values ('") + subject + "')");
    if (!std::string(c.rule).empty()) scenario().Rule(c.rule);
    const RunResult r = Run("0\n2\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.console.ends_with("\nSuccessfully converted TicketID: [1].\n\nSuccessfully converted TicketID: [2].\n" +
                                    std::string(c.line) + "\nTickets Conversion Failed.\n"))
        << r.console;
    EXPECT_EQ(Recorded(1), "1,2");
    EXPECT_EQ(Data()->Value("select Subject from Tickets where TicketID=4"), "d\xC3\xA9");  // as it was

    if (!std::string(c.rule).empty()) {
      // Without the deadlock the next run converts the rest, each ticket once.
      install_->scenario() = StandinScenario();
      EXPECT_EQ(Run("0\n2\n").exit_code, 0);
      EXPECT_EQ(Recorded(1), "1,2,3,4,5");
      for (const auto& row : Data()->Query("select Subject from Tickets"))
        EXPECT_EQ(StoredBytes(*row[0]).substr(1), "\xC3\xA9");
    }
  }
}

// A single-pass converter reads in batches too, with its lines of old: one
// "Converting" line, a line per record, one "Converted" line.
TEST_F(Utf8Conversion, ASinglePassConverterReadsMoreThanAThousandRowsInBatches) {
  std::string inserts;
  for (int i = 0; i < 1500; ++i) inserts += "insert into Groups (GroupName) values ('g\xC3\xA9')\n";
  scenario().Setup(inserts);
  const RunResult r = Run("0\n9\n", 600);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Occurrences(r.console, "Converting [1500] of [1500] Group records."), 1);
  EXPECT_EQ(Occurrences(r.console, "Successfully converted GroupID: ["), 1500);
  EXPECT_TRUE(r.console.ends_with("\nSuccessfully converted GroupID: [1500].\n\nConverted [1500] of [1500] Group "
                                  "records.\n\nLeaving ConvertGroups.\n"));
  const auto reads = Sent("SELECT TOP ");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].text.starts_with("SELECT TOP 1000 GroupID,GroupName FROM Groups WHERE GroupID NOT IN"));
  EXPECT_TRUE(reads[1].text.starts_with("SELECT TOP 500 GroupID,GroupName FROM Groups WHERE GroupID > ?"));
  EXPECT_EQ(Data()->Value("select count(*) from ConvertData where DataTypeID=8"), "1500");
}

// A value with an embedded NUL character is written back whole, in a short
// and in a long column.
TEST_F(Utf8Conversion, AnEmbeddedNulTravelsWithTheRestOfTheValue) {
  scenario()
      .Setup("insert into Groups (GroupName) values ('ab')")
      .Setup("insert into TicketNotes (Note) values ('n')");
  install_->WriteFiles();
  Run("0\n0\n");  // creates the database
  Data()->Exec("update Groups set GroupName = 'ab' || char(0) || 'c' || char(233)");
  Data()->Exec("update TicketNotes set Note = 'n' || char(0) || char(246) || 'te'");
  EXPECT_EQ(Run("0\n9\n").exit_code, 0);
  EXPECT_EQ(Run("0\n19\n").exit_code, 0);
  EXPECT_EQ(StoredBytes(Data()->Value("select GroupName from Groups")), std::string("ab\0c\xC3\xA9", 6));
  EXPECT_EQ(StoredBytes(Data()->Value("select Note from TicketNotes")), std::string("n\0\xC3\xB6te", 6));
  EXPECT_EQ(Recorded(8), "1");
  EXPECT_EQ(Recorded(18), "1");
}

// ConvertData of an earlier run gets its index before the first converter
// runs; a server that refuses it is reported and the conversion goes on.
TEST_F(Utf8Conversion, AnExistingConvertDataGetsItsIndexOrTheRefusalIsReported) {
  const std::string indexes =
      "select count(*) from sqlite_master where type='index' and name like '%IX_ConvertData_DataTypeID_ActualID'";
  scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
  // Nothing chosen: nothing created.
  EXPECT_EQ(Run("0\n0\n").exit_code, 0);
  EXPECT_EQ(Data()->Value(indexes), "0");
  // A choice: the index first, once, however often the mode runs.
  for (int run = 0; run < 2; ++run) {
    const RunResult r = Run("0\n9\n");
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(Data()->Value(indexes), "1");
    const auto session = install_->transcript().Texts(2);
    ASSERT_FALSE(session.empty());
    EXPECT_TRUE(session.back().starts_with("IF NOT EXISTS (SELECT * FROM sys.indexes WHERE name = "
                                           "'IX_ConvertData_DataTypeID_ActualID'"));
    EXPECT_EQ(r.errors, "");
  }
  EXPECT_EQ(Recorded(8), "1");

  Fresh();
  scenario().Setup("insert into Groups (GroupName) values ('g\xC3\xA9')");
  scenario().Rule("match = prefix \"IF NOT EXISTS (SELECT * FROM sys.indexes\"\n"
                  "answer = error 42000 1088 \"Cannot find the object \\\"ConvertData\\\" because it does not exist "
                  "or you do not have permissions.\"");
  const RunResult refused = Run("0\n9\n");
  EXPECT_EQ(refused.exit_code, 0) << refused.console;
  EXPECT_TRUE(Has(refused.errors, "quillet: the index IX_ConvertData_DataTypeID_ActualID of ConvertData could not be "
                                  "created ([Stand-in][SQL Server]Cannot find the object"))
      << refused.errors;
  EXPECT_EQ(Data()->Value(indexes), "0");
  EXPECT_EQ(Recorded(8), "1");
}

// On a terminal the rate and the time left of the table follow each batch on
// one line of standard error, rewritten in place and blanked again before
// anything else; on a pipe nothing of it appears.
TEST_F(Utf8Conversion, TheProgressLineIsShownOnATerminalOnly) {
  struct Case {
    std::string name, choice, setup, table;
    bool terminal;
    std::vector<std::string> done;  // the rows done that the line shows, in order
  } cases[] = {
      {"batched converter on a terminal", "2", "insert into Tickets (Subject) values ('t\xC3\xA9')", "Tickets", true,
       {"1000", "1500"}},
      {"single-pass converter on a terminal", "9", "insert into Groups (GroupName) values ('g\xC3\xA9')", "Groups",
       true, {"1000", "1500"}},
      {"batched converter on a pipe", "2", "insert into Tickets (Subject) values ('t\xC3\xA9')", "Tickets", false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    std::string inserts;
    for (int i = 0; i < 1500; ++i) inserts += c.setup + "\n";
    scenario().Setup(inserts);
    install_->ErrorsOnTerminal(c.terminal);
    const RunResult r = Run("0\n" + c.choice + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_TRUE(Has(r.console, "\n\nConverted [1500] of [1500] ")) << r.console.substr(0, 500);
    if (!c.terminal) {
      EXPECT_EQ(r.errors.find('\r'), std::string::npos) << r.errors;
      EXPECT_FALSE(Has(r.errors, "rows/s")) << r.errors;
      continue;
    }
    // Each showing: return, the line, then blanks as wide as it and a return.
    const std::regex showing("\rquillet: " + c.table +
                             ": ([0-9]+) of 1500 rows, [0-9]+ rows/s, [0-9]+:[0-5][0-9] left(\r +\r)");
    std::vector<std::string> done;
    std::size_t end = 0;
    for (auto it = std::sregex_iterator(r.errors.begin(), r.errors.end(), showing); it != std::sregex_iterator();
         ++it) {
      const std::smatch& m = *it;
      EXPECT_EQ(static_cast<std::size_t>(m.position(0)), end) << "something between two showings";
      const auto width = m.length(0) - m.length(2) - 1;  // the line without its return
      EXPECT_EQ(m.length(2), width + 2) << "the blanks do not cover the line";
      done.push_back(m[1]);
      end = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    EXPECT_EQ(done, c.done) << r.errors;
    EXPECT_EQ(end, r.errors.size()) << "the line is not the last thing on the terminal: " << r.errors;
  }
}

// The walk forward meets rows added while the run goes on: each is converted
// once, in the batch that reaches its key.
TEST_F(Utf8Conversion, TheForwardWalkTakesRowsAddedDuringTheRun) {
  std::string inserts;
  for (int i = 0; i < 1500; ++i) inserts += "insert into Tickets (Subject) values ('t\xC3\xA9')\n";
  scenario().Setup(inserts);
  const std::string paused = install_->Path("paused"), go = install_->Path("go");
  scenario().Event("match = prefix \"SELECT TOP 1000 TicketID,Subject,Contacts FROM Tickets WHERE TicketID > ?\"\n"
                   "call = 1\naction = pause\nnotify = " + ScenarioQuote(paused) + "\nuntil = " + ScenarioQuote(go));
  bool added = false;
  install_->WhileRunning([&](int, const std::string&) {
    if (added || !FileExists(paused)) return;
    for (int i = 0; i < 10; ++i) Data()->Exec("insert into Tickets (Subject) values ('n\xC3\xA9')");
    added = true;
    WriteFile(go, "");
  });
  const RunResult r = Run("0\n2\n");
  install_->WhileRunning({});
  EXPECT_TRUE(added);
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_TRUE(Has(r.console, "\nConverted [1510] of [1500] Ticket records.\n")) << r.console.substr(r.console.size() - 300);
  EXPECT_EQ(Data()->Value("select count(*) from ConvertData where DataTypeID=1"), "1510");
  EXPECT_EQ(Data()->Value("select count(distinct ActualID) from ConvertData where DataTypeID=1"), "1510");
  EXPECT_EQ(Data()->Value("select count(*) from Tickets where Subject like '_\xC3\x83\xC2\xA9'"), "1510");
}

TEST_F(Utf8Conversion, AConverterWithoutACountFailsWithItsOwnLineInEachMenu) {
  const std::string no_count =
      "match = exact \"SELECT Count(*) FROM TicketBoxes WHERE TicketBoxID NOT IN (SELECT ActualID FROM ConvertData "
      "WHERE DataTypeID=12)\"\nanswer = rows\ncolumns = n int";
  struct Case {
    std::string choice, line;
  } cases[] = {{"13", "\nTicketBoxes Selected.\n\nEntered ConvertTicketBoxes.\n\nFailed to obtain TicketBox count, "
                      "exiting program.\n\nTicket Boxes Conversion Failed.\n"},
               {"1", "\nEntered ConvertTicketBoxes.\n\nFailed to obtain TicketBox count, exiting program.\n"
                     "\nTicketBoxes Conversion Failed.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    Fresh();
    scenario().Rule(no_count);
    const RunResult r = Run("0\n" + c.choice + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.console.ends_with(c.line)) << r.console;
  }
}

TEST_F(Utf8Conversion, AllWithNothingLeftRunsEveryConverterInOrder) {
  const RunResult r = Run("0\n1\n");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const char* order[] = {"Tickets", "OutboundMessages", "InboundMessages", "Attachments", "Contacts",
                         "PersonalData", "Agents", "Groups", "Signatures", "RoutingRules", "ProcessingRules",
                         "TicketBoxes", "TicketCategories", "Folders", "SRs", "SRCats", "ContactGroups",
                         "TicketNotes", "ContactNotes"};
  std::size_t at = r.console.find("\nAll Selected.\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : order) {
    at = r.console.find("\nEntered Convert" + std::string(name) + ".\n", at);
    ASSERT_NE(at, std::string::npos) << name;
  }
  EXPECT_EQ(Occurrences(r.console, " records to convert.\n"), 19);
  EXPECT_TRUE(r.console.ends_with("\nNo Contact Note records to convert.\n")) << r.console;
}

TEST_F(Utf8Conversion, AnOutboundMessageErrorNamesTheMessage) {
  scenario().Setup("insert into OutboundMessages (Subject, Body) values ('s\xC3\xA9', 'b\xC3\xA9')");
  scenario().Rule(
      "match = prefix \"UPDATE OutboundMessages SET \"\n"
      "answer = error 42000 229 \"The UPDATE permission was denied on the object 'OutboundMessages'.\"");
  const RunResult r = Run("0\n4\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.console.ends_with("\nFailed to convert OutboundMessageID: [1] ODBC Error: [[Stand-in][SQL Server]The "
                                  "UPDATE permission was denied on the object 'OutboundMessages'.].\n"
                                  "\nOutbound Messages Conversion Failed.\n"))
      << r.console;
  EXPECT_EQ(Recorded(3), "");
  EXPECT_EQ(Data()->Value("select Body from OutboundMessages"), "b\xC3\xA9");  // as it was
}

TEST_F(Utf8Conversion, ConvertDataThatCannotBeCreatedEndsTheRunWithFour) {
  Fresh(false);
  scenario().Rule(
      "match = prefix \"CREATE TABLE [dbo].[ConvertData]\"\n"
      "answer = error 42000 262 \"CREATE TABLE permission denied in database 'Tessaly'.\"");
  const RunResult r = Run("1\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_TRUE(r.console.ends_with("\nYes entered, creating ConvertData table.\n"
                                  "\n[Stand-in][SQL Server]CREATE TABLE permission denied in database 'Tessaly'.\n"))
      << r.console;
  EXPECT_EQ(install_->transcript().Texts(2).back(), "rollback transaction");
  EXPECT_FALSE(Data()->HasTable("ConvertData"));
}
