// System handles as the Windows interfaces know them: an opaque pointer-sized
// value, closed with CloseHandle, plus the current thread's pseudo handle.
// On Linux none of the platform services issues kernel handles (there are no
// access tokens to hold), so CloseHandle knows no handle and fails with error 6.
#pragma once

#include <cstdint>

namespace plat {

using Handle = void*;
using Bool = int;  // the Windows BOOL: nonzero is true
using Dword = std::uint32_t;

inline constexpr std::uint32_t kErrorInvalidHandleCode = 6;

// The pseudo handle of the calling thread; it needs no closing.
Handle GetCurrentThread() noexcept;

// Closes a handle; on failure returns 0 and sets the last error.
Bool CloseHandle(Handle handle) noexcept;

}  // namespace plat
