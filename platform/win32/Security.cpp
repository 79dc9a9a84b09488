// The security service on Windows: advapi32's own thread tokens, logon and
// impersonation.
#include "platform/Security.h"

#include "platform/win32/WinApi.h"

namespace plat {

Bool OpenThreadToken(Handle thread, Dword desired_access, Bool open_as_self, Handle* token) {
  return ::OpenThreadToken(thread, desired_access, open_as_self, token) ? 1 : 0;
}

Bool LogonUserW(const char16_t* user, const char16_t* domain, const char16_t* password, Dword logon_type,
                Dword logon_provider, Handle* token) {
  return ::LogonUserW(win32::W(user), win32::W(domain), win32::W(password), logon_type, logon_provider, token)
             ? 1
             : 0;
}

Bool ImpersonateLoggedOnUser(Handle token) { return ::ImpersonateLoggedOnUser(token) ? 1 : 0; }

Bool RevertToSelf() { return ::RevertToSelf() ? 1 : 0; }

Bool SetThreadToken(Handle* thread, Handle token) {
  return ::SetThreadToken(reinterpret_cast<PHANDLE>(thread), token) ? 1 : 0;
}

}  // namespace plat
