// The per-thread last error code.
#include "platform/LastError.h"

namespace plat {

namespace {
thread_local std::uint32_t t_last_error = 0;
}

std::uint32_t GetLastError() noexcept { return t_last_error; }
void SetLastError(std::uint32_t code) noexcept { t_last_error = code; }

}  // namespace plat
