// The registry service: keys and values under HKEY_LOCAL_MACHINE with Windows
// semantics at the interface (Windows error numbers, REG_* value types, names
// compared without regard to case). On Linux the store is a registry file in the
// registry editor's export format, named by TESSALY_REGISTRY (default
// /etc/corvane-tessaly/registry.reg). Every call reads the file afresh, so other
// processes' changes are seen; a write rewrites it atomically under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Windows error numbers used at this interface.
constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;     // missing file, key or value
constexpr long kErrorAccessDenied = 5;     // full access asked, file not writable
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;       // value larger than the caller's buffer
constexpr long kErrorBadDb = 1009;         // the registry file is malformed

// Value types, numbered as Windows numbers them.
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::uint32_t kRegQword = 11;

// The path of the registry file in use (TESSALY_REGISTRY or the default).
std::string RegistryFilePath();

// An open key: the key's path below HKEY_LOCAL_MACHINE and the access it was
// opened with. Closing is dropping the object.
class RegKeyHandle {
 public:
  RegKeyHandle(std::u16string path, bool writable) : path_(std::move(path)), writable_(writable) {}
  const std::u16string& path() const { return path_; }
  bool writable() const { return writable_; }

 private:
  std::u16string path_;
  bool writable_;
};

// Opens `subkey` (backslash-separated, below HKEY_LOCAL_MACHINE). With
// full_access the file must be writable (else 5). A missing file or key gives 2,
// a malformed file 1009 (LastRegistryProblem() then names the file and line).
long RegOpenKey(std::u16string_view subkey, bool full_access, std::unique_ptr<RegKeyHandle>& out);

// Reads a value's type and raw data (REG_SZ data is UTF-16LE, terminator
// included when the file stored one). Missing value or key: 2.
long RegQueryValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& type,
                   std::vector<std::uint8_t>& data);

// Stores a value with its type and raw data, keeping every other key, value and
// comment of the file and its encoding. Needs a key opened with full access (5).
long RegSetValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t type,
                 const std::vector<std::uint8_t>& data);

// Convenience readers over RegQueryValue: a string value (REG_SZ or
// REG_EXPAND_SZ, data up to its first terminator) and a REG_DWORD value.
long RegReadString(const RegKeyHandle& key, std::u16string_view name, std::u16string& out);
long RegReadDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& out);
long RegWriteString(const RegKeyHandle& key, std::u16string_view name, std::u16string_view value);
long RegWriteDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t value);

// The detail of the last failure that was not a plain missing key or value (the
// file and line of a malformed entry, or the system's reason), or empty.
std::string LastRegistryProblem();

}  // namespace plat
