// DebugLog, the shared library's diagnostic log: lines of the library kind go to
// a dated file in the "LogPath" folder, to the debugger output, or nowhere, as
// the "DebugLogLib" setting says. It never throws and never affects its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"

class DebugLog {
 public:
  using Clock = std::function<plat::LocalTime()>;

  // The clock gives the local time of each write (the system's by default).
  explicit DebugLog(Clock clock = Clock());
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;
  virtual ~DebugLog();

  // The process's one log.
  static DebugLog& Instance();

  // Writes one library line according to the mode; thread_id 0 means the calling
  // thread. The settings are read at the first call only. Returns 0 when the mode
  // is off or the line was handled, another value otherwise (callers ignore it).
  int Write(std::string_view message, std::uint32_t thread_id = 0) noexcept;

 private:
  void ReadSettings();
  int WriteToFile(const std::string& thread_part, std::string_view message);

  Clock clock_;
  std::u16string folder_;  // "LogPath" with a trailing backslash, or empty
  std::int32_t mode_ = -1;
  bool initialised_ = false;
};
