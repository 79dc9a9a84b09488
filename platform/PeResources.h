// Resources of a PE file (a Windows DLL) read as data only, as LoadLibraryEx with
// LOAD_LIBRARY_AS_DATAFILE and FindResource/LoadResource give them. Nothing of
// the file runs; every offset in it is checked against the file's bounds, so a
// truncated or hostile file can fail but never makes a read outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat {

inline constexpr std::uint16_t kResourceTypeString = 6;  // RT_STRING

class PeResourceFile {
 public:
  enum class Lookup {
    Found,       // data holds the resource's bytes
    NotFound,    // no such resource (or the resource directory is damaged)
    Unreadable,  // the resource is listed but its data lies outside the file
  };

  // Reads the file and checks its PE headers. Returns 0, or a Windows error
  // number: 2 or 3 when the file or its folder is missing, 5 when it cannot be
  // read, 8 when it does not fit in memory, 193 when it is not a PE file.
  static long Open(const std::string& path, std::unique_ptr<PeResourceFile>& out);

  // The same checks on a file's content already in memory: 0 or 193.
  static long FromBytes(std::vector<std::uint8_t> bytes, std::unique_ptr<PeResourceFile>& out);

  // Finds resource `id` of `type`: the language-neutral entry when the file has
  // one, otherwise the first language the file lists for it.
  Lookup Find(std::uint16_t type, std::uint16_t id, std::span<const std::uint8_t>& data) const;

 private:
  struct Section {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
  };

  PeResourceFile() = default;
  // The file range of `size` bytes at `rva`, if a section holds it whole.
  bool MapRva(std::uint32_t rva, std::uint32_t size, std::size_t& offset) const;
  // The entry of directory `dir` (an offset in the resource area) with integer
  // name `id`, or, with any_entry, its first id entry. Returns its OffsetToData.
  bool FindEntry(std::uint32_t dir, std::uint32_t id, bool any_entry, std::uint32_t& target) const;

  std::vector<std::uint8_t> bytes_;
  std::vector<Section> sections_;
  // The resource area: the file range from the resource directory to the end of
  // the section that holds it. Empty when the file has no resources.
  std::size_t resources_begin_ = 0;
  std::size_t resources_size_ = 0;
};

}  // namespace plat
