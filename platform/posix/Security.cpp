// The security service on Linux: no Windows accounts, so no tokens.
#include "platform/Security.h"

#include "platform/LastError.h"

namespace plat {

Bool OpenThreadToken(Handle, Dword, Bool, Handle* token) {
  // No thread here ever impersonates, so no thread has a token of its own.
  if (token) *token = nullptr;
  SetLastError(kErrorNoToken);
  return 0;
}

Bool LogonUserW(const char16_t*, const char16_t*, const char16_t*, Dword, Dword, Handle* token) {
  if (token) *token = nullptr;
  SetLastError(kErrorNotSupported);
  return 0;
}

Bool ImpersonateLoggedOnUser(Handle) {
  // No logon can produce a token, so there is nothing to impersonate.
  SetLastError(kErrorNotSupported);
  return 0;
}

Bool RevertToSelf() {
  // The thread always runs as itself.
  SetLastError(0);
  return 1;
}

}  // namespace plat
