// The record restore on its own: archived records read by the archive reader
// and restored into the in-memory record store, with the ID maps, the
// natural-key lookups, KeepExisting, and the retry of a failed statement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/RecordRestore.h"
#include "platform/Text.h"
#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/MemoryStore.h"
#include "tests/support/Process.h"
#include "tests/support/ReferenceRestore.h"

using namespace archive;
using namespace testing_support;

namespace {

// Attachment files are not reached by these records.
class NoFiles final : public AttachmentFiles {
 public:
  std::u16string Folder(AttachmentKind) override { throw std::logic_error("no attachment folder here"); }
  plat::PathKind Examine(const std::u16string&) override { return plat::PathKind::Missing; }
  bool CreateFolder(const std::u16string&) override { return false; }
  std::uint32_t CreateNewFile(const std::u16string&) override { return plat::kErrorGenFailure; }
  bool Write(const unsigned char*, std::size_t) override { return false; }
  void Close() override {}
  void ReportEvent(std::uint32_t, std::u16string_view) override {}
  void LogLine(std::u16string_view) override {}
};

class RecordRestoreTest : public ::testing::Test {
 protected:
  void Open(const ArchiveWriter& writer) {
    const std::string path = dir_ / "a.arc";
    std::filesystem::remove(path);
    writer.WriteTo(path);
    ASSERT_EQ(reader_.OpenArchive(plat::FromUtf8(path)), 0);
  }
  // Every record of the kind restored in turn; their statuses.
  std::vector<int> RestoreAll(int kind) {
    std::vector<int> statuses;
    reader_.ForEachRecord(kind, [&](const RecordEntry& entry) {
      EXPECT_EQ(reader_.ReadBlock(entry), 0);
      statuses.push_back(RestoreRecordWithRetry(context_, entry));
    });
    return statuses;
  }
  std::string Column(const std::string& table, std::int32_t key, const std::string& column) {
    const auto& rows = store_.tables[table].rows;
    const auto row = rows.find(key);
    if (row == rows.end()) return "no row";
    const auto value = row->second.find(column);
    return value == row->second.end() || !value->second ? "NULL" : *value->second;
  }

  TempDir dir_;
  ArchiveReader reader_;
  MemoryStore store_;
  NoFiles files_;
  RestoreContext context_{reader_, store_, files_};
};

ContactRecord Contact(std::int32_t id, std::u16string_view name, bool dated = true) {
  ContactRecord c;
  c.ContactID = id;
  c.Name.Set(name);
  if (dated) {
    c.DateCreated.value = SampleTime(2008, 4, 1);
    c.DateCreated.indicator = TimestampColumn::kPresent;
  }
  return c;
}

}  // namespace

TEST_F(RecordRestoreTest, HistoryReferencesAreTranslatedByAction) {
  struct Case {
    int action, id1, id2, expectedId1, expectedId2;
  };
  const std::vector<Case> cases = {
      {1, 5, 17, 55, 17},                                         // created: the routing rule
      {2, 1, 4, 1, 44}, {2, 2, 9, 2, 99}, {2, 3, 9, 3, 9},          // moved, given to an agent, other
      {4, 0, 9, 0, 99},                                           // escalated to an agent
      {5, 1, 17, 1, 901}, {5, 0, 17, 0, 801}, {6, 1, 17, 1, 901},  // messages in and out
      {3, 5, 17, 5, 17},                                          // anything else: nothing
  };
  ArchiveWriter w;
  std::int32_t key = 100;
  for (const Case& c : cases) {
    TicketHistoryRecord h;
    h.TicketHistoryID = ++key;
    h.TicketID.value = 1234;
    h.DateTime.value = SampleTime(2009, 1, 1, 0, 0, key % 60);
    h.DateTime.indicator = TimestampColumn::kPresent;
    h.TicketActionID.value = c.action;
    h.ID1.value = c.id1;
    h.ID2.value = c.id2;
    w.Add(h);
  }
  Open(w);
  RememberId(context_.state, kRoutingRules, 5, 55);
  RememberId(context_.state, kTicketBoxes, 4, 44);
  RememberId(context_.state, kAgents, 9, 99);
  RememberId(context_.state, kInboundMessages, 17, 901);
  RememberId(context_.state, kOutboundMessages, 17, 801);
  EXPECT_EQ(RestoreAll(kTicketHistory), std::vector<int>(cases.size(), 0));
  key = 100;
  for (const Case& c : cases) {
    ++key;
    SCOPED_TRACE(key);
    EXPECT_EQ(Column("TicketHistory", key, "ID1"), std::to_string(c.expectedId1));
    EXPECT_EQ(Column("TicketHistory", key, "ID2"), std::to_string(c.expectedId2));
  }
  EXPECT_TRUE(context_.state.maps[kTicketHistory].empty());  // history keys are not remembered
}

TEST_F(RecordRestoreTest, FoundRowsAreAdoptedAndLeftOrOverwritten) {
  store_.tables["Contacts"].rows[812] = {{"Name", "Ann"}, {"DateCreated", "2008-04-01 00:00:00.000"}};
  ArchiveWriter w;
  w.Add(Contact(77, u"Ann"));
  w.Add(Contact(78, u"Ann", false));  // a NULL creation time never matches
  w.Add(Contact(0, u"Zero"));         // keys of 0 and below are not looked up
  Open(w);
  EXPECT_EQ(RestoreAll(kContacts), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(context_.state.maps[kContacts], (IdMap{{0, 0}, {77, 812}, {78, 78}}));
  EXPECT_EQ(store_.statements, (std::vector<std::string>{"Find Contacts", "Find Contacts", "Add Contacts 78"}));

  store_.statements.clear();
  context_.state.KeepExisting = false;
  // 812 is overwritten; 78 is not found again and its key is taken now, so
  // both inserts fail; row 0 is not there: 6, still remembered.
  EXPECT_EQ(RestoreAll(kContacts), (std::vector<int>{0, 14, 6}));
  EXPECT_EQ(store_.statements,
            (std::vector<std::string>{"Find Contacts", "Update Contacts 812", "Find Contacts", "Add Contacts 78",
                                      "Find Contacts", "Add Contacts 78", "Update Contacts 0"}));
  EXPECT_EQ(context_.state.maps[kContacts], (IdMap{{0, 0}, {77, 812}, {78, 78}}));
}

TEST_F(RecordRestoreTest, PersonalDataOfAnAgentIsFoundByTheAgentOtherwiseByTheContact) {
  store_.tables["PersonalData"].rows[300] = {
      {"DataValue", "x@example.com"}, {"PersonalDataTypeID", "1"}, {"AgentID", "5"}, {"ContactID", "1"}};
  ArchiveWriter w;
  auto add = [&](std::int32_t id, std::int32_t agent, std::int32_t contact) {
    PersonalDataRecord p;
    p.PersonalDataID = id;
    p.DataValue.Set(u"x@example.com");
    p.PersonalDataTypeID.value = 1;
    p.AgentID.value = agent;
    p.ContactID.value = contact;
    w.Add(p);
  };
  add(400, 5, 2);  // the agent's: found although the contact differs
  add(401, 0, 1);  // the contact's: found
  add(402, 0, 2);  // another contact's: inserted
  Open(w);
  RememberId(context_.state, kContacts, 7, 2);
  EXPECT_EQ(RestoreAll(kPersonalData), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(context_.state.maps[kPersonalData], (IdMap{{400, 300}, {401, 300}, {402, 402}}));
}

TEST_F(RecordRestoreTest, FailedStatementIsTriedOnceMore) {
  ArchiveWriter w;
  w.Add(Contact(77, u"Ann"));
  w.Add(Contact(78, u"Bob"));
  Open(w);
  // 77: its insert fails once, the second attempt succeeds. 78: every insert fails.
  store_.fail = [this](int) { return !store_.statements.empty() && store_.statements.back().rfind("Add", 0) == 0 &&
                                     (store_.statements.size() == 2 || store_.statements.back() == "Add Contacts 78"); };
  EXPECT_EQ(RestoreAll(kContacts), (std::vector<int>{0, 14}));
  EXPECT_EQ(store_.tables["Contacts"].rows.size(), 1u);
  EXPECT_EQ(context_.state.maps[kContacts], (IdMap{{77, 77}}));  // nothing remembered for 78
  EXPECT_EQ(std::count(store_.statements.begin(), store_.statements.end(), "Add Contacts 78"), 2);
}

TEST_F(RecordRestoreTest, LinkRowsGetNewKeysAndTheirReferencesTranslated) {
  ArchiveWriter w;
  TicketContactRecord link;
  link.TicketContactID = 501;
  link.TicketID.value = 1234;
  link.ContactID.value = 77;
  w.Add(link);
  NoteAttachmentRecord ticketNote, contactNote;
  ticketNote.NoteAttachmentID = 950;
  ticketNote.NoteID.value = 55;
  ticketNote.AttachmentID.value = 63;
  ticketNote.NoteTypeID.value = 1;
  contactNote.NoteAttachmentID = 951;
  contactNote.NoteID.value = 55;
  contactNote.AttachmentID.value = 63;
  contactNote.NoteTypeID.value = 2;
  w.Add(ticketNote);
  w.Add(contactNote);
  Open(w);
  RememberId(context_.state, kContacts, 77, 812);
  RememberId(context_.state, kTicketNotes, 55, 900);
  RememberId(context_.state, kAttachments, 63, 630);
  EXPECT_EQ(RestoreAll(kTicketContacts), (std::vector<int>{0}));
  EXPECT_EQ(RestoreAll(kNoteAttachments), (std::vector<int>{0, 0}));
  EXPECT_EQ(Column("TicketContacts", 1, "ContactID"), "812");
  EXPECT_EQ(Column("NoteAttachments", 1, "NoteID"), "900");
  EXPECT_EQ(Column("NoteAttachments", 2, "NoteID"), "55");  // a contact note keeps its key
  EXPECT_EQ(Column("NoteAttachments", 2, "AttachmentID"), "630");
  EXPECT_TRUE(context_.state.maps[kTicketContacts].empty());
}

TEST_F(RecordRestoreTest, ScansMatchOnTheRightFieldAndCollectInOrderWithDuplicates) {
  ArchiveWriter w;
  for (auto [id, ticket, contact] : {std::tuple{1, 77, 9}, std::tuple{2, 9, 77}, std::tuple{3, 77, 9},
                                     std::tuple{4, 77, 5}}) {
    TicketContactRecord link;
    link.TicketContactID = id;
    link.TicketID.value = ticket;
    link.ContactID.value = contact;
    w.Add(link);
  }
  Open(w);
  std::vector<std::int32_t> contacts;
  EXPECT_EQ(CollectScan(context_, kTicketContacts, 1, 77, 2, contacts), 0);
  EXPECT_EQ(contacts, (std::vector<std::int32_t>{9, 9, 5}));
  std::vector<std::int32_t> restored;
  EXPECT_EQ(RestoreScan(context_, kTicketContacts, FieldIs(1, 77), &restored), 0);
  EXPECT_EQ(restored, (std::vector<std::int32_t>{1, 3, 4}));
  EXPECT_EQ(store_.tables["TicketContacts"].rows.size(), 2u);  // 1 and 3 are the same link
}
