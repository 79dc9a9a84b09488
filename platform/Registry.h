// The registry service: keys and values under HKEY_LOCAL_MACHINE with Windows
// semantics at the interface (Windows error numbers, REG_* value types, names
// compared without regard to case). On Linux the store is a registry file in the
// registry editor's export format, named by TESSALY_REGISTRY (default
// /etc/corvane-tessaly/registry.reg). Every call reads the file afresh, so other
// processes' changes are seen; a write rewrites it atomically under a lock.
//
// The lock. Every write, and every read-modify-write of several values
// (RegUpdateValues), runs under one lock shared by all processes that use the
// same registry, and reads the values again once the lock is held, so that two
// runs that decide on the same stored value cannot both act on it. A lock that
// another process holds is waited for at most kRegistryLockWaitSeconds, with one
// notice (platform/Notice.h) naming what is waited for; then the call fails with
// kErrorTimeout. On Linux the lock is an advisory lock (flock) on the file
// "<registry file>.lock" beside the registry file, where a registry file that
// is a symbolic link counts as the file it leads to (so a run that names the
// link and one that names its target share the lock, and the link stays a
// link). A write replaces the file by rename and then flushes its folder; a
// failing folder flush is told as a notice, and the write counts as done.
// The Windows implementation
// (platform/win32/) must give the same guarantee with a named mutex (one name
// per key path, in the Global\ namespace so that services and interactive runs
// share it), taken with WaitForSingleObject for at most the same time around
// RegQueryValueExW and RegSetValueExW of the values concerned; WAIT_ABANDONED
// counts as taken. A Windows build without that mutex keeps the race between
// concurrent read-modify-writes and must say so in its README.
#pragma once

#include <cstdint>
#include <functional>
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
constexpr long kErrorDiskFull = 112;       // no room left for the rewritten file
constexpr long kErrorMoreData = 234;       // value larger than the caller's buffer
constexpr long kErrorBadDb = 1009;         // the registry file is malformed
constexpr long kErrorTimeout = 1460;       // the lock stayed held by another process

// The longest wait for the lock that another process holds.
constexpr int kRegistryLockWaitSeconds = 30;

// Value types, numbered as Windows numbers them.
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::uint32_t kRegQword = 11;

// The path of the registry file in use as set (TESSALY_REGISTRY or the
// default), before any symbolic link is followed.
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

// Opens `subkey` (backslash-separated, below HKEY_LOCAL_MACHINE). Full access is
// granted only where a write can succeed: the registry file writable, its folder
// writable (the lock file and the replacement file live there), the lock file
// usable and the lock obtainable within the wait (else 5, or kErrorTimeout for a
// lock that stays held). A missing file or key gives 2, a malformed file 1009.
// Every failure leaves LastRegistryProblem() naming the place and the reason.
long RegOpenKey(std::u16string_view subkey, bool full_access, std::unique_ptr<RegKeyHandle>& out);

// Reads a value's type and raw data (REG_SZ data is UTF-16LE, terminator
// included when the file stored one). Missing value or key: 2.
long RegQueryValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& type,
                   std::vector<std::uint8_t>& data);

// Stores a value with its type and raw data, keeping every other key, value and
// comment of the file and its encoding. Needs a key opened with full access (5).
long RegSetValue(const RegKeyHandle& key, std::u16string_view name, std::uint32_t type,
                 const std::vector<std::uint8_t>& data);

// The values of one key as they stood once the lock was held.
struct RegValueData {
  std::u16string name;
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
  bool remove = false;  // in an update: the value is deleted (a missing one is no failure)
};
class RegKeyValues {
 public:
  RegKeyValues() = default;
  explicit RegKeyValues(std::vector<RegValueData> values) : values_(std::move(values)) {}
  // As RegQueryValue, RegReadString and RegReadDword.
  long Query(std::u16string_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) const;
  long ReadString(std::u16string_view name, std::u16string& out) const;
  long ReadDword(std::u16string_view name, std::uint32_t& out) const;

 private:
  std::vector<RegValueData> values_;
};

// Every value of the key from one reading of the registry, so that values
// that are changed together (by RegUpdateValues) are seen together. (Windows:
// under the same mutex.)
long RegReadValues(const RegKeyHandle& key, RegKeyValues& out);

// The values that a read-modify-write stores, in order; none stores nothing.
using RegUpdate = std::function<std::vector<RegValueData>(const RegKeyValues& current)>;

// One read-modify-write of several values as one step: takes the lock (waiting
// as described above), reads the key afresh, calls `decide` with its values and
// stores what it returns in one replacement of the file. `decide` runs with the
// lock held and must not call the registry service itself. An exception from it
// leaves the file unchanged and passes on. Needs a key opened with full access.
long RegUpdateValues(const RegKeyHandle& key, const RegUpdate& decide);

// Builds the data of a string (terminated) or a 32-bit number value.
std::vector<std::uint8_t> RegStringData(std::u16string_view value);
std::vector<std::uint8_t> RegDwordData(std::uint32_t value);

// Convenience readers over RegQueryValue: a string value (REG_SZ or
// REG_EXPAND_SZ, data up to its first terminator) and a REG_DWORD value.
long RegReadString(const RegKeyHandle& key, std::u16string_view name, std::u16string& out);
long RegReadDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& out);
long RegWriteString(const RegKeyHandle& key, std::u16string_view name, std::u16string_view value);
long RegWriteDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t value);

// The detail of the last failure of this thread: the place (file, folder, lock
// file, line of a malformed entry) and the reason (missing, not writable, lock
// held, disk full), or empty when the last call succeeded or only a value was
// missing.
std::string LastRegistryProblem();

}  // namespace plat
