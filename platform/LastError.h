// The calling thread's last system error code (GetLastError / SetLastError), set
// by the platform services that report failure Windows-style.
#pragma once

#include <cstdint>

namespace plat {

std::uint32_t GetLastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;

// Windows error numbers that the platform's stand-ins set.
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorModNotFound = 126;
inline constexpr std::uint32_t kErrorProcNotFound = 127;
inline constexpr std::uint32_t kErrorBadExeFormat = 193;
inline constexpr std::uint32_t kErrorNoToken = 1008;

}  // namespace plat
