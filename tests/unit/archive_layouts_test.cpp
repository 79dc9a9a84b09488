// Decoding archived records into table records: every field of every layout in
// its place, the initial values of new records, and the layouts' edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/RecordLayouts.h"
#include "archive/TableRecords.h"
#include "platform/Text.h"
#include "tests/support/ArchiveLayouts.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Process.h"

using namespace archive;
using testing_support::ArchiveWriter;
using testing_support::ColumnRef;
using testing_support::Encoding;
using testing_support::LayoutOf;
using testing_support::RecordBytes;

namespace {

// Opens a one-record archive of this writer release and reads the block.
class Decoding {
 public:
  Decoding(int kind, const RecordBytes& fields, std::int32_t formatVersion = kCurrentFormatVersion) {
    ArchiveWriter w(formatVersion);
    w.Add(kind, 1, fields);
    path_ = dir_ / "r.arc";
    testing_support::WriteFile(path_, w.Build());
    EXPECT_EQ(reader.OpenArchive(plat::FromUtf8(path_)), ArchiveStatus::Ok);
    RecordEntry entry;
    EXPECT_EQ(reader.FindRecord(kind, 1, entry), ArchiveStatus::Ok);
    EXPECT_EQ(reader.ReadBlock(entry), ArchiveStatus::Ok);
  }
  ArchiveReader reader;

 private:
  testing_support::TempDir dir_;
  std::string path_;
};

std::u16string Repeat(std::u16string_view seed, std::size_t length) {
  std::u16string out;
  while (out.size() < length) out += seed;
  out.resize(length);
  return out;
}

// Fills field i of a layout with a value of its own, writes it (strings longer
// than their buffer), and returns the bytes; `expected` receives what decoding
// must give.
template <class R>
RecordBytes DistinctFields(R& expected, std::int32_t formatVersion) {
  RecordBytes bytes;
  int i = 0;
  for (const auto& field : LayoutOf<R>().fields) {
    ++i;
    if (field.since2007 && formatVersion < kFormatVersion2007) continue;
    const ColumnRef ref = field.column(expected);
    switch (field.encoding) {
      case Encoding::Byte:
        ref.byte->value = static_cast<unsigned char>(100 + i);
        bytes.Byte(ref.byte->value);
        break;
      case Encoding::Int32:
        ref.int32->value = -1000 * i - 7;
        bytes.Int32(ref.int32->value);
        break;
      case Encoding::Timestamp: {
        auto& ts = ref.timestamp->value;
        ts.year = static_cast<SQLSMALLINT>(1990 + i);
        ts.month = static_cast<SQLUSMALLINT>(1 + i % 12);
        ts.day = static_cast<SQLUSMALLINT>(1 + i % 28);
        ts.hour = static_cast<SQLUSMALLINT>(i % 24);
        ts.minute = static_cast<SQLUSMALLINT>(i);
        ts.second = static_cast<SQLUSMALLINT>(59 - i);
        ts.fraction = 1000u * static_cast<unsigned>(i);
        ref.timestamp->indicator = 16;
        bytes.Timestamp(ts);
        break;
      }
      case Encoding::String: {
        const std::u16string stored =
            Repeat(plat::FromUtf8(std::string(field.name) + "\u00e9,"), field.capacity + 10);
        std::u16string_view kept(stored.data(), field.capacity - 1);
        std::copy(kept.begin(), kept.end(), ref.chars);
        ref.chars[kept.size()] = 0;
        bytes.String(stored);
        break;
      }
      case Encoding::Text: {
        const std::u16string text = Repeat(plat::FromUtf8(field.name), 300 + i);
        ref.text->Set(text);
        bytes.Text(text);
        break;
      }
    }
  }
  return bytes;
}

// Compares two records column by column through the layout.
template <class R>
void ExpectSameColumns(R& expected, R& actual) {
  EXPECT_EQ(actual.*LayoutOf<R>().key, expected.*LayoutOf<R>().key);
  for (const auto& field : LayoutOf<R>().fields) {
    SCOPED_TRACE(field.name);
    const ColumnRef e = field.column(expected);
    const ColumnRef a = field.column(actual);
    switch (field.encoding) {
      case Encoding::Byte: EXPECT_EQ(a.byte->value, e.byte->value); break;
      case Encoding::Int32: EXPECT_EQ(a.int32->value, e.int32->value); break;
      case Encoding::Timestamp:
        EXPECT_EQ(a.timestamp->indicator, e.timestamp->indicator);
        EXPECT_EQ(a.timestamp->value.year, e.timestamp->value.year);
        EXPECT_EQ(a.timestamp->value.month, e.timestamp->value.month);
        EXPECT_EQ(a.timestamp->value.day, e.timestamp->value.day);
        EXPECT_EQ(a.timestamp->value.hour, e.timestamp->value.hour);
        EXPECT_EQ(a.timestamp->value.minute, e.timestamp->value.minute);
        EXPECT_EQ(a.timestamp->value.second, e.timestamp->value.second);
        EXPECT_EQ(a.timestamp->value.fraction, e.timestamp->value.fraction);
        break;
      case Encoding::String:
        EXPECT_EQ(std::u16string(a.chars), std::u16string(e.chars));
        break;
      case Encoding::Text:
        EXPECT_EQ(a.text->View(), e.text->View());
        EXPECT_EQ(a.text->length, e.text->length);
        break;
    }
  }
}

template <class R>
void DecodesEveryFieldInPlace(std::int32_t formatVersion) {
  R expected;
  expected.*LayoutOf<R>().key = 4321;
  RecordBytes bytes = DistinctFields(expected, formatVersion);
  const std::size_t recordLength = bytes.bytes().size();
  if constexpr (std::is_same_v<R, AttachmentRecord>) bytes.FileData("contents");

  Decoding d(R::kKind, bytes, formatVersion);
  R actual;
  ASSERT_EQ(DecodeRecord(d.reader, 4321, actual), ArchiveStatus::Ok);
  ExpectSameColumns(expected, actual);
  // The decoder consumed the fields and nothing more.
  EXPECT_EQ(d.reader.ReadPosition(), recordLength);

  // A record cut one byte short is a failed field read.
  Decoding cut(R::kKind, RecordBytes().Raw(std::string_view(bytes.bytes()).substr(0, recordLength - 1)),
               formatVersion);
  R partial;
  EXPECT_EQ(DecodeRecord(cut.reader, 4321, partial), ArchiveStatus::BufferFailed);
}

TEST(RecordLayouts, EveryFieldOfEveryRecordLandsInItsColumn) {
  testing_support::ForEachRecordType([](auto&& blank) {
    using R = std::decay_t<decltype(blank)>;
    SCOPED_TRACE(R::kKind);
    DecodesEveryFieldInPlace<R>(kCurrentFormatVersion);
  });
}

TEST(RecordLayouts, NewRecordsStartEmptyWithTheirDefaults) {
  testing_support::ForEachRecordType([](auto&& fresh) {
    using R = std::decay_t<decltype(fresh)>;
    SCOPED_TRACE(R::kKind);
    R record;
    EXPECT_EQ(record.*LayoutOf<R>().key, 0);
    for (const auto& field : LayoutOf<R>().fields) {
      SCOPED_TRACE(field.name);
      const ColumnRef c = field.column(record);
      switch (field.encoding) {
        case Encoding::Byte: EXPECT_EQ(c.byte->value, 0); break;
        case Encoding::Int32: {
          const std::string name = field.name;
          int expected = 0;
          if (R::kKind == kOutboundMessages && name == "PriorityID") expected = 3;
          if (R::kKind == kInboundMessages && name == "PriorityID") expected = 3;
          if (R::kKind == kInboundMessages && name == "VirusScanStateID") expected = 1;
          if (R::kKind == kAttachments && name == "VirusScanStateID") expected = 1;
          EXPECT_EQ(c.int32->value, expected);
          break;
        }
        case Encoding::Timestamp:
          EXPECT_TRUE(c.timestamp->IsNull());
          EXPECT_EQ(c.timestamp->value.year, 0);
          break;
        case Encoding::String: EXPECT_EQ(c.chars[0], 0); break;
        case Encoding::Text:
          EXPECT_EQ(c.text->CapacityBytes(), 32u);
          EXPECT_EQ(c.text->length, 0);
          for (int i = 0; i < 16; ++i) EXPECT_EQ(c.text->Data()[i], 0);
          break;
      }
    }
  });
}

struct EdgeCase {
  const char* what;
  std::int32_t formatVersion;
  int kind;
  RecordBytes fields;
  std::function<void(ArchiveReader&)> check;
};

RecordBytes OutboundFields(bool withDrafts) {
  RecordBytes b;
  b.Int32(500).String(u"from@x").String(u"to@x").Timestamp(2009, 3, 4, 5, 6, 7).String(u"Re: hello");
  b.String(u"text").String(u"plain").Int32(2).NullTimestamp().Byte(0).Int32(12).Int32(34).Byte(1);
  b.Int32(5).Int32(6).Text(u"body").Text(u"to@x").Text(u"").Text(u"").Text(u"reply@x");
  b.Int32(21).Int32(22).Int32(4).Int32(24).Int32(25).Int32(26);
  if (withDrafts) b.Byte(1).Byte(1).Int32(29).Byte(2).Byte(1).Byte(1).Int32(33);
  return b;
}

void ExpectOutbound(ArchiveReader& reader, bool withDrafts) {
  OutboundMessageRecord r;
  ASSERT_EQ(DecodeRecord(reader, 3000, r), ArchiveStatus::Ok);
  EXPECT_EQ(r.OutboundMessageID, 3000);
  EXPECT_EQ(r.TicketID.value, 500);
  EXPECT_EQ(r.Subject.View(), u"Re: hello");
  EXPECT_EQ(r.ReplyToIDIsInbound.value, 1);
  EXPECT_EQ(r.Body.View(), u"body");
  EXPECT_EQ(r.EmailCc.length, 0);
  EXPECT_EQ(r.EmailReplyTo.View(), u"reply@x");
  EXPECT_EQ(r.PriorityID.value, 4);
  EXPECT_EQ(r.OriginalTicketBoxID.value, 26);
  const int draft[] = {r.DraftCloseTicket.value, r.DraftRouteToMe.value, r.TicketCategoryID.value,
                       r.FooterLocation.value, r.ReadReceipt.value, r.DeliveryConfirmation.value,
                       r.MultiMail.value};
  const int expected[] = {1, 1, 29, 2, 1, 1, 33};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(draft[i], withDrafts ? expected[i] : 0) << 27 + i;
  EXPECT_EQ(reader.ReadPosition(), reader.InflatedLength());
}

TEST(RecordLayouts, EdgeCases) {
  const std::u16string name200 = Repeat(u"0123456789", 200);
  const EdgeCase cases[] = {
      {"outbound message of release 2.0.0.6: 26 fields", 0x02000006, kOutboundMessages, OutboundFields(false),
       [](ArchiveReader& r) { ExpectOutbound(r, false); }},
      {"outbound message of release 2.0.0.7: 33 fields", 0x02000007, kOutboundMessages, OutboundFields(true),
       [](ArchiveReader& r) { ExpectOutbound(r, true); }},
      {"outbound message of release 5.1.0.0: 33 fields", 0x05010000, kOutboundMessages, OutboundFields(true),
       [](ArchiveReader& r) { ExpectOutbound(r, true); }},
      // The version compares as a signed number: a top bit set reads as old.
      {"outbound message of a negative release: 26 fields", static_cast<std::int32_t>(0x82000007u),
       kOutboundMessages, OutboundFields(false), [](ArchiveReader& r) { ExpectOutbound(r, false); }},
      {"inbound message with a 200-character sender name", kCurrentFormatVersion, kInboundMessages,
       RecordBytes()
           .Int32(500)
           .String(u"ann@example.com")
           .String(name200)
           .String(u"desk@example.com")
           .Timestamp(2009, 1, 2, 3, 4, 5)
           .String(u"Help")
           .String(u"text")
           .String(u"html")
           .Byte(0)
           .Int32(0)
           .NullTimestamp()
           .Int32(13)
           .Int32(14)
           .Int32(2)
           .Int32(0)
           .Byte(0)
           .String(u"")
           .Text(u"the body")
           .Text(u"Received: x")
           .Text(u"desk@example.com")
           .Text(u"")
           .Text(u"")
           .Int32(77)
           .Int32(3)
           .Int32(0)
           .Timestamp(2009, 1, 2, 3, 4, 9)
           .Int32(27)
           .Int32(28)
           .Int32(29)
           .Byte(1)
           .String(u"receipt@example.com"),
       [name200](ArchiveReader& reader) {
         InboundMessageRecord r;
         ASSERT_EQ(DecodeRecord(reader, 17, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.EmailFromName.View(), name200.substr(0, 128));
         EXPECT_EQ(r.EmailPrimaryTo.View(), u"desk@example.com");
         EXPECT_EQ(r.EmailDateTime.value.second, 5);
         EXPECT_EQ(r.Subject.View(), u"Help");
         EXPECT_TRUE(r.DeletedTime.IsNull());
         EXPECT_EQ(r.VirusScanStateID.value, 2);
         EXPECT_EQ(r.PopHeaders.View(), u"Received: x");
         EXPECT_EQ(r.ContactID.value, 77);
         EXPECT_EQ(r.DateReceived.value.second, 9);
         EXPECT_EQ(r.OriginalTicketBoxID.value, 27);
         EXPECT_EQ(r.OriginalOwnerID.value, 28);
         EXPECT_EQ(r.OriginalTicketCategoryID.value, 29);
         EXPECT_EQ(r.ReadReceipt.value, 1);
         EXPECT_EQ(r.ReadReceiptTo.View(), u"receipt@example.com");
       }},
      {"ticket with a NULL tickler date", kCurrentFormatVersion, kTickets,
       RecordBytes()
           .Int32(1)
           .Int32(2)
           .Int32(3)
           .String(u"Printer on fire")
           .String(u"Ann")
           .Int32(4)
           .Timestamp(2009, 6, 1)
           .Timestamp(2009, 6, 2)
           .Int32(90)
           .Byte(1)
           .Byte(0)
           .Byte(0)
           .NullTimestamp()
           .Int32(0)
           .Int32(0)
           .Int32(1)
           .NullTimestamp()
           .Int32(66)
           .Int32(7)
           .Timestamp(2009, 6, 3),
       [](ArchiveReader& reader) {
         TicketRecord r;
         ASSERT_EQ(DecodeRecord(reader, 500, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.TicketID, 500);
         EXPECT_TRUE(r.TicklerDateToReopen.IsNull());
         EXPECT_EQ(r.UseTickler.value, 1);
         EXPECT_EQ(r.FolderID.value, 66);
         EXPECT_EQ(r.TicketCategoryID.value, 7);
         EXPECT_EQ(r.LockedTime.value.day, 3);
         EXPECT_EQ(r.LockedTime.indicator, 16);
       }},
      {"note attachment 12, 345, 1", kCurrentFormatVersion, kNoteAttachments,
       RecordBytes().Int32(12).Int32(345).Int32(1),
       [](ArchiveReader& reader) {
         NoteAttachmentRecord r;
         ASSERT_EQ(DecodeRecord(reader, 8, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.NoteID.value, 12);
         EXPECT_EQ(r.AttachmentID.value, 345);
         EXPECT_EQ(r.NoteTypeID.value, 1);
       }},
      {"ticket contact 77, 9", kCurrentFormatVersion, kTicketContacts, RecordBytes().Int32(77).Int32(9),
       [](ArchiveReader& reader) {
         TicketContactRecord r;
         ASSERT_EQ(DecodeRecord(reader, 8, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.TicketID.value, 77);
         EXPECT_EQ(r.ContactID.value, 9);
       }},
      {"outbound message contact 77, 9", kCurrentFormatVersion, kOutboundMessageContacts,
       RecordBytes().Int32(77).Int32(9),
       [](ArchiveReader& reader) {
         OutboundMessageContactRecord r;
         ASSERT_EQ(DecodeRecord(reader, 8, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.ContactID.value, 77);
         EXPECT_EQ(r.OutboundMessageID.value, 9);
       }},
      {"inbound message attachment 77, 9", kCurrentFormatVersion, kInboundMessageAttachments,
       RecordBytes().Int32(77).Int32(9),
       [](ArchiveReader& reader) {
         InboundMessageAttachmentRecord r;
         ASSERT_EQ(DecodeRecord(reader, 8, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.InboundMessageID.value, 77);
         EXPECT_EQ(r.AttachmentID.value, 9);
       }},
      {"outbound message attachment 77, 9", kCurrentFormatVersion, kOutboundMessageAttachments,
       RecordBytes().Int32(77).Int32(9),
       [](ArchiveReader& reader) {
         OutboundMessageAttachmentRecord r;
         ASSERT_EQ(DecodeRecord(reader, 8, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.OutboundMessageID.value, 77);
         EXPECT_EQ(r.AttachmentID.value, 9);
       }},
      {"attachment followed by its contents", kCurrentFormatVersion, kAttachments,
       RecordBytes()
           .String(u"2009\\06\\a1.dat")
           .Int32(3)
           .Int32(1)
           .String(u"")
           .String(u"application")
           .String(u"pdf")
           .String(u"noteattach")
           .String(u"report.pdf")
           .String(u"<cid>")
           .Byte(0)
           .FileData("PDF"),
       [](ArchiveReader& reader) {
         AttachmentRecord r;
         ASSERT_EQ(DecodeRecord(reader, 345, r), ArchiveStatus::Ok);
         EXPECT_EQ(r.AttachmentLocation.View(), u"2009\\06\\a1.dat");
         EXPECT_EQ(r.FileSize.value, 3);
         EXPECT_EQ(r.ContentDisposition.View(), u"noteattach");
         EXPECT_EQ(r.FileName.View(), u"report.pdf");
         const unsigned char* data = nullptr;
         std::size_t size = 0;
         ASSERT_EQ(reader.ReadFileData(data, size), ArchiveStatus::Ok);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "PDF");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoding d(c.kind, c.fields, c.formatVersion);
    c.check(d.reader);
  }
}

TEST(RecordLayouts, OlderOutboundMessagesHaveTwentySixFieldsInEveryColumn) {
  DecodesEveryFieldInPlace<OutboundMessageRecord>(0x02000006);
  DecodesEveryFieldInPlace<OutboundMessageRecord>(0x02000007);
}

TEST(RecordLayouts, AFailedFieldReadStopsTheDecodingThere) {
  // The subject's count runs past the record: the fields before it are read,
  // the later ones keep their initial values.
  Decoding d(kTickets, RecordBytes().Int32(1).Int32(2).Int32(3).Int32(1000).String(u"x"));
  TicketRecord r;
  EXPECT_EQ(DecodeRecord(d.reader, 500, r), ArchiveStatus::BufferFailed);
  EXPECT_EQ(r.OwnerID.value, 3);
  EXPECT_EQ(r.Subject.View(), u"");
  EXPECT_EQ(r.PriorityID.value, 0);
}

}  // namespace
