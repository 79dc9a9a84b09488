// The file-system calls whose failure the registry writer and the statement
// journal must survive (write, fsync, rename), with a fault hook for tests.
//
// In a build with tests (QUILLET_TESTS, which defines QUILLET_FILE_FAULTS;
// the program's own builds, scripts/build and the package, have no tests and
// so no hook), the environment variable QUILLET_FAULT_FS makes chosen calls
// fail, so that tests can show what a full disk, a failing rename or a
// failing flush leaves behind. Its value is one or more rules separated by
// commas:
//
//   CALL:N:ERROR[:PATH]
//
// CALL is write, fsync or rename; from the Nth such call on (counted from 1
// in this process, over the calls whose path ends with PATH when it is
// given), every such call fails with ERROR (ENOSPC, EDQUOT, EIO, EACCES,
// EPERM, EROFS or EXDEV). A write that meets ENOSPC or EDQUOT first writes
// half of its bytes, as a file system does when its room runs out. The path
// of a call is the file it concerns: the registry file for the writes and
// the flush of its replacement, the rename over it, and the flush of its
// folder (the folder's path); the journal file for the journal's appends.
// Each value is read when a call first meets it (a changed value starts its
// counts afresh) and said once as a notice; a value that is not understood is
// said so and makes no faults.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat::fs {

// As write(2), fsync(2) and rename(2); `path` is what a rule's PATH is
// matched against.
ssize_t Write(int fd, const void* data, std::size_t size, const std::string& path);
int Sync(int fd, const std::string& path);
int Rename(const std::string& from, const std::string& to);

}  // namespace plat::fs
