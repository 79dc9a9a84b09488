// Reader of the product's archive files: the header, the directory of 118
// sections (one per database table), each section's record index, and the
// records themselves, each its own zlib stream, inflated one at a time into a
// reused working buffer and read field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/RecordColumns.h"
#include "platform/ExclusiveFile.h"

class CODBCQuery;

namespace archive {

// Status codes of every reader operation; 0 is success.
struct ArchiveStatus {
  enum : int {
    Ok = 0,
    WriteFailed = 1,     // writing an attachment file failed
    ReadFailed = 2,      // reading the header, the directory or a block failed
    NoMemory = 3,        // growing the input buffer failed
    InflateFailed = 5,   // the block is not a zlib stream that inflates within bounds
    NotFound = 6,        // the wanted record is not in the archive
    BadMagic = 7,        // the file does not begin with the archive's magic word
    OpenFailed = 8,      // the file could not be opened (or another process holds it)
    SeekFailed = 9,      // an entry or block lies beyond the end of the file
    BufferFailed = 10,   // a field read reached past the record's inflated data
    NoArchiveRow = 11,   // Archives has no row for the requested ArchiveID
    CreateFailed = 12,   // creating an attachment file failed
    DatabaseError = 14,  // a database statement failed while restoring a record
    OtherError = 15,     // any other failure while restoring a record
  };
};

constexpr std::uint32_t kArchiveMagic = 0x0DFAC001;
constexpr std::size_t kSectionCount = 118;

// Writer releases (major in the high byte) that the record layouts depend on.
constexpr std::int32_t kFormatVersion2007 = 0x02000007;  // outbound message drafts
constexpr std::int32_t kCurrentFormatVersion = 0x05010000;

// The largest inflated record the reader accepts. A record holds at most one
// attachment's contents and a message's texts; no archive the product writes
// comes near this, and a corrupt or hostile block cannot make the reader
// allocate more.
constexpr std::size_t kMaxInflatedLength = std::size_t{1} << 30;  // 1 GiB

constexpr std::size_t kInitialBufferSize = 16384;

struct ArchiveHeader {
  std::uint32_t Magic = 0;
  std::uint32_t FormatVersion = 0;
  std::uint32_t SectionCount = 0;
};

struct SectionEntry {
  std::int32_t Kind = 0;
  std::uint32_t IndexOffsetHigh = 0;
  std::uint32_t IndexOffsetLow = 0;
  std::int32_t RecordCount = 0;  // 0 or less: the section is empty

  std::uint64_t IndexOffset() const {
    return (std::uint64_t{IndexOffsetHigh} << 32) | IndexOffsetLow;
  }
};

struct RecordEntry {
  std::int32_t RecordID = 0;
  std::uint32_t BlockOffsetHigh = 0;
  std::uint32_t BlockOffsetLow = 0;
  std::int32_t BlockLength = 0;  // 0 or less: the record has no data

  std::uint64_t BlockOffset() const {
    return (std::uint64_t{BlockOffsetHigh} << 32) | BlockOffsetLow;
  }
};

class ArchiveReader {
 public:
  // The query object is borrowed, for the archive path lookup and the record
  // restores; the reader owns nothing of it.
  explicit ArchiveReader(CODBCQuery* query = nullptr);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens the archive at a product path (backslashes allowed), for reading and
  // not shared: while the reader holds it, it holds an exclusive advisory lock,
  // and a file that another holder has locked gives OpenFailed. Reads and checks
  // the header and the directory: a file of 4 bytes or more whose first word is
  // not the magic gives BadMagic, a shorter file or one cut short after the
  // magic gives ReadFailed. A failed open leaves the reader without a file and
  // with the empty directory.
  int OpenArchive(std::u16string_view path);
  // Looks the archive's path up in Archives (ArcFilePath, up to 255
  // characters) through the query object, stores it in `path` and opens it.
  // NoArchiveRow when the table has no such row, or when the reader was made
  // without a query object; database errors propagate as ODBCError_t.
  int OpenArchiveById(std::int32_t archiveId, std::u16string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  void Close();

  // Calls visit with every record entry of every section of this kind, in index
  // order, and makes kind the current kind. An entry that cannot be read ends
  // the walk with SeekFailed. The index is read in bulk, many entries at a
  // time.
  int ForEachRecord(int kind, const std::function<void(const RecordEntry&)>& visit);

  // The first entry of the sections of this kind whose RecordID is recordId;
  // NotFound when there is none.
  int FindRecord(int kind, std::int32_t recordId, RecordEntry& entry);

  // Loads and inflates the entry's block into the working buffer and sets the
  // read position to its start.
  int ReadBlock(const RecordEntry& entry);

  // Field reads at the read position, each advancing it by what it consumed.
  // A read that reaches past the inflated data of the block gives BufferFailed.
  int ReadByte(unsigned char& value);
  int ReadInt32(std::int32_t& value);
  // A value whose year, month and day are all zero is NULL (indicator -1);
  // otherwise the indicator is 16.
  int ReadTimestamp(SQL_TIMESTAMP_STRUCT& value, SQLLEN& indicator);
  // Keeps at most capacity - 1 characters (capacity >= 1) and ends them with a
  // zero; the read position always moves past the whole stored string.
  int ReadString(char16_t* buffer, std::size_t capacity);
  template <std::size_t N>
  int ReadString(StringColumn<N>& column) { return ReadString(column.value, N); }
  // The whole text, whatever its length.
  int ReadText(TextColumn& column);
  // A file-data field: the stored bytes, valid until the next ReadBlock.
  int ReadFileData(const unsigned char*& data, std::size_t& size);

  // The column readers of the table records.
  int Read(IntColumn& column) { return ReadInt32(column.value); }
  int Read(ByteColumn& column) { return ReadByte(column.value); }
  int Read(TimestampColumn& column) { return ReadTimestamp(column.value, column.indicator); }
  template <std::size_t N>
  int Read(StringColumn<N>& column) { return ReadString(column); }
  int Read(TextColumn& column) { return ReadText(column); }

  std::size_t ReadPosition() const { return position_; }
  void SetReadPosition(std::size_t position) { position_ = position; }
  std::size_t InflatedLength() const { return inflatedLength_; }
  const unsigned char* InflatedData() const { return working_.data(); }

  int CurrentKind() const { return currentKind_; }
  void SetCurrentKind(int kind) { currentKind_ = kind; }
  std::int32_t FormatVersion() const { return static_cast<std::int32_t>(header_.FormatVersion); }
  const ArchiveHeader& Header() const { return header_; }
  const std::array<SectionEntry, kSectionCount>& Directory() const { return directory_; }
  std::uint64_t FileSize() const { return file_.Size(); }
  CODBCQuery* Query() const { return query_; }

  // Lowers the inflated-record bound (for tests of the bound itself).
  void SetMaxInflatedLength(std::size_t limit) { maxInflatedLength_ = limit; }

 private:
  void ResetDirectory();
  bool ReadExact(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;
  // Calls visit (returning false to stop) with the entries of the kind's
  // sections in directory and index order; SeekFailed at the first entry that
  // cannot be read.
  template <class Visit>
  int WalkEntries(int kind, Visit&& visit) const;
  int Inflate(std::size_t blockLength);
  // Makes sure n bytes are left at the read position; BufferFailed otherwise.
  int Require(std::size_t n) const;

  CODBCQuery* query_;
  plat::ExclusiveFile file_;
  ArchiveHeader header_;
  std::array<SectionEntry, kSectionCount> directory_{};
  std::vector<unsigned char> input_;
  std::vector<unsigned char> working_;
  std::size_t inflatedLength_ = 0;
  std::size_t position_ = 0;
  int currentKind_ = 0;
  std::size_t maxInflatedLength_ = kMaxInflatedLength;
};

}  // namespace archive
