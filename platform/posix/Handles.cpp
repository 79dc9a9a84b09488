// Handles on Linux: only the thread pseudo handle exists.
#include "platform/Handles.h"

#include "platform/LastError.h"

namespace plat {

Handle GetCurrentThread() noexcept {
  // The value Windows uses for the current thread's pseudo handle, (HANDLE)-2.
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-2));
}

Bool CloseHandle(Handle) noexcept {
  // No service of this platform issues closable handles.
  SetLastError(kErrorInvalidHandleCode);
  return 0;
}

}  // namespace plat
