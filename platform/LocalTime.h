// The local clock and the calling thread's id, as the Windows interfaces give
// them (GetLocalTime, GetCurrentThreadId).
#pragma once

#include <cstdint>

namespace plat {

struct LocalTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

LocalTime CurrentLocalTime() noexcept;

std::uint32_t CurrentThreadId() noexcept;

}  // namespace plat
