// The thread's last error on Windows: the system's own.
#include "platform/LastError.h"

#include "platform/win32/WinApi.h"

namespace plat {

std::uint32_t GetLastError() noexcept { return ::GetLastError(); }

void SetLastError(std::uint32_t code) noexcept { ::SetLastError(code); }

}  // namespace plat
