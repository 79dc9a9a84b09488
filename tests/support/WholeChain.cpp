// The start database of a whole upgrade and the installation on it.
#include "tests/support/WholeChain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "migrate/ReleaseChain.h"
#include "migrate/StepContext.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/ProductSchema.h"

namespace testing_support {

namespace {

// What release 1.0.0.0 held beyond the schema fixture that a later release
// relies on: the contacts that ContactNotes' foreign key points at (4.5.0.0
// drops that key by its name), and the creation date of objects (5.1.0.0
// gives it to the objects it adds; the others take the default).
const char* const kMoreOf1000[] = {
    "alter table Objects add DateCreated datetime not null default getdate()",
    "create table Contacts (ContactID int identity(1,1) primary key, Name varchar(50) not null)",
    "alter table ContactNotes add constraint FK_ContactNoteContacts foreign key (ContactID) references "
    "Contacts(ContactID)",
};

// Rows in the tables the releases move or convert.
const char* const kRows[] = {
    // Agents, one with a password the releases encipher, one without.
    "insert into Agents (Name, Password) values ('ann', 's3cret-ann')",
    "insert into Agents (Name, Password) values ('bob', NULL)",
    // Mailboxes with their passwords.
    "insert into MessageDestinations (AuthPass) values ('dest''pass')",
    "insert into MessageSources (MessageDestinationID, AuthPassword) values (1, 'src-pass')",
    "insert into UIDLData (MessageSourceID, UIDL) values (1, 'uidl-1')",
    // Ticket boxes with every MaxRecordsSize 5.1.0.0 splits (box 1, 'Unassigned', has 0).
    "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('Sales', 'sales@example.com', 1)",
    "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('Support', 'help@example.com', 10)",
    "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('Billing', 'bill@example.com', 11)",
    "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('Press', 'press@example.com', 20)",
    "insert into TicketBoxes (Name, DefaultEmailAddress, MaxRecordsSize) values ('Jobs', 'jobs@example.com', 21)",
    // A ticket with messages, notes, a contact, and the attachments of all three kinds.
    "insert into TicketPriorities (Name) values ('Normal')",
    "insert into Tickets (PriorityID, TicketStateID, OwnerID, IsDeleted, TicketBoxID) values (1, 1, 1, 0, 2)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into InboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into OutboundMessages (TicketID, IsDeleted) values (1, 0)",
    "insert into StandardResponses (Subject) values ('Thanks')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (1, 'in/a', 'text', 'plain', "
    "'attachment', 'a.txt', 10, 0, '')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (1, 'in/b', 'text', 'plain', "
    "'attachment', 'b.txt', 20, 2, 'Eicar')",
    "insert into InboundMessageAttachments (InboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName, FileSize, VirusScanStateID, VirusName) values (2, 'in/c', 'image', 'png', "
    "'inline', 'c.png', 30, 0, '')",
    "insert into OutboundMessageAttachments (OutboundMessageID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName) values (1, 'out/d', 'text', 'plain', 'attachment', 'd.txt')",
    "insert into StdResponseAttachments (StandardResponseID, AttachmentLocation, MediaType, MediaSubType, "
    "ContentDisposition, FileName) values (1, 'std/e', 'text', 'plain', 'attachment', 'e.txt')",
    "insert into Contacts (Name) values ('Carl')",
    "insert into PersonalData (ContactID, PersonalDataTypeID, DataValue) values (1, 1, 'carl@example.com')",
    "insert into TicketContacts (TicketID, ContactID) values (1, 1)",
    "insert into TicketNotes (TicketID, AgentID, Note) values (1, 1, 'called back')",
    "insert into ContactNotes (ContactID, AgentID, Note) values (1, 1, 'prefers mail')",
    // Routing rules: assigned to the oldest-ticket agent (-3), to nobody (0),
    // to agent 7, and one disabled.
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (-3, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (0, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (7, 1)",
    "insert into RoutingRules (AssignToAgent, AssignToAgentEnable) values (5, 0)",
    // The database maintenance flag, on; and server parameter 43 as the
    // product describes it, which 3.0.0.1 reads on a connection of its own.
    "SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters (ServerParameterID, Description, "
    "DataValue) values (1, 'Database Maintenance', '1') insert into ServerParameters (ServerParameterID, "
    "Description, DataValue) values (43, 'Enable MyTickets for Read Update', '1') SET IDENTITY_INSERT "
    "ServerParameters OFF",
};

// Thrown by the step that ends a run at the release it was asked for.
constexpr int kStopped = 90;

void CommitAndStop(StepContext& step) {
  step.Exec(u"commit transaction");
  throw StepEnded{kStopped};
}

}  // namespace

std::vector<std::string> WholeChainStart() {
  std::vector<std::string> out = ProductSchema1000();
  out.insert(out.end(), std::begin(kMoreOf1000), std::end(kMoreOf1000));
  out.insert(out.end(), std::begin(kRows), std::end(kRows));
  return out;
}

void PrepareWholeChain(Installation& install, const std::string& from) {
  for (const auto& statement : WholeChainStart()) install.scenario().Setup(statement);
  install.WriteFiles();  // the key file, which protects the connection string
  setenv("TESSALY_PROTECTION_KEY_FILE", install.Path("protection.key").c_str(), 1);
  const std::u16string login = protected_string::Protect(plat::FromUtf8(install.ConnectionString()));
  install.registry()
      .SetString("dbVersion", from)
      .SetString("DBType", "MSSQL")
      .SetRaw("DBLogin", login)
      .SetDword("DbUseWIA", 0)
      .SetString("RunAsUser", "")
      .SetString("RunAsDomain", "")
      .SetString("RunAsPassword", "");
}

void BringWholeChainTo(Installation& install, const std::string& release) {
  const std::span<const ReleaseStep> product = ProductReleaseChain();
  std::vector<ReleaseStep> chain;
  for (const ReleaseStep& step : product) {
    chain.push_back(step);
    if (plat::ToUtf8(std::u16string(step.target)) == release) break;
  }
  ASSERT_EQ(plat::ToUtf8(std::u16string(chain.back().target)), release) << release << " is not a release of the chain";
  int parts[4] = {};
  char dot;
  std::istringstream(release) >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
  chain.push_back({99, {parts[0], parts[1], parts[2], parts[3]}, u"(stop)", StepFrame::Standard,
                   Segment::InTransaction, CommitAndStop});
  const InProcessRun r = UpgradeInProcess(install, "1.0.0.0", chain);
  ASSERT_EQ(kStopped, r.exit_code) << r.log;
  install.registry().SetString("dbVersion", release);
  install.WriteFiles();
}

}  // namespace testing_support
