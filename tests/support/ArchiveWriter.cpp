// The test archive writer.
#include "tests/support/ArchiveWriter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr std::uint64_t kDirectoryEnd = 12 + archive::kSectionCount * 16;

void AppendU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void AppendU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendOffset(std::string& out, std::uint64_t offset) {
  AppendU32(out, static_cast<std::uint32_t>(offset >> 32));  // high half first
  AppendU32(out, static_cast<std::uint32_t>(offset));
}

}  // namespace

RecordBytes& RecordBytes::Byte(unsigned value) {
  bytes_.push_back(static_cast<char>(value & 0xFF));
  return *this;
}

RecordBytes& RecordBytes::Int32(std::int32_t value) {
  AppendU32(bytes_, static_cast<std::uint32_t>(value));
  return *this;
}

RecordBytes& RecordBytes::Timestamp(const SQL_TIMESTAMP_STRUCT& v) {
  AppendU16(bytes_, static_cast<std::uint16_t>(v.year));
  AppendU16(bytes_, v.month);
  AppendU16(bytes_, v.day);
  AppendU16(bytes_, v.hour);
  AppendU16(bytes_, v.minute);
  AppendU16(bytes_, v.second);
  AppendU32(bytes_, v.fraction);
  return *this;
}

RecordBytes& RecordBytes::Timestamp(int year, int month, int day, int hour, int minute, int second,
                                    std::uint32_t fraction) {
  SQL_TIMESTAMP_STRUCT v{};
  v.year = static_cast<SQLSMALLINT>(year);
  v.month = static_cast<SQLUSMALLINT>(month);
  v.day = static_cast<SQLUSMALLINT>(day);
  v.hour = static_cast<SQLUSMALLINT>(hour);
  v.minute = static_cast<SQLUSMALLINT>(minute);
  v.second = static_cast<SQLUSMALLINT>(second);
  v.fraction = fraction;
  return Timestamp(v);
}

RecordBytes& RecordBytes::String(std::u16string_view text) {
  AppendU32(bytes_, static_cast<std::uint32_t>(text.size() * 2));
  for (char16_t c : text) AppendU16(bytes_, c);
  return *this;
}

RecordBytes& RecordBytes::FileData(std::string_view bytes) {
  AppendU32(bytes_, static_cast<std::uint32_t>(bytes.size()));
  bytes_.append(bytes);
  return *this;
}

RecordBytes& RecordBytes::Raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

std::string Deflate(std::string_view data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

void PutU32(std::string& image, std::uint64_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const std::string& image, std::uint64_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(image.at(offset + i));
  return v;
}

ArchiveWriter::ArchiveWriter(std::int32_t formatVersion) : formatVersion_(formatVersion) {}

ArchiveWriter& ArchiveWriter::SetCompressionLevel(int level) {
  level_ = level;
  return *this;
}

ArchiveWriter& ArchiveWriter::SetDataOffset(std::uint64_t offset) {
  dataOffset_ = offset;
  return *this;
}

ArchiveWriter& ArchiveWriter::Add(int kind, std::int32_t recordId, const RecordBytes& fields) {
  return AddBlock(kind, recordId, Deflate(fields.bytes(), level_));
}

ArchiveWriter& ArchiveWriter::AddAttachment(const archive::AttachmentRecord& record, std::string_view contents) {
  RecordBytes fields = EncodeRecord(record, formatVersion_);
  fields.FileData(contents);
  return Add(archive::kAttachments, record.AttachmentID, fields);
}

ArchiveWriter& ArchiveWriter::AddBlock(int kind, std::int32_t recordId, std::string block) {
  if (kind < 0 || kind >= static_cast<int>(archive::kSectionCount)) throw std::invalid_argument("kind");
  records_.push_back({kind, recordId, std::move(block)});
  return *this;
}

// Header and directory, then the record index of every section in kind order,
// then the blocks in the order the records were added.
ArchiveWriter::FileMap ArchiveWriter::Plan() const {
  FileMap map;
  std::array<std::uint64_t, archive::kSectionCount> count{};
  for (const auto& r : records_) ++count[r.kind];
  std::uint64_t at = dataOffset_ > kDirectoryEnd ? dataOffset_ : kDirectoryEnd;
  std::array<std::uint64_t, archive::kSectionCount> next{};
  for (std::size_t k = 0; k < archive::kSectionCount; ++k) {
    map.indexOffset[k] = at;
    next[k] = at;
    at += count[k] * 16;
  }
  for (const auto& r : records_) {
    map.records.push_back({r.kind, r.recordId, next[r.kind], at, static_cast<std::int32_t>(r.block.size())});
    next[r.kind] += 16;
    at += r.block.size();
  }
  map.size = at;
  return map;
}

template <class EmitFn>
void ArchiveWriter::Emit(const FileMap& map, EmitFn&& emit) const {
  std::string head;
  AppendU32(head, archive::kArchiveMagic);
  AppendU32(head, static_cast<std::uint32_t>(formatVersion_));
  AppendU32(head, archive::kSectionCount);
  std::array<std::int32_t, archive::kSectionCount> count{};
  for (const auto& r : records_) ++count[r.kind];
  for (std::size_t k = 0; k < archive::kSectionCount; ++k) {
    AppendU32(head, static_cast<std::uint32_t>(k));
    AppendOffset(head, map.indexOffset[k]);
    AppendU32(head, static_cast<std::uint32_t>(count[k]));
  }
  emit(0, head);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    std::string entry;
    AppendU32(entry, static_cast<std::uint32_t>(map.records[i].recordId));
    AppendOffset(entry, map.records[i].blockOffset);
    AppendU32(entry, static_cast<std::uint32_t>(map.records[i].blockLength));
    emit(map.records[i].entryOffset, entry);
  }
  for (std::size_t i = 0; i < records_.size(); ++i) emit(map.records[i].blockOffset, records_[i].block);
}

std::string ArchiveWriter::Build(FileMap* mapOut) const {
  const FileMap map = Plan();
  if (map.size > (std::uint64_t{1} << 30)) throw std::length_error("archive too large for an image");
  std::string image(map.size, '\0');
  Emit(map, [&](std::uint64_t offset, const std::string& bytes) { image.replace(offset, bytes.size(), bytes); });
  if (mapOut) *mapOut = map;
  return image;
}

#ifdef _WIN32
// Windows: the file written whole through a stream (the Windows test build has
// no reader in another process to hold it).
ArchiveWriter::FileMap ArchiveWriter::WriteTo(const std::string& path) const {
  const FileMap map = Plan();
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  Emit(map, [&](std::uint64_t offset, const std::string& bytes) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  // The file ends where the map says, also after a gap at its end.
  out.seekp(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(out.tellp());
  if (end < map.size) {
    out.seekp(static_cast<std::streamoff>(map.size - 1));
    out.put('\0');
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return map;
}
#else
ArchiveWriter::FileMap ArchiveWriter::WriteTo(const std::string& path) const {
  const FileMap map = Plan();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw std::runtime_error(path + " is held open by a reader");
  }
  bool ok = ::ftruncate(fd, 0) == 0;
  Emit(map, [&](std::uint64_t offset, const std::string& bytes) {
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
  });
  ok = ok && ::ftruncate(fd, static_cast<off_t>(map.size)) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
  return map;
}
#endif

}  // namespace testing_support
