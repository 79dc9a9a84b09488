// The library's diagnostic log.
#include "sharedlib/DebugLog.h"

#include <cstdio>
#include <memory>

#include "platform/DebugOutput.h"
#include "platform/FilePath.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

const char16_t kProductKey[] = u"Software\\Halbrook\\Corvane Tessaly";

constexpr std::int32_t kModeOff = 0;
constexpr std::int32_t kModeFile = 1;
constexpr std::int32_t kModeDebugger = 2;

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

DebugLog::DebugLog(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return plat::CurrentLocalTime(); };
}

DebugLog::~DebugLog() = default;

DebugLog& DebugLog::Instance() {
  static DebugLog log;
  return log;
}

void DebugLog::ReadSettings() {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (plat::RegOpenKey(kProductKey, false, key) != plat::kErrorSuccess) return;
  std::u16string folder;
  if (plat::RegReadString(*key, u"LogPath", folder) == plat::kErrorSuccess) {
    if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
    folder_ = std::move(folder);
  }
  std::uint32_t mode = 0;
  if (plat::RegReadDword(*key, u"DebugLogLib", mode) == plat::kErrorSuccess)
    mode_ = static_cast<std::int32_t>(mode);
}

int DebugLog::Write(std::string_view message, std::uint32_t thread_id) noexcept {
  try {
    if (!initialised_) {
      initialised_ = true;
      ReadSettings();
    }
    if (mode_ == kModeOff) return 0;
    if (mode_ != kModeFile && mode_ != kModeDebugger) return 1;

    if (thread_id == 0) thread_id = plat::CurrentThreadId();
    const std::string thread_part = " [ " + std::to_string(static_cast<std::int32_t>(thread_id)) + " ] ";
    if (mode_ == kModeFile) return WriteToFile(thread_part, message);

    std::string line = "[L] " + thread_part + " ";
    line.append(message);
    plat::DebugOutput(plat::FromAnsi(line));
    return 0;
  } catch (...) {
    // The log never disturbs its caller.
    return 1;
  }
}

int DebugLog::WriteToFile(const std::string& thread_part, std::string_view message) {
  if (folder_.empty()) return 0;
  const plat::LocalTime now = clock_();
  std::u16string name = folder_;
  name += plat::FromUtf8("Library_" + std::to_string(now.year) + TwoDigits(now.month) +
                         TwoDigits(now.day) + ".log");

  std::string line = "[ " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" +
                     TwoDigits(now.second) + " ] " + thread_part;
  line.append(message);
  line += "\r\n";

  // Opened, appended to and closed for every line, without line-end translation.
  std::FILE* f = plat::OpenNativeFile(plat::NativePath(name), "ab");
  if (!f) return 1;
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  const bool closed = std::fclose(f) == 0;
  return written && closed ? 0 : 1;
}
