// The archive file reader: header and directory checks, record index walks,
// block loading and inflating, and the bounded field reads.
#include "archive/ArchiveReader.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>


namespace archive {

// Texts are copied from the UTF-16LE bytes of the file as they are.
static_assert(std::endian::native == std::endian::little, "the reader assumes a little-endian host");

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntrySize = 16;

std::uint16_t LoadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t LoadU32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::int32_t LoadI32(const unsigned char* p) { return static_cast<std::int32_t>(LoadU32(p)); }

SectionEntry ParseSection(const unsigned char* p) {
  SectionEntry s;
  s.Kind = LoadI32(p);
  s.IndexOffsetHigh = LoadU32(p + 4);
  s.IndexOffsetLow = LoadU32(p + 8);
  s.RecordCount = LoadI32(p + 12);
  return s;
}

}  // namespace

ArchiveReader::ArchiveReader(CODBCQuery* query)
    : query_(query), input_(kInitialBufferSize), working_(kInitialBufferSize) {
  ResetDirectory();
}

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::ResetDirectory() {
  header_ = ArchiveHeader{};
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    directory_[i] = SectionEntry{};
    directory_[i].Kind = static_cast<std::int32_t>(i);
  }
}

void ArchiveReader::Close() {
  file_.Close();  // also gives up the exclusive hold
  inflatedLength_ = 0;
  position_ = 0;
  ResetDirectory();
}

bool ArchiveReader::ReadExact(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
  return file_.ReadAt(offset, buffer, size);
}

int ArchiveReader::OpenArchive(std::u16string_view path) {
  Close();
  // The file is opened without sharing, for as long as the reader holds it: a
  // file that another holder has open that way cannot be opened.
  if (!file_.Open(path)) return ArchiveStatus::OpenFailed;

  // The first word decides whether the file is an archive at all, whatever
  // follows it: a file of at least 4 bytes that starts with another word is
  // not an archive (BadMagic), while an archive cut short in its header or
  // directory cannot be read (ReadFailed).
  unsigned char head[kHeaderSize];
  if (!ReadExact(0, head, 4)) {
    Close();
    return ArchiveStatus::ReadFailed;
  }
  if (LoadU32(head) != kArchiveMagic) {
    Close();
    return ArchiveStatus::BadMagic;
  }
  if (!ReadExact(4, head + 4, kHeaderSize - 4)) {
    Close();
    return ArchiveStatus::ReadFailed;
  }
  ArchiveHeader header;
  header.Magic = LoadU32(head);
  header.FormatVersion = LoadU32(head + 4);
  header.SectionCount = LoadU32(head + 8);

  // The directory has room for exactly kSectionCount entries; a file that
  // declares more has only its first kSectionCount read.
  const std::size_t count = std::min<std::size_t>(header.SectionCount, kSectionCount);
  unsigned char entries[kSectionCount * kEntrySize];
  if (!ReadExact(kHeaderSize, entries, count * kEntrySize)) {
    Close();
    return ArchiveStatus::ReadFailed;
  }
  header_ = header;
  for (std::size_t i = 0; i < count; ++i) directory_[i] = ParseSection(entries + i * kEntrySize);
  return ArchiveStatus::Ok;
}

namespace {

RecordEntry ParseEntry(const unsigned char* raw) {
  RecordEntry entry;
  entry.RecordID = LoadI32(raw);
  entry.BlockOffsetHigh = LoadU32(raw + 4);
  entry.BlockOffsetLow = LoadU32(raw + 8);
  entry.BlockLength = LoadI32(raw + 12);
  return entry;
}

// Entries of a section are read this many at a time.
constexpr std::size_t kEntriesPerRead = 4096;

}  // namespace

template <class Visit>
int ArchiveReader::WalkEntries(int kind, Visit&& visit) const {
  if (!file_.IsOpen()) {
    // Without a file only the empty directory is there: nothing to walk.
    for (const SectionEntry& section : directory_) {
      if (section.Kind == kind && section.RecordCount > 0) return ArchiveStatus::SeekFailed;
    }
    return ArchiveStatus::Ok;
  }
  std::vector<unsigned char> raw;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry& section = directory_[i];
    if (section.Kind != kind || section.RecordCount <= 0) continue;
    // Entry j lies at index offset + 16 j; the entries that end within the
    // file are read in bulk, and the first one beyond it ends the walk.
    const std::uint64_t base = section.IndexOffset();
    const std::uint64_t fitting = base > file_.Size() ? 0 : (file_.Size() - base) / kEntrySize;
    const auto count = static_cast<std::uint64_t>(section.RecordCount);
    const std::uint64_t readable = std::min(count, fitting);
    for (std::uint64_t j = 0; j < readable;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(readable - j, kEntriesPerRead));
      raw.resize(n * kEntrySize);
      if (!ReadExact(base + j * kEntrySize, raw.data(), raw.size())) return ArchiveStatus::SeekFailed;
      for (std::size_t e = 0; e < n; ++e) {
        if (!visit(ParseEntry(raw.data() + e * kEntrySize))) return ArchiveStatus::Ok;
      }
      j += n;
    }
    if (readable < count) return ArchiveStatus::SeekFailed;
  }
  return ArchiveStatus::Ok;
}

int ArchiveReader::ForEachRecord(int kind, const std::function<void(const RecordEntry&)>& visit) {
  currentKind_ = kind;
  return WalkEntries(kind, [&](const RecordEntry& entry) {
    visit(entry);
    return true;
  });
}

int ArchiveReader::FindRecord(int kind, std::int32_t recordId, RecordEntry& entry) {
  bool found = false;
  const int status = WalkEntries(kind, [&](const RecordEntry& candidate) {
    if (candidate.RecordID != recordId) return true;
    entry = candidate;
    found = true;
    return false;
  });
  if (found) return ArchiveStatus::Ok;
  return status != ArchiveStatus::Ok ? status : ArchiveStatus::NotFound;
}

int ArchiveReader::ReadBlock(const RecordEntry& entry) {
  inflatedLength_ = 0;
  position_ = 0;
  // A record without data has no stream to inflate; nothing is read.
  if (entry.BlockLength <= 0) return ArchiveStatus::InflateFailed;
  const std::uint64_t offset = entry.BlockOffset();
  const auto length = static_cast<std::size_t>(entry.BlockLength);
  if (!file_.IsOpen() || offset > file_.Size() || length > file_.Size() - offset) return ArchiveStatus::SeekFailed;
  if (input_.size() < length) {
    try {
      input_.resize(length);
    } catch (const std::bad_alloc&) {
      return ArchiveStatus::NoMemory;
    }
  }
  if (!ReadExact(offset, input_.data(), length)) return ArchiveStatus::ReadFailed;
  return Inflate(length);
}

int ArchiveReader::Inflate(std::size_t blockLength) {
  z_stream stream{};
  stream.next_in = input_.data();
  stream.avail_in = static_cast<uInt>(blockLength);
  if (inflateInit(&stream) != Z_OK) return ArchiveStatus::InflateFailed;

  int status = ArchiveStatus::Ok;
  std::size_t produced = 0;
  for (;;) {
    if (produced == working_.size()) {
      // Full: grow to the larger of twice what was produced and the block
      // length, within the bound of an inflated record.
      if (working_.size() >= maxInflatedLength_) {
        status = ArchiveStatus::InflateFailed;
        break;
      }
      const std::size_t target = std::min(std::max({produced * 2, blockLength, produced + 1}),
                                          maxInflatedLength_);
      try {
        working_.resize(target);
      } catch (const std::bad_alloc&) {
        status = ArchiveStatus::NoMemory;
        break;
      }
    }
    const std::size_t space = std::min<std::size_t>(working_.size() - produced, UINT_MAX);
    stream.next_out = working_.data() + produced;
    stream.avail_out = static_cast<uInt>(space);
    const int rc = inflate(&stream, Z_FINISH);
    produced += space - stream.avail_out;
    if (rc == Z_STREAM_END) break;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && stream.avail_out == 0) continue;
    status = ArchiveStatus::InflateFailed;  // corrupt or truncated stream
    break;
  }
  if (inflateEnd(&stream) != Z_OK && status == ArchiveStatus::Ok) status = ArchiveStatus::InflateFailed;
  if (status == ArchiveStatus::Ok) inflatedLength_ = produced;
  return status;
}

int ArchiveReader::Require(std::size_t n) const {
  if (position_ > inflatedLength_ || n > inflatedLength_ - position_) return ArchiveStatus::BufferFailed;
  return ArchiveStatus::Ok;
}

int ArchiveReader::ReadByte(unsigned char& value) {
  if (const int status = Require(1); status != ArchiveStatus::Ok) return status;
  value = working_.data()[position_];
  position_ += 1;
  return ArchiveStatus::Ok;
}

int ArchiveReader::ReadInt32(std::int32_t& value) {
  if (const int status = Require(4); status != ArchiveStatus::Ok) return status;
  value = LoadI32(working_.data() + position_);
  position_ += 4;
  return ArchiveStatus::Ok;
}

int ArchiveReader::ReadTimestamp(SQL_TIMESTAMP_STRUCT& value, SQLLEN& indicator) {
  if (const int status = Require(16); status != ArchiveStatus::Ok) return status;
  const unsigned char* p = working_.data() + position_;
  value.year = static_cast<SQLSMALLINT>(LoadU16(p));
  value.month = LoadU16(p + 2);
  value.day = LoadU16(p + 4);
  value.hour = LoadU16(p + 6);
  value.minute = LoadU16(p + 8);
  value.second = LoadU16(p + 10);
  value.fraction = LoadU32(p + 12);
  indicator = (value.year == 0 && value.month == 0 && value.day == 0) ? SQLLEN{SQL_NULL_DATA}
                                                                      : SQLLEN{16};
  position_ += 16;
  return ArchiveStatus::Ok;
}

namespace {

// Reads a byte count at `position` of data[0, length) and checks that the
// counted bytes follow; a negative count cannot be honoured either. The counted
// bytes may end exactly at the end of the working buffer (an empty last field),
// so the readers below address them as data() + offset, never by indexing,
// which would be one past the end.
int TakeCount(const unsigned char* data, std::size_t length, std::size_t position, std::size_t& count) {
  if (position > length || length - position < 4) return ArchiveStatus::BufferFailed;
  const std::int32_t n = LoadI32(data + position);
  if (n < 0 || static_cast<std::size_t>(n) > length - position - 4) return ArchiveStatus::BufferFailed;
  count = static_cast<std::size_t>(n);
  return ArchiveStatus::Ok;
}

}  // namespace

int ArchiveReader::ReadString(char16_t* buffer, std::size_t capacity) {
  if (capacity == 0) return ArchiveStatus::BufferFailed;
  std::size_t n = 0;
  if (const int status = TakeCount(working_.data(), inflatedLength_, position_, n); status != ArchiveStatus::Ok) {
    return status;
  }
  const std::size_t chars = n / 2;
  const std::size_t keep = chars < capacity ? chars : capacity - 1;
  std::memcpy(buffer, working_.data() + position_ + 4, keep * sizeof(char16_t));
  buffer[keep] = 0;
  position_ += 4 + n;
  return ArchiveStatus::Ok;
}

int ArchiveReader::ReadText(TextColumn& column) {
  std::size_t n = 0;
  if (const int status = TakeCount(working_.data(), inflatedLength_, position_, n); status != ArchiveStatus::Ok) {
    return status;
  }
  try {
    column.AssignBytes(working_.data() + position_ + 4, n);
  } catch (const std::bad_alloc&) {
    return ArchiveStatus::BufferFailed;
  }
  position_ += 4 + n;
  return ArchiveStatus::Ok;
}

int ArchiveReader::ReadFileData(const unsigned char*& data, std::size_t& size) {
  std::size_t n = 0;
  if (const int status = TakeCount(working_.data(), inflatedLength_, position_, n); status != ArchiveStatus::Ok) {
    return status;
  }
  data = working_.data() + position_ + 4;
  size = n;
  position_ += 4 + n;
  return ArchiveStatus::Ok;
}

}  // namespace archive
