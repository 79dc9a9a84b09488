// The local clock and thread id on Windows.
#include "platform/LocalTime.h"

#include "platform/win32/WinApi.h"

namespace plat {

LocalTime CurrentLocalTime() noexcept {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

std::uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

}  // namespace plat
