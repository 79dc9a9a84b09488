// The journal file on Linux: O_APPEND, so each write lands whole at the end
// even when another process appends to the same file.
#include "platform/JournalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/FileCalls.h"

namespace plat::journal::file {

namespace {

// Where the bytes of a record that took several writes went: a record cut
// short by a failing write (a full disk takes what fits first) is taken off
// again when its bytes are one piece at the end of the file; a record that
// another process appended in between or after stays, and so does the cut one.
class RecordPlace {
 public:
  // After a write of `n` bytes that left some of the record unwritten.
  void ShortWrite(int fd, std::size_t done_before, ssize_t n) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (start_ < 0) start_ = at - n;
    if (at != start_ + static_cast<off_t>(done_before) + n) whole_ = false;
  }
  // After the failing write; `done` bytes of the record are in the file.
  bool TakeOff(int fd, std::size_t done) const {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    return whole_ && start_ >= 0 && end == start_ + static_cast<off_t>(done) && ::fstat(fd, &st) == 0 &&
           st.st_size == end && ::ftruncate(fd, start_) == 0;
  }

 private:
  off_t start_ = -1;
  bool whole_ = true;
};

}  // namespace

std::string SettingPath() {
  const char* path = std::getenv("TESSALY_SQL_JOURNAL");
  return path == nullptr ? std::string() : std::string(path);
}

std::intptr_t OpenForAppend(const std::string& utf8_path, std::string& reason) {
  const int fd = ::open(utf8_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) reason = std::strerror(errno);
  return fd;
}

bool Append(std::intptr_t file, const std::string& utf8_path, std::string_view data, std::string& reason) {
  const int fd = static_cast<int>(file);
  RecordPlace place;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = fs::Write(fd, data.data() + done, data.size() - done, utf8_path);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "nothing was written";
      if (done > 0 && !place.TakeOff(fd, done)) reason += "; its last record is cut short";
      return false;
    }
    if (static_cast<std::size_t>(n) < data.size() - done) place.ShortWrite(fd, done, n);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Close(std::intptr_t file) noexcept { ::close(static_cast<int>(file)); }

unsigned long ProcessId() noexcept { return static_cast<unsigned long>(::getpid()); }

}  // namespace plat::journal::file
