// The file-system calls of the posix platform layer and their fault hook.
#include "platform/posix/FileCalls.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#ifdef QUILLET_FILE_FAULTS
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/Notice.h"
#endif

namespace plat::fs {

#ifdef QUILLET_FILE_FAULTS
namespace {

enum class Call { Write, Sync, Rename };

struct Rule {
  Call call = Call::Write;
  long from = 1;        // the first failing call
  int error = 0;
  std::string path;     // a suffix of the call's path; empty: any
  long seen = 0;        // matching calls so far
};

struct Faults {
  std::mutex mutex;
  std::string value;  // the setting the rules were read from
  std::vector<Rule> rules;
};

bool ParseRule(std::string_view text, Rule& rule) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; parts.size() < 3;) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string_view::npos) {
      parts.push_back(text.substr(at));
      at = text.size();
      break;
    }
    parts.push_back(text.substr(at, colon - at));
    at = colon + 1;
    if (parts.size() == 3) rule.path = std::string(text.substr(at));
  }
  if (parts.size() != 3) return false;
  if (parts[0] == "write") rule.call = Call::Write;
  else if (parts[0] == "fsync") rule.call = Call::Sync;
  else if (parts[0] == "rename") rule.call = Call::Rename;
  else return false;
  if (parts[1].empty() || parts[1].size() > 9) return false;
  rule.from = 0;
  for (const char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    rule.from = rule.from * 10 + (c - '0');
  }
  if (rule.from < 1) return false;
  struct Name { const char* name; int error; };
  static constexpr Name kErrors[] = {{"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EIO", EIO},   {"EACCES", EACCES},
                                     {"EPERM", EPERM},   {"EROFS", EROFS},   {"EXDEV", EXDEV}};
  for (const Name& n : kErrors)
    if (parts[2] == n.name) rule.error = n.error;
  return rule.error != 0;
}

// The rules of a QUILLET_FAULT_FS value.
std::vector<Rule> ReadRules(std::string_view text) {
  if (text.empty()) return {};
  std::vector<Rule> rules;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    Rule rule;
    if (!ParseRule(text.substr(at, comma - at), rule)) {
      Notice("QUILLET_FAULT_FS=" + std::string(text) +
             " is not understood (CALL:N:ERROR[:PATH], see README); no file-system faults are made");
      return {};
    }
    rules.push_back(std::move(rule));
    at = comma + 1;
  }
  Notice("QUILLET_FAULT_FS=" + std::string(text) + ": file-system calls are made to fail on purpose");
  return rules;
}

// The error the call is to fail with, or 0; `first` when this call is the
// first to fail under its rule. A changed setting starts its counts afresh.
int Fault(Call call, const std::string& path, bool& first) {
  static Faults faults;
  first = false;
  const char* setting = std::getenv("QUILLET_FAULT_FS");
  const std::string_view value = setting == nullptr ? std::string_view() : std::string_view(setting);
  std::lock_guard<std::mutex> lock(faults.mutex);
  if (value != faults.value) {
    faults.value = std::string(value);
    faults.rules = ReadRules(value);
  }
  int error = 0;
  for (Rule& r : faults.rules) {
    if (r.call != call || !path.ends_with(r.path)) continue;
    if (++r.seen >= r.from && error == 0) {
      error = r.error;
      first = r.seen == r.from;
    }
  }
  return error;
}

}  // namespace
#endif

ssize_t Write(int fd, const void* data, std::size_t size, const std::string& path) {
#ifdef QUILLET_FILE_FAULTS
  bool first = false;
  if (const int error = Fault(Call::Write, path, first); error != 0) {
    // A full disk takes what fits first; the caller's next write meets the error.
    if (first && (error == ENOSPC || error == EDQUOT) && size > 1) {
      const ssize_t written = ::write(fd, data, size / 2);
      if (written > 0) return written;
    }
    errno = error;
    return -1;
  }
#else
  (void)path;
#endif
  return ::write(fd, data, size);
}

int Sync(int fd, const std::string& path) {
#ifdef QUILLET_FILE_FAULTS
  bool first = false;
  if (const int error = Fault(Call::Sync, path, first); error != 0) {
    errno = error;
    return -1;
  }
#else
  (void)path;
#endif
  return ::fsync(fd);
}

int Rename(const std::string& from, const std::string& to) {
#ifdef QUILLET_FILE_FAULTS
  bool first = false;
  if (const int error = Fault(Call::Rename, to, first); error != 0) {
    errno = error;
    return -1;
  }
#endif
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace plat::fs
