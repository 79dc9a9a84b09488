// A writer of archive files for the tests, from the archive format: records are
// given as table records or as field bytes, each is deflated into its own
// block, and the file gets the header, the 118-entry directory and the record
// indexes. The program itself never writes archives.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/TableRecords.h"
#include "tests/support/ArchiveLayouts.h"

namespace testing_support {

// The inflated bytes of one record, built field by field.
class RecordBytes {
 public:
  RecordBytes& Byte(unsigned value);
  RecordBytes& Int32(std::int32_t value);
  RecordBytes& Timestamp(const SQL_TIMESTAMP_STRUCT& value);
  RecordBytes& Timestamp(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         std::uint32_t fraction = 0);
  RecordBytes& NullTimestamp() { return Raw(std::string(16, '\0')); }
  // A string or text field: byte count, then the UTF-16LE units.
  RecordBytes& String(std::u16string_view text);
  RecordBytes& Text(std::u16string_view text) { return String(text); }
  // A file-data field: byte count, then the bytes.
  RecordBytes& FileData(std::string_view bytes);
  RecordBytes& Raw(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The fields of a record in its archived order. Outbound messages of writer
// releases before 2.0.0.7 end after their 26th field.
template <class Record>
RecordBytes EncodeRecord(const Record& record, std::int32_t formatVersion = archive::kCurrentFormatVersion);

// zlib stream (RFC 1950) of the data.
std::string Deflate(std::string_view data, int level = -1);

// Little-endian patching of a file image.
void PutU32(std::string& image, std::uint64_t offset, std::uint32_t value);
std::uint32_t GetU32(const std::string& image, std::uint64_t offset);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::int32_t formatVersion = archive::kCurrentFormatVersion);

  std::int32_t formatVersion() const { return formatVersion_; }
  ArchiveWriter& SetCompressionLevel(int level);
  // Places the record indexes and blocks from this file offset on, with a hole
  // (sparse on disk) between the directory and them.
  ArchiveWriter& SetDataOffset(std::uint64_t offset);

  // A record of section `kind` whose block is the deflated fields.
  ArchiveWriter& Add(int kind, std::int32_t recordId, const RecordBytes& fields);
  // A table record, in its section, with its key as the record ID.
  template <class Record>
  ArchiveWriter& Add(const Record& record) {
    return Add(Record::kKind, record.*LayoutOf<Record>().key, EncodeRecord(record, formatVersion_));
  }
  // An attachment record followed by the file's contents.
  ArchiveWriter& AddAttachment(const archive::AttachmentRecord& record, std::string_view contents);
  // A record whose stored block is exactly these bytes.
  ArchiveWriter& AddBlock(int kind, std::int32_t recordId, std::string block);

  struct Placement {
    int kind;
    std::int32_t recordId;
    std::uint64_t entryOffset;  // of its 16-byte record entry
    std::uint64_t blockOffset;
    std::int32_t blockLength;
  };
  struct FileMap {
    std::uint64_t size = 0;
    std::array<std::uint64_t, archive::kSectionCount> indexOffset{};
    std::vector<Placement> records;  // in the order they were added
  };

  // The size the file will have.
  std::uint64_t Size() const { return Plan().size; }
  // The whole file image (for small archives without a hole).
  std::string Build(FileMap* map = nullptr) const;
  // Writes the file (sparse where the data offset leaves a hole) while holding
  // an exclusive advisory lock on it, as the product's writer holds the file.
  FileMap WriteTo(const std::string& path) const;

 private:
  struct Pending {
    int kind;
    std::int32_t recordId;
    std::string block;
  };
  FileMap Plan() const;
  template <class EmitFn>
  void Emit(const FileMap& map, EmitFn&& emit) const;

  std::int32_t formatVersion_;
  int level_ = -1;
  std::uint64_t dataOffset_ = 0;
  std::vector<Pending> records_;
};

// Encodes through the record's layout; a column whose type does not match the
// layout's encoding or string capacity is a fault of the record definition.
template <class Record>
RecordBytes EncodeRecord(const Record& record, std::int32_t formatVersion) {
  RecordBytes out;
  auto& mutableRecord = const_cast<Record&>(record);
  for (const auto& field : LayoutOf<Record>().fields) {
    if (field.since2007 && formatVersion < archive::kFormatVersion2007) continue;
    const ColumnRef ref = field.column(mutableRecord);
    if (ref.encoding != field.encoding || ref.capacity != field.capacity) {
      throw std::logic_error(std::string("column type does not match the archive layout: ") + field.name);
    }
    switch (ref.encoding) {
      case Encoding::Byte: out.Byte(ref.byte->value); break;
      case Encoding::Int32: out.Int32(ref.int32->value); break;
      case Encoding::Timestamp:
        if (ref.timestamp->IsNull()) {
          out.NullTimestamp();
        } else {
          out.Timestamp(ref.timestamp->value);
        }
        break;
      case Encoding::String: {
        std::size_t n = 0;
        while (n < ref.capacity && ref.chars[n] != 0) ++n;
        out.String(std::u16string_view(ref.chars, n));
        break;
      }
      case Encoding::Text: out.Text(ref.text->View()); break;
    }
  }
  return out;
}

}  // namespace testing_support
