// The product's registry key as the run holds it, and the reads and the one
// write of its values dbVersion and dbLogin.
#pragma once

#include <memory>
#include <string>

#include "platform/Registry.h"

inline constexpr std::u16string_view kProductKeyPath = u"Software\\Halbrook\\Corvane Tessaly";

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Opens the key below HKEY_LOCAL_MACHINE with full access; false on failure.
  bool Open(std::u16string_view path);
  // Closes the handle; true when one was open.
  bool Close();
  bool IsOpen() const { return handle_ != nullptr; }
  const plat::RegKeyHandle* Handle() const { return handle_.get(); }
  // The detail of the last failure (file and line of a malformed registry
  // file, or the system's reason), empty when there is none to add.
  const std::string& Problem() const { return problem_; }

 private:
  std::unique_ptr<plat::RegKeyHandle> handle_;
  std::string problem_;
};

// Reads a value (whatever its type) through a 2048-byte buffer, terminated after
// the data read, into `out`, which holds `capacity` characters with the
// terminator. Returns 0, or the Windows error: 2 missing, 234 a value larger
// than the read buffer or than `out` (refused rather than cut), 6 no open key.
// `out` is untouched on failure.
long ReadRegistryString(const RegistryKey& key, std::u16string_view name, std::u16string& out,
                        std::size_t capacity = 256);

// Stores a string value as the ANSI code page carries it (characters it cannot
// represent become '?'). Returns 0 or the Windows error; after a failure
// plat::LastRegistryProblem() names the place and the reason (lock held, folder
// not writable, disk full), for the caller to report.
long WriteRegistryString(const RegistryKey& key, std::u16string_view name, std::u16string_view value);

// The registry's record of the database's release: dbVersion, and beside it,
// from just before the upgrade's final commit until that commit is confirmed,
// dbVersionPending, the release the database held before it. A run that
// finds both knows that a final commit may not have landed.
inline constexpr std::u16string_view kPendingReleaseName = u"dbVersionPending";

struct ReleaseWrite {
  long rc = 0;              // 0, or the Windows error of the registry service
  bool refused = false;     // the stored dbVersion forbade the write; nothing was written
  std::u16string found;     // dbVersion as read under the registry lock ("" when missing)
};

// Each of these reads dbVersion under the registry lock and decides there, so
// that what another run or an administrator stored meanwhile counts.
// Moves dbVersion to `release` unless it holds a later release (refused).
ReleaseWrite WriteReleaseForward(const RegistryKey& key, std::u16string_view release);
// dbVersion `final_release` and dbVersionPending `held`, in one write.
ReleaseWrite WriteFinalRelease(const RegistryKey& key, std::u16string_view final_release, std::u16string_view held);
// Sets dbVersion back from `from` to `to` and removes dbVersionPending, only
// while dbVersion still holds `from` (refused otherwise).
ReleaseWrite SetReleaseBack(const RegistryKey& key, std::u16string_view from, std::u16string_view to);
// Removes dbVersionPending; 0 also when it was missing.
long RemovePendingRelease(const RegistryKey& key);

// Tells what the registry service knows beyond a failure itself (the place and
// the reason) on the notice channel (standard error, and the log); nothing
// when `problem` is empty.
void ReportRegistryProblem(const std::string& problem);
