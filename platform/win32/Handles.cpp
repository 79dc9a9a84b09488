// Kernel handles on Windows.
#include "platform/Handles.h"

#include "platform/win32/WinApi.h"

namespace plat {

Handle GetCurrentThread() noexcept { return ::GetCurrentThread(); }

Bool CloseHandle(Handle handle) noexcept { return ::CloseHandle(handle) ? 1 : 0; }

}  // namespace plat
