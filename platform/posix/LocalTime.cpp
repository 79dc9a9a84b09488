// Local time and thread ids on Linux.
#include "platform/LocalTime.h"

#include <sys/time.h>
#include <unistd.h>

#include <ctime>

namespace plat {

LocalTime CurrentLocalTime() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return t;
}

std::uint32_t CurrentThreadId() noexcept { return static_cast<std::uint32_t>(gettid()); }

}  // namespace plat
