// The object restore against the straightforward scans it replaces: on
// archives with duplicate keys, repeated contacts, entries without data,
// corrupt and missing blocks, sections cut short and kinds in two sections,
// both must send the same statements with the same parameters and results,
// write the same files and give the same statuses, ID maps and results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/TicketObjects.h"
#include "platform/Text.h"
#include "tests/support/ArchiveSamples.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/MemoryStore.h"
#include "tests/support/Process.h"
#include "tests/support/ReferenceRestore.h"
#include "tests/support/TraceFiles.h"

using namespace archive;
using namespace testing_support;

namespace {

constexpr std::int32_t kTicket = 1;

struct Image {
  std::string bytes;
  ArchiveWriter::FileMap map;

  const ArchiveWriter::Placement& Last(int kind) const {
    const ArchiveWriter::Placement* last = nullptr;
    for (const auto& p : map.records) {
      if (p.kind == kind) last = &p;
    }
    if (last == nullptr) throw std::logic_error("no record of that kind");
    return *last;
  }
  const ArchiveWriter::Placement& Record(int kind, std::int32_t id) const {
    for (const auto& p : map.records) {
      if (p.kind == kind && p.recordId == id) return p;
    }
    throw std::logic_error("no such record");
  }
  void SetBlockLength(const ArchiveWriter::Placement& p, std::int32_t length) {
    PutU32(bytes, p.entryOffset + 12, static_cast<std::uint32_t>(length));
  }
  void Corrupt(const ArchiveWriter::Placement& p) {
    bytes[p.blockOffset + static_cast<std::uint64_t>(p.blockLength) / 2] ^= 0x5A;
    bytes[p.blockOffset + static_cast<std::uint64_t>(p.blockLength) - 1] ^= 0x5A;  // the checksum
  }
  void MoveBlockBeyondEnd(const ArchiveWriter::Placement& p) {
    PutU32(bytes, p.entryOffset + 4, 0);
    PutU32(bytes, p.entryOffset + 8, static_cast<std::uint32_t>(bytes.size() + 64));
  }
  // The section keeps its count but only its first `keep` entries are in the
  // file: the index moves to the end of the file, the rest lies beyond it.
  void Cut(int kind, std::size_t keep) {
    const std::uint64_t from = map.indexOffset[kind];
    const std::uint64_t to = bytes.size();
    bytes += bytes.substr(from, keep * 16);
    PutU32(bytes, 12 + 16 * kind + 4, static_cast<std::uint32_t>(to >> 32));
    PutU32(bytes, 12 + 16 * kind + 8, static_cast<std::uint32_t>(to));
  }
  // Section `from` of the directory is read as a second section of `to`.
  void Relabel(int from, int to) { PutU32(bytes, 12 + 16 * from, static_cast<std::uint32_t>(to)); }
};

SampleTicketSize Shape(int messages) {
  SampleTicketSize shape;
  shape.messages = messages;
  shape.bodyChars = 300;
  return shape;
}

TicketContactRecord Link(std::int32_t id, std::int32_t ticket, std::int32_t contact) {
  TicketContactRecord r;
  r.TicketContactID = id;
  r.TicketID.value = ticket;
  r.ContactID.value = contact;
  return r;
}

ContactRecord Contact(std::int32_t id, std::u16string_view name) {
  ContactRecord c;
  c.ContactID = id;
  c.Name.Set(name);
  c.DateCreated.value = SampleTime(2009, 5, 5);
  c.DateCreated.indicator = TimestampColumn::kPresent;
  return c;
}

AttachmentRecord Attachment(std::int32_t id, std::u16string_view location, std::int32_t size) {
  AttachmentRecord a;
  a.AttachmentID = id;
  a.AttachmentLocation.Set(location);
  a.FileSize.value = size;
  a.FileName.Set(u"report.pdf");
  a.ContentDisposition.Set(u"attachment");
  a.IsInbound.value = 1;
  return a;
}

OutboundMessageRecord OtherMessage(std::int32_t id) {
  OutboundMessageRecord m;
  m.OutboundMessageID = id;
  m.TicketID.value = 9;
  m.Subject.Set(u"Another ticket");
  m.Body.Set(u"Not this ticket's");
  return m;
}

TicketHistoryRecord OtherHistory(std::int32_t id) {
  TicketHistoryRecord h;
  h.TicketHistoryID = id;
  h.TicketID.value = 9;
  h.TicketActionID.value = 3;
  return h;
}

// Ticket 1 with two messages of each direction among three other tickets.
ArchiveWriter Samples() {
  ArchiveWriter w;
  AddSampleTicket(w, 2, Shape(1));
  AddSampleTicket(w, kTicket, Shape(2));
  AddSampleTicket(w, 3, Shape(1));
  AddSampleTicket(w, 4, Shape(2));
  return w;
}

struct Case {
  const char* name;
  std::function<void(ArchiveWriter&)> add;
  std::function<void(Image&)> patch;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Samples", [](ArchiveWriter&) {}, [](Image&) {}},
    {"DuplicateKeysAndRepeatedContacts",
     [](ArchiveWriter& w) {
       w.Add(Link(900, kTicket, 100));  // contact 100 twice in the ticket's list
       w.Add(Link(901, kTicket, 100));
       w.Add(Contact(100, u"Ann Example (second copy)"));  // two records under key 100
       w.AddAttachment(Attachment(170, u"2009\\02\\again.dat", 5), "AGAIN");  // two under key 170
       OutboundMessageContactRecord recipient;  // contact 101 is also a recipient
       recipient.OutboundMessageContactID = 902;
       recipient.ContactID.value = 101;
       recipient.OutboundMessageID.value = 140;
       w.Add(recipient);
     },
     [](Image&) {}},
    {"BlockLengthZero", [](ArchiveWriter&) {},
     [](Image& i) {
       i.SetBlockLength(i.Record(kContacts, 100), 0);
       i.SetBlockLength(i.Record(kAttachments, 171), 0);
       i.SetBlockLength(i.Record(kTicketContacts, 101), -4);
       i.SetBlockLength(i.Last(kTicketHistory), 0);
     }},
    {"CorruptLastBlockOfOutboundMessages",
     [](ArchiveWriter& w) { w.Add(OtherMessage(990)); },
     [](Image& i) { i.Corrupt(i.Last(kOutboundMessages)); }},
    {"CorruptLastBlockOfHistory",
     [](ArchiveWriter& w) { w.Add(OtherHistory(990)); },
     [](Image& i) { i.Corrupt(i.Last(kTicketHistory)); }},
    {"CorruptBlocksOfTheTicket", [](ArchiveWriter&) {},
     [](Image& i) {
       i.Corrupt(i.Record(kOutboundMessages, 140));
       i.Corrupt(i.Record(kContacts, 101));
       i.Corrupt(i.Record(kAttachments, 172));
       i.Corrupt(i.Record(kTicketNotes, 100));
     }},
    {"UnreadableEntryInTheMiddleOfContactLinks", [](ArchiveWriter&) {},
     [](Image& i) { i.Cut(kTicketContacts, 3); }},
    {"UnreadableEntryInTheMiddleOfHistory", [](ArchiveWriter&) {}, [](Image& i) { i.Cut(kTicketHistory, 5); }},
    {"UnreadableEntryInTheMiddleOfAttachments", [](ArchiveWriter&) {},
     [](Image& i) { i.Cut(kAttachments, 4); }},
    {"TwoSectionsOfOneKind",
     [](ArchiveWriter& w) {
       PersonalDataRecord personal;
       personal.PersonalDataID = 950;
       personal.ContactID.value = 101;
       personal.PersonalDataTypeID.value = 2;
       personal.DataValue.Set(u"+1 555 0101");
       w.Add(60, 950, EncodeRecord(personal));
       RecordBytes attachment = EncodeRecord(Attachment(173, u"2009\\03\\second.dat", 6));
       attachment.FileData("SECOND");
       w.Add(61, 173, attachment);
       w.Add(62, 903, EncodeRecord(Link(903, kTicket, 101)));
     },
     [](Image& i) {
       i.Relabel(60, kPersonalData);
       i.Relabel(61, kAttachments);
       i.Relabel(62, kTicketContacts);
     }},
    {"LastRecordsOfTheTicketFailToRestore",
     [](ArchiveWriter& w) {
       // Their keys are taken in the database by other rows (see Populate).
       OutboundMessageRecord message = OtherMessage(778);
       message.TicketID.value = kTicket;
       w.Add(message);
       TicketHistoryRecord history = OtherHistory(777);
       history.TicketID.value = kTicket;
       w.Add(history);
     },
     [](Image&) {}},
    {"MissingAttachmentBlocks",
     [](ArchiveWriter& w) { w.AddAttachment(Attachment(171, u"2009\\04\\late.dat", 4), "LATE"); },
     [](Image& i) {
       i.MoveBlockBeyondEnd(i.Record(kAttachments, 170));
       i.MoveBlockBeyondEnd(i.Last(kAttachments));
     }},
};

// What the database holds beforehand: one of the ticket's contacts, one of
// its attachment rows and one of its files are there already, and every
// seventh statement fails as a deadlock would.
void Populate(MemoryStore& store, TraceFiles& files) {
  store.tables["Contacts"].rows[812] = {{"Name", "Ann Example"}, {"DateCreated", "2009-2-2 9:30:0.0"}};
  store.tables["Attachments"].rows[640] = {{"AttachmentLocation", "2009\\01\\out.dat"}, {"FileSize", "100"}};
  store.tables["TicketNotes"].identity = 5;
  store.tables["TicketHistory"].rows[777] = {{"TicketID", "8"}};
  store.tables["OutboundMessages"].rows[778] = {{"TicketID", "8"}};
  files.folders.insert(u"/attach/in/2009");
  files.folders.insert(u"/attach/in/2009/01");
  files.files[u"/attach/in/2009/01/in.dat"] = "already there";
  store.fail = [](int n) { return n % 7 == 0; };
}

struct Outcome {
  int status = -1;
  std::vector<std::string> statements;
  std::vector<std::string> calls;
  std::map<std::u16string, std::string> files;
  std::array<IdMap, kSectionCount> maps{};
  bool keepExisting = true;
};

using Restore = std::function<int(RestoreContext&, std::int32_t)>;

class ObjectRestoreTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string Write(const Image& image) {
    const std::string path = dir_ / "a.arc";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(image.bytes.data(),
                                                                  static_cast<std::streamsize>(image.bytes.size()));
    return path;
  }
  static Outcome Run(const std::string& path, bool populated, const Restore& restore) {
    ArchiveReader reader;
    Outcome out;
    EXPECT_EQ(reader.OpenArchive(plat::FromUtf8(path)), 0);
    MemoryStore store;
    TraceFiles files;
    if (populated) Populate(store, files);
    RestoreContext context(reader, store, files);
    out.status = restore(context, kTicket);
    out.statements = store.trace;
    out.calls = files.trace;
    out.files = files.files;
    out.maps = context.state.maps;
    out.keepExisting = context.state.KeepExisting;
    return out;
  }
  static void ExpectSame(const Outcome& reference, const Outcome& fast) {
    EXPECT_EQ(fast.status, reference.status);
    EXPECT_EQ(fast.statements, reference.statements);
    EXPECT_EQ(fast.calls, reference.calls);
    EXPECT_EQ(fast.files, reference.files);
    EXPECT_EQ(fast.maps, reference.maps);
    EXPECT_EQ(fast.keepExisting, reference.keepExisting);
  }

  TempDir dir_;
};

TEST_P(ObjectRestoreTest, SameStatementsFilesAndStatusesAsTheStraightforwardScans) {
  ArchiveWriter writer = Samples();
  GetParam().add(writer);
  Image image;
  image.bytes = writer.Build(&image.map);
  GetParam().patch(image);
  const std::string path = Write(image);
  for (bool populated : {false, true}) {
    SCOPED_TRACE(populated ? "database with rows and failing statements" : "empty database");
    const Outcome reference = Run(path, populated, ReferenceRestoreObjectsOfTicket);
    const Outcome fast = Run(path, populated, RestoreObjectsOfTicket);
    // The reference did restore something of the ticket, so the comparison
    // covers the record and attachment restores.
    EXPECT_GT(reference.statements.size(), 20u);
    ExpectSame(reference, fast);
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, ObjectRestoreTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The sample ticket itself: its files are all written, and the history scan
// gives the result.
TEST_F(ObjectRestoreTest, SampleTicketIsRestoredWhole) {
  Image image;
  image.bytes = Samples().Build(&image.map);
  const Outcome fast = Run(Write(image), false, RestoreObjectsOfTicket);
  EXPECT_EQ(fast.status, 0);
  EXPECT_EQ(fast.files.size(), 5u);  // an attachment of each of the four messages and of the note
  EXPECT_EQ(fast.maps[kInboundMessages].size(), 2u);
  EXPECT_EQ(fast.maps[kOutboundMessages].size(), 2u);
  EXPECT_FALSE(fast.keepExisting);
}

// The index is read many entries at a time: a record far into a long section,
// across the reads, is found, and a section cut short still gives 9 at the
// first entry beyond the file.
TEST_F(ObjectRestoreTest, FindRecordAcrossBulkReadsOfTheIndex) {
  ArchiveWriter w;
  for (std::int32_t id = 1; id <= 9000; ++id) w.Add(Link(id, id, id));
  Image image;
  image.bytes = w.Build(&image.map);
  ArchiveReader reader;
  ASSERT_EQ(reader.OpenArchive(plat::FromUtf8(Write(image))), 0);
  RecordEntry entry;
  ASSERT_EQ(reader.FindRecord(kTicketContacts, 8193, entry), 0);
  EXPECT_EQ(entry.RecordID, 8193);
  EXPECT_EQ(reader.FindRecord(kTicketContacts, 9001, entry), ArchiveStatus::NotFound);
  int visited = 0;
  EXPECT_EQ(reader.ForEachRecord(kTicketContacts, [&](const RecordEntry&) { ++visited; }), 0);
  EXPECT_EQ(visited, 9000);

  image.Cut(kTicketContacts, 5000);
  ASSERT_EQ(reader.OpenArchive(plat::FromUtf8(Write(image))), 0);
  EXPECT_EQ(reader.FindRecord(kTicketContacts, 4999, entry), 0);
  EXPECT_EQ(reader.FindRecord(kTicketContacts, 5001, entry), ArchiveStatus::SeekFailed);
  visited = 0;
  EXPECT_EQ(reader.ForEachRecord(kTicketContacts, [&](const RecordEntry&) { ++visited; }), ArchiveStatus::SeekFailed);
  EXPECT_EQ(visited, 5000);
}

}  // namespace
