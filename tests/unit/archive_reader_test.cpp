// The archive reader: opening and checking files, walking the record indexes,
// loading and inflating blocks, the field reads, and what corrupt files give.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/RecordLayouts.h"
#include "platform/FilePath.h"
#include "platform/Text.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/Process.h"

using archive::ArchiveReader;
using archive::ArchiveStatus;
using archive::RecordEntry;
using testing_support::ArchiveWriter;
using testing_support::RecordBytes;

namespace {

std::u16string U16(const std::string& s) { return plat::FromUtf8(s); }

class ArchiveReaderTest : public ::testing::Test {
 protected:
  // Writes an image to a file of the temporary folder and returns its path.
  std::string Store(const std::string& image, const std::string& name = "a.arc") {
    const std::string path = dir_ / name;
    testing_support::WriteFile(path, image);
    return path;
  }
  int Open(ArchiveReader& reader, const std::string& path) { return reader.OpenArchive(U16(path)); }

  // Opens an image and reads the block of an entry.
  int OpenAndReadBlock(ArchiveReader& reader, const std::string& image, const RecordEntry& entry) {
    EXPECT_EQ(Open(reader, Store(image)), ArchiveStatus::Ok);
    return reader.ReadBlock(entry);
  }

  static RecordEntry EntryOf(const ArchiveWriter::Placement& p) {
    RecordEntry e;
    e.RecordID = p.recordId;
    e.BlockOffsetHigh = static_cast<std::uint32_t>(p.blockOffset >> 32);
    e.BlockOffsetLow = static_cast<std::uint32_t>(p.blockOffset);
    e.BlockLength = p.blockLength;
    return e;
  }

  std::vector<RecordEntry> Entries(ArchiveReader& reader, int kind, int* status = nullptr) {
    std::vector<RecordEntry> seen;
    const int s = reader.ForEachRecord(kind, [&](const RecordEntry& e) { seen.push_back(e); });
    if (status) *status = s;
    return seen;
  }

  testing_support::TempDir dir_;
};

ArchiveWriter TwoTicketsAndAContact() {
  ArchiveWriter w;
  w.Add(archive::kTickets, 500, RecordBytes().Int32(1).Int32(2));
  w.Add(archive::kContacts, 77, RecordBytes().String(u"Ann"));
  w.Add(archive::kTickets, 501, RecordBytes().Int32(3).Int32(4));
  return w;
}

TEST_F(ArchiveReaderTest, OpensAnArchiveAndWalksItsSectionsInIndexOrder) {
  ArchiveReader reader;
  EXPECT_FALSE(reader.IsOpen());
  for (std::size_t i = 0; i < archive::kSectionCount; ++i) {
    EXPECT_EQ(reader.Directory()[i].Kind, static_cast<int>(i));
    EXPECT_EQ(reader.Directory()[i].RecordCount, 0);
  }

  ArchiveWriter::FileMap map;
  const std::string image = TwoTicketsAndAContact().Build(&map);
  ASSERT_EQ(Open(reader, Store(image)), ArchiveStatus::Ok);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.FormatVersion(), archive::kCurrentFormatVersion);
  EXPECT_EQ(reader.FileSize(), image.size());
  EXPECT_EQ(reader.Directory()[archive::kTickets].RecordCount, 2);

  const auto tickets = Entries(reader, archive::kTickets);
  EXPECT_EQ(reader.CurrentKind(), archive::kTickets);
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0].RecordID, 500);
  EXPECT_EQ(tickets[1].RecordID, 501);
  EXPECT_EQ(tickets[1].BlockOffset(), map.records[2].blockOffset);
  EXPECT_EQ(tickets[1].BlockLength, map.records[2].blockLength);
  EXPECT_TRUE(Entries(reader, archive::kOutboundMessages).empty());

  RecordEntry found;
  ASSERT_EQ(reader.FindRecord(archive::kTickets, 501, found), ArchiveStatus::Ok);
  ASSERT_EQ(reader.ReadBlock(found), ArchiveStatus::Ok);
  std::int32_t a = 0, b = 0;
  EXPECT_EQ(reader.ReadInt32(a), ArchiveStatus::Ok);
  EXPECT_EQ(reader.ReadInt32(b), ArchiveStatus::Ok);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(reader.FindRecord(archive::kTickets, 77, found), ArchiveStatus::NotFound);
  EXPECT_EQ(reader.FindRecord(archive::kContacts, 77, found), ArchiveStatus::Ok);
}

// Whatever the file's length, once it holds a first word: another word than
// the magic means it is not an archive.
TEST_F(ArchiveReaderTest, AnotherFirstWordGivesBadMagicWhateverTheLength) {
  std::string image = TwoTicketsAndAContact().Build();
  testing_support::PutU32(image, 0, 0x01C0FA0D);  // the magic's bytes reversed
  for (std::size_t length : std::vector<std::size_t>{4, 5, 11, 12, 13, 12 + 16 * 118, image.size()}) {
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, Store(image.substr(0, length), "w.arc")), ArchiveStatus::BadMagic) << length;
    EXPECT_FALSE(reader.IsOpen()) << length;
  }
  ArchiveReader reader;
  EXPECT_EQ(Open(reader, Store(image.substr(0, 3), "w3.arc")), ArchiveStatus::ReadFailed);
}

TEST_F(ArchiveReaderTest, AnotherFirstWordGivesBadMagicAndNothingElseIsRead) {
  std::string image = TwoTicketsAndAContact().Build();
  testing_support::PutU32(image, 0, 0x0DFAC002);
  ArchiveReader reader;
  EXPECT_EQ(Open(reader, Store(image)), ArchiveStatus::BadMagic);
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.Directory()[archive::kTickets].RecordCount, 0);
  EXPECT_EQ(reader.FormatVersion(), 0);
  EXPECT_TRUE(Entries(reader, archive::kTickets).empty());
  RecordEntry entry;
  EXPECT_EQ(reader.FindRecord(archive::kTickets, 500, entry), ArchiveStatus::NotFound);
}

TEST_F(ArchiveReaderTest, FilesThatCannotBeOpenedOrAreCutShort) {
  const std::string image = TwoTicketsAndAContact().Build();
  struct Case {
    const char* what;
    std::string path;
    int status;
  } cases[] = {
      {"missing file", dir_ / "missing.arc", ArchiveStatus::OpenFailed},
      {"a folder", dir_.path(), ArchiveStatus::OpenFailed},
      {"empty path", "", ArchiveStatus::OpenFailed},
      {"empty file", Store("", "empty.arc"), ArchiveStatus::ReadFailed},
      {"three bytes of the magic", Store(image.substr(0, 3), "m.arc"), ArchiveStatus::ReadFailed},
      {"the magic alone", Store(image.substr(0, 4), "m4.arc"), ArchiveStatus::ReadFailed},
      {"half a header", Store(image.substr(0, 6), "h.arc"), ArchiveStatus::ReadFailed},
      {"all but one byte of the header", Store(image.substr(0, 11), "h11.arc"), ArchiveStatus::ReadFailed},
      {"cut in the directory", Store(image.substr(0, 12 + 16 * 50), "d.arc"), ArchiveStatus::ReadFailed},
  };
  for (const auto& c : cases) {
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, c.path), c.status) << c.what;
    EXPECT_FALSE(reader.IsOpen()) << c.what;
    EXPECT_EQ(reader.Directory()[archive::kTickets].RecordCount, 0) << c.what;
  }
}

TEST_F(ArchiveReaderTest, ProductPathsWithBackslashesAreOpened) {
  ASSERT_EQ(::mkdir((dir_ / "arch").c_str(), 0755), 0);
  Store(TwoTicketsAndAContact().Build(), "arch/2009.arc");
  std::string productPath = dir_ / "arch/2009.arc";
  for (char& c : productPath) {
    if (c == '/') c = '\\';
  }
  ArchiveReader reader;
  EXPECT_EQ(reader.OpenArchive(U16(productPath)), ArchiveStatus::Ok);
  EXPECT_EQ(Entries(reader, archive::kTickets).size(), 2u);

  // A UNC path keeps its double separator; drive paths and names pass as UTF-8.
  EXPECT_EQ(plat::NativePath(u"\\\\srv\\arch\\2009.arc"), "//srv/arch/2009.arc");
  EXPECT_EQ(plat::NativePath(u"D:\\arch\\caf\u00e9.arc"), "D:/arch/caf\xC3\xA9.arc");
}

TEST_F(ArchiveReaderTest, SectionCountsOtherThan118) {
  const std::string image = TwoTicketsAndAContact().Build();
  // More entries than the directory holds: only 118 are read (the file holds no
  // more), so the archive still opens and its sections are found.
  for (std::uint32_t count : {119u, 1000u, 0xFFFFFFFFu}) {
    std::string patched = image;
    testing_support::PutU32(patched, 8, count);
    ArchiveReader reader;
    ASSERT_EQ(Open(reader, Store(patched)), ArchiveStatus::Ok) << count;
    EXPECT_EQ(Entries(reader, archive::kTickets).size(), 2u) << count;
  }
  // Fewer: the entries not in the file stay empty.
  std::string patched = image;
  testing_support::PutU32(patched, 8, 25);
  ArchiveReader reader;
  ASSERT_EQ(Open(reader, Store(patched)), ArchiveStatus::Ok);
  EXPECT_EQ(Entries(reader, archive::kContacts).size(), 1u);
  EXPECT_TRUE(Entries(reader, archive::kTickets).empty());
}

TEST_F(ArchiveReaderTest, ABlockMustEndWithinTheFile) {
  ArchiveWriter::FileMap map;
  const std::string image = TwoTicketsAndAContact().Build(&map);
  const auto& last = map.records.back();
  ASSERT_EQ(last.blockOffset + last.blockLength, image.size());

  RecordEntry exact = EntryOf(last);
  RecordEntry oneBeyond = exact;
  oneBeyond.BlockLength += 1;
  RecordEntry pastEnd = exact;
  pastEnd.BlockOffsetLow = static_cast<std::uint32_t>(image.size() + 1);
  RecordEntry highHalf = exact;
  highHalf.BlockOffsetHigh = 1;
  RecordEntry wraps = exact;
  wraps.BlockOffsetHigh = wraps.BlockOffsetLow = 0xFFFFFFFF;

  ArchiveReader reader;
  EXPECT_EQ(OpenAndReadBlock(reader, image, exact), ArchiveStatus::Ok);
  EXPECT_EQ(reader.ReadBlock(oneBeyond), ArchiveStatus::SeekFailed);
  EXPECT_EQ(reader.ReadBlock(pastEnd), ArchiveStatus::SeekFailed);
  EXPECT_EQ(reader.ReadBlock(highHalf), ArchiveStatus::SeekFailed);
  EXPECT_EQ(reader.ReadBlock(wraps), ArchiveStatus::SeekFailed);

  // The same through the record index: the stored entry ends one byte beyond.
  std::string patched = image;
  testing_support::PutU32(patched, last.entryOffset + 12, static_cast<std::uint32_t>(last.blockLength + 1));
  ArchiveReader again;
  ASSERT_EQ(Open(again, Store(patched, "b.arc")), ArchiveStatus::Ok);
  RecordEntry entry;
  ASSERT_EQ(again.FindRecord(last.kind, last.recordId, entry), ArchiveStatus::Ok);
  EXPECT_EQ(again.ReadBlock(entry), ArchiveStatus::SeekFailed);
}

TEST_F(ArchiveReaderTest, RecordIndexesOutsideTheFileEndTheWalk) {
  ArchiveWriter::FileMap map;
  const std::string image = TwoTicketsAndAContact().Build(&map);
  const std::uint64_t ticketsEntry = 12 + 16 * archive::kTickets;

  std::string pastEnd = image;  // the index lies beyond the end of the file
  testing_support::PutU32(pastEnd, ticketsEntry + 4, 0x7);
  std::string tooMany = image;  // more entries than the file holds
  testing_support::PutU32(tooMany, ticketsEntry + 12, 0x7FFFFFFF);
  std::string negative = image;  // a negative count is an empty section
  testing_support::PutU32(negative, ticketsEntry + 12, 0xFFFFFFFF);

  struct Case {
    const char* what;
    std::string image;
    int status;
    std::size_t minVisited;
  } cases[] = {
      {"index past the end", pastEnd, ArchiveStatus::SeekFailed, 0},
      // The two real entries, then the bytes after them read as entries until
      // one would pass the end of the file.
      {"count past the end", tooMany, ArchiveStatus::SeekFailed, 2},
      {"negative count", negative, ArchiveStatus::Ok, 0},
  };
  for (const auto& c : cases) {
    ArchiveReader reader;
    ASSERT_EQ(Open(reader, Store(c.image)), ArchiveStatus::Ok) << c.what;
    int status = -1;
    const auto seen = Entries(reader, archive::kTickets, &status);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_GE(seen.size(), c.minVisited) << c.what;
    if (c.status == ArchiveStatus::Ok) {
      EXPECT_TRUE(seen.empty()) << c.what;
    }
    RecordEntry entry;
    EXPECT_EQ(reader.FindRecord(archive::kTickets, -12345, entry),
              c.status == ArchiveStatus::Ok ? ArchiveStatus::NotFound : c.status)
        << c.what;
  }
}

TEST_F(ArchiveReaderTest, BlocksThatDoNotInflate) {
  const std::string stream = testing_support::Deflate(std::string(1000, 'x'));
  std::string badChecksum = stream;
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  ArchiveWriter w;
  w.AddBlock(archive::kTickets, 1, "this is not a zlib stream");
  w.AddBlock(archive::kTickets, 2, stream.substr(0, stream.size() - 3));
  w.AddBlock(archive::kTickets, 3, badChecksum);
  w.AddBlock(archive::kTickets, 4, stream);
  ArchiveWriter::FileMap map;
  const std::string image = w.Build(&map);

  ArchiveReader reader;
  ASSERT_EQ(Open(reader, Store(image)), ArchiveStatus::Ok);
  ASSERT_EQ(reader.ReadBlock(EntryOf(map.records[3])), ArchiveStatus::Ok);
  EXPECT_EQ(reader.InflatedLength(), 1000u);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(reader.ReadBlock(EntryOf(map.records[i])), ArchiveStatus::InflateFailed) << i;
    // Nothing of the earlier, good block is left to be read.
    unsigned char b = 0;
    EXPECT_EQ(reader.ReadByte(b), ArchiveStatus::BufferFailed) << i;
  }
}

TEST_F(ArchiveReaderTest, ARecordWithoutDataReadsNothingFromTheFile) {
  ArchiveReader reader;
  ASSERT_EQ(Open(reader, Store(TwoTicketsAndAContact().Build())), ArchiveStatus::Ok);
  for (std::int32_t length : {0, -1, INT32_MIN}) {
    RecordEntry entry;
    entry.BlockOffsetHigh = 0xFFFFFFFF;  // would be past the end if it were read
    entry.BlockLength = length;
    EXPECT_EQ(reader.ReadBlock(entry), ArchiveStatus::InflateFailed) << length;
    EXPECT_EQ(reader.InflatedLength(), 0u);
  }
}

TEST_F(ArchiveReaderTest, ABlockThatInflatesPastTheBoundIsRefused) {
  ArchiveWriter w;
  w.AddBlock(archive::kTickets, 1, testing_support::Deflate(std::string(1 << 16, '\0')));
  w.AddBlock(archive::kTickets, 2, testing_support::Deflate(std::string((1 << 16) + 1, '\0')));
  ArchiveWriter::FileMap map;
  const std::string image = w.Build(&map);
  ArchiveReader reader;
  reader.SetMaxInflatedLength(1 << 16);
  ASSERT_EQ(Open(reader, Store(image)), ArchiveStatus::Ok);
  EXPECT_EQ(reader.ReadBlock(EntryOf(map.records[0])), ArchiveStatus::Ok);
  EXPECT_EQ(reader.InflatedLength(), 1u << 16);
  EXPECT_EQ(reader.ReadBlock(EntryOf(map.records[1])), ArchiveStatus::InflateFailed);
}

// Opens an archive of one record with these fields and reads its block.
class FieldReadTest : public ArchiveReaderTest {
 protected:
  void Load(const RecordBytes& fields) {
    ArchiveWriter w;
    w.Add(archive::kTickets, 1, fields);
    ASSERT_EQ(Open(reader_, Store(w.Build(), "f.arc")), ArchiveStatus::Ok);
    RecordEntry entry;
    ASSERT_EQ(reader_.FindRecord(archive::kTickets, 1, entry), ArchiveStatus::Ok);
    ASSERT_EQ(reader_.ReadBlock(entry), ArchiveStatus::Ok);
  }
  ArchiveReader reader_;
};

TEST_F(FieldReadTest, StringsKeepCapacityMinusOneCharactersAndSkipTheRest) {
  std::u16string longText;
  for (int i = 0; i < 300; ++i) longText.push_back(static_cast<char16_t>(u'A' + i % 26));
  Load(RecordBytes().String(longText).Int32(4242).String(u"").String(u"\u00e9t\u00e9").String(u"abc"));

  char16_t buffer[256];
  ASSERT_EQ(reader_.ReadString(buffer, 256), ArchiveStatus::Ok);
  EXPECT_EQ(std::u16string(buffer), longText.substr(0, 255));
  EXPECT_EQ(reader_.ReadPosition(), 604u);
  std::int32_t next = 0;
  ASSERT_EQ(reader_.ReadInt32(next), ArchiveStatus::Ok);
  EXPECT_EQ(next, 4242);
  ASSERT_EQ(reader_.ReadString(buffer, 256), ArchiveStatus::Ok);
  EXPECT_EQ(std::u16string(buffer), u"");
  ASSERT_EQ(reader_.ReadString(buffer, 256), ArchiveStatus::Ok);
  EXPECT_EQ(std::u16string(buffer), u"\u00e9t\u00e9");
  // Three characters in a buffer of three: two are kept.
  ASSERT_EQ(reader_.ReadString(buffer, 3), ArchiveStatus::Ok);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(reader_.ReadPosition(), reader_.InflatedLength());
}

TEST_F(FieldReadTest, TimestampsWithZeroDatesAreNull) {
  Load(RecordBytes()
           .NullTimestamp()
           .Timestamp(0, 0, 0, 5, 6, 7)
           .Timestamp(2009, 12, 31, 23, 59, 58, 123000000)
           .Timestamp(0, 0, 1));
  struct Expect {
    SQLLEN indicator;
    int year, month, day, hour;
  } expected[] = {{-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 5}, {16, 2009, 12, 31, 23}, {16, 0, 0, 1, 0}};
  for (const auto& e : expected) {
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN indicator = 99;
    ASSERT_EQ(reader_.ReadTimestamp(ts, indicator), ArchiveStatus::Ok);
    EXPECT_EQ(indicator, e.indicator);
    EXPECT_EQ(ts.year, e.year);
    EXPECT_EQ(ts.month, e.month);
    EXPECT_EQ(ts.day, e.day);
    EXPECT_EQ(ts.hour, e.hour);
  }
}

TEST_F(FieldReadTest, ALongTextIsReadWholeFromABlockLargerThanTheFirstBuffer) {
  std::u16string body;
  for (int i = 0; i < 20000; ++i) body.push_back(static_cast<char16_t>(0x400 + i % 200));
  Load(RecordBytes().Byte(1).Text(body).Byte(0xFE).FileData(std::string("\0\1\2", 3)));
  EXPECT_GT(reader_.InflatedLength(), archive::kInitialBufferSize);

  unsigned char flag = 0;
  ASSERT_EQ(reader_.ReadByte(flag), ArchiveStatus::Ok);
  EXPECT_EQ(flag, 1);
  archive::TextColumn text;
  ASSERT_EQ(reader_.ReadText(text), ArchiveStatus::Ok);
  EXPECT_EQ(text.View(), body);
  EXPECT_EQ(text.length, 40000);
  EXPECT_EQ(text.CapacityBytes(), 40002u);
  ASSERT_EQ(reader_.ReadByte(flag), ArchiveStatus::Ok);
  EXPECT_EQ(flag, 0xFE);
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(reader_.ReadFileData(data, size), ArchiveStatus::Ok);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(data[2], 2);
}

// An empty last field ends exactly at the end of the inflated data; around the
// working buffer's first size and its first growth, that end is also the end
// of the buffer, and none of the field reads may index past it.
TEST_F(FieldReadTest, AnEmptyLastFieldEndingAtTheBufferEndReadsAsEmpty) {
  for (std::size_t length : {16383u, 16384u, 16385u, 32768u}) {
    SCOPED_TRACE(length);
    const std::string filler(length - 8, 'a');
    Load(RecordBytes().FileData(filler).String(u""));
    ASSERT_EQ(reader_.InflatedLength(), length);
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(reader_.ReadFileData(data, size), ArchiveStatus::Ok);
    ASSERT_EQ(size, filler.size());
    const std::size_t last = reader_.ReadPosition();

    char16_t buffer[8] = {u'x'};
    EXPECT_EQ(reader_.ReadString(buffer, 8), ArchiveStatus::Ok);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(reader_.ReadPosition(), length);

    reader_.SetReadPosition(last);
    archive::TextColumn text;
    text.Set(u"old");
    EXPECT_EQ(reader_.ReadText(text), ArchiveStatus::Ok);
    EXPECT_EQ(text.View(), u"");
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(reader_.ReadPosition(), length);

    reader_.SetReadPosition(last);
    data = nullptr;
    size = 99;
    EXPECT_EQ(reader_.ReadFileData(data, size), ArchiveStatus::Ok);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, reader_.InflatedData() + length);
    EXPECT_EQ(reader_.ReadPosition(), length);

    unsigned char byte = 0;
    EXPECT_EQ(reader_.ReadByte(byte), ArchiveStatus::BufferFailed);
  }
}

TEST_F(FieldReadTest, ReadsPastTheRecordOrWithBadCountsFail) {
  struct Case {
    const char* what;
    RecordBytes fields;
  } cases[] = {
      {"negative count", RecordBytes().Int32(-2).String(u"padding padding")},
      {"count beyond the record", RecordBytes().Int32(40).String(u"short")},
      {"count of the whole record", RecordBytes().Int32(0x7FFFFFFF)},
      {"count cut short", RecordBytes().Raw("\x02\x00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A longer record first, so that left-over bytes would be there to be read.
    Load(RecordBytes().String(std::u16string(5000, u'z')));
    Load(c.fields);
    char16_t buffer[64];
    archive::TextColumn text;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(reader_.ReadString(buffer, 64), ArchiveStatus::BufferFailed);
    EXPECT_EQ(reader_.ReadText(text), ArchiveStatus::BufferFailed);
    EXPECT_EQ(reader_.ReadFileData(data, size), ArchiveStatus::BufferFailed);
    EXPECT_EQ(text.length, 0);
  }

  Load(RecordBytes().Int32(7).Byte(1));
  std::int32_t value = 0;
  unsigned char byte = 0;
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN indicator = 0;
  EXPECT_EQ(reader_.ReadInt32(value), ArchiveStatus::Ok);
  EXPECT_EQ(reader_.ReadInt32(value), ArchiveStatus::BufferFailed);
  EXPECT_EQ(reader_.ReadTimestamp(ts, indicator), ArchiveStatus::BufferFailed);
  EXPECT_EQ(reader_.ReadByte(byte), ArchiveStatus::Ok);
  EXPECT_EQ(reader_.ReadByte(byte), ArchiveStatus::BufferFailed);
  reader_.SetReadPosition(1u << 20);
  EXPECT_EQ(reader_.ReadByte(byte), ArchiveStatus::BufferFailed);
}

// A process other than the reader holds the archive open (as the product's
// writer does, with an exclusive advisory lock) until told to let go.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST_F(ArchiveReaderTest, AnArchiveHeldOpenElsewhereCannotBeOpened) {
  const std::string path = Store(TwoTicketsAndAContact().Build());
  {
    OtherHolder holder(path);
    ASSERT_TRUE(holder.locked());
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, path), ArchiveStatus::OpenFailed);
    EXPECT_FALSE(reader.IsOpen());
    holder.Release();
    EXPECT_EQ(Open(reader, path), ArchiveStatus::Ok);
    // While this reader holds it, the test writer cannot rewrite it, nor can a
    // second reader open it.
    EXPECT_THROW(TwoTicketsAndAContact().WriteTo(path), std::runtime_error);
    ArchiveReader second;
    EXPECT_EQ(Open(second, path), ArchiveStatus::OpenFailed);
    reader.Close();
    EXPECT_EQ(Open(second, path), ArchiveStatus::Ok);
  }
}

TEST_F(ArchiveReaderTest, OffsetsBeyondFourGigabytesInASparseFile) {
  const std::uint64_t base = (std::uint64_t{5} << 30) + 12345;  // 5 GiB and a bit
  ArchiveWriter w;
  w.SetDataOffset(base);
  w.Add(archive::kTickets, 9001, RecordBytes().Int32(11).String(u"far away"));
  w.Add(archive::kTickets, 9002, RecordBytes().Int32(22).String(u"farther"));
  const std::string path = dir_ / "big.arc";
  const auto map = w.WriteTo(path);
  ASSERT_GT(map.records.back().blockOffset, std::uint64_t{1} << 32);

  ArchiveReader reader;
  ASSERT_EQ(Open(reader, path), ArchiveStatus::Ok);
  EXPECT_EQ(reader.FileSize(), map.size);
  RecordEntry entry;
  ASSERT_EQ(reader.FindRecord(archive::kTickets, 9002, entry), ArchiveStatus::Ok);
  EXPECT_EQ(entry.BlockOffsetHigh, 1u);
  ASSERT_EQ(reader.ReadBlock(entry), ArchiveStatus::Ok);
  std::int32_t value = 0;
  char16_t text[32];
  ASSERT_EQ(reader.ReadInt32(value), ArchiveStatus::Ok);
  ASSERT_EQ(reader.ReadString(text, 32), ArchiveStatus::Ok);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(std::u16string(text), u"farther");
}

}  // namespace
