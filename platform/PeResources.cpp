// A bounds-checked reader of the resource directory of PE files.
#include "platform/PeResources.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/FilePath.h"

namespace plat {

namespace {

constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kNamedEntryFlag = 0x80000000u;
constexpr std::uint16_t kLanguageNeutral = 0;

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// True when [at, at + size) lies within a buffer of `total` bytes.
bool Within(std::size_t total, std::size_t at, std::size_t size) {
  return at <= total && size <= total - at;
}

long ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case ENOMEM: return 8;
    default: return 5;
  }
}

long ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = OpenNativeFile(path, "rb");
  if (!f) return ErrorFromErrno(errno);
  long rc = 0;
  try {
    std::uint8_t chunk[65536];
    for (;;) {
      const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (got < sizeof chunk) {
        if (std::ferror(f)) rc = ErrorFromErrno(errno);
        break;
      }
      // The fields of a PE file are 32 bits wide; nothing beyond 4 GiB is reachable.
      if (bytes.size() > 0xFFFFFFFFu) {
        rc = 193;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    rc = 8;
  }
  std::fclose(f);
  return rc;
}

}  // namespace

long PeResourceFile::Open(const std::string& path, std::unique_ptr<PeResourceFile>& out) {
  std::vector<std::uint8_t> bytes;
  if (const long rc = ReadWholeFile(path, bytes); rc != 0) return rc;
  return FromBytes(std::move(bytes), out);
}

long PeResourceFile::FromBytes(std::vector<std::uint8_t> bytes,
                               std::unique_ptr<PeResourceFile>& out) {
  std::unique_ptr<PeResourceFile> file(new (std::nothrow) PeResourceFile);
  if (!file) return 8;
  file->bytes_ = std::move(bytes);
  const std::vector<std::uint8_t>& b = file->bytes_;
  const std::size_t total = b.size();

  // DOS header, then the PE signature and the COFF file header.
  if (total < 64 || b[0] != 'M' || b[1] != 'Z') return 193;
  const std::size_t pe = U32(b, 0x3C);
  if (!Within(total, pe, 24) || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] != 0 ||
      b[pe + 3] != 0)
    return 193;
  const std::size_t section_count = U16(b, pe + 6);
  const std::size_t optional_size = U16(b, pe + 20);
  const std::size_t optional = pe + 24;
  if (!Within(total, optional, optional_size) || optional_size < 2) return 193;

  // The optional header: where its data directories start depends on PE32 or PE32+.
  const std::uint16_t magic = U16(b, optional);
  std::size_t count_at = 0;
  if (magic == 0x10B)
    count_at = 92;
  else if (magic == 0x20B)
    count_at = 108;
  else
    return 193;
  if (optional_size < count_at + 4) return 193;
  const std::uint32_t directory_count = U32(b, optional + count_at);
  const std::size_t directories = optional + count_at + 4;

  // The section table follows the optional header.
  const std::size_t table = optional + optional_size;
  if (!Within(total, table, section_count * 40)) return 193;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t s = table + i * 40;
    file->sections_.push_back({U32(b, s + 12), U32(b, s + 16), U32(b, s + 20)});
  }

  // Data directory 2 is the resource directory; a file without one has no resources.
  const std::size_t resource_entry = directories + 2 * 8;
  if (directory_count > 2 && resource_entry + 8 <= optional + optional_size) {
    const std::uint32_t rva = U32(b, resource_entry);
    if (rva != 0) {
      for (const Section& s : file->sections_) {
        if (rva < s.virtual_address || rva - s.virtual_address >= s.raw_size) continue;
        const std::size_t begin = static_cast<std::size_t>(s.raw_offset) + (rva - s.virtual_address);
        std::size_t end = static_cast<std::size_t>(s.raw_offset) + s.raw_size;
        if (end > total) end = total;
        if (begin < end) {
          file->resources_begin_ = begin;
          file->resources_size_ = end - begin;
        }
        break;
      }
    }
  }
  out = std::move(file);
  return 0;
}

bool PeResourceFile::MapRva(std::uint32_t rva, std::uint32_t size, std::size_t& offset) const {
  for (const Section& s : sections_) {
    if (rva < s.virtual_address) continue;
    const std::uint32_t into = rva - s.virtual_address;
    if (into >= s.raw_size || size > s.raw_size - into) continue;
    const std::size_t at = static_cast<std::size_t>(s.raw_offset) + into;
    if (!Within(bytes_.size(), at, size)) return false;
    offset = at;
    return true;
  }
  return false;
}

bool PeResourceFile::FindEntry(std::uint32_t dir, std::uint32_t id, bool any_entry,
                               std::uint32_t& target) const {
  if (!Within(resources_size_, dir, 16)) return false;
  const std::size_t base = resources_begin_ + dir;
  const std::size_t named = U16(bytes_, base + 12);
  const std::size_t ids = U16(bytes_, base + 14);
  const std::size_t count = named + ids;
  if (!Within(resources_size_, dir + 16, count * 8)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = base + 16 + i * 8;
    const std::uint32_t name = U32(bytes_, entry);
    if (name & kNamedEntryFlag) continue;
    if (any_entry || name == id) {
      target = U32(bytes_, entry + 4);
      return true;
    }
  }
  return false;
}

PeResourceFile::Lookup PeResourceFile::Find(std::uint16_t type, std::uint16_t id,
                                            std::span<const std::uint8_t>& data) const {
  if (resources_size_ == 0) return Lookup::NotFound;
  // Three levels: type, name, language. The first two lead to subdirectories,
  // the third to a data entry.
  std::uint32_t by_type = 0;
  if (!FindEntry(0, type, false, by_type) || !(by_type & kSubdirectoryFlag)) return Lookup::NotFound;
  std::uint32_t by_name = 0;
  if (!FindEntry(by_type & ~kSubdirectoryFlag, id, false, by_name) ||
      !(by_name & kSubdirectoryFlag))
    return Lookup::NotFound;
  const std::uint32_t languages = by_name & ~kSubdirectoryFlag;
  std::uint32_t leaf = 0;
  if (!FindEntry(languages, kLanguageNeutral, false, leaf) &&
      !FindEntry(languages, 0, true, leaf))
    return Lookup::NotFound;
  if (leaf & kSubdirectoryFlag) return Lookup::NotFound;
  if (!Within(resources_size_, leaf, 16)) return Lookup::NotFound;

  // The data entry: the RVA and size of the resource's bytes.
  const std::size_t entry = resources_begin_ + leaf;
  const std::uint32_t rva = U32(bytes_, entry);
  const std::uint32_t size = U32(bytes_, entry + 4);
  std::size_t offset = 0;
  if (!MapRva(rva, size, offset)) return Lookup::Unreadable;
  data = std::span<const std::uint8_t>(bytes_.data() + offset, size);
  return Lookup::Found;
}

}  // namespace plat
