// The security service: thread access tokens, user logon and impersonation, with
// the signatures of the Windows functions of "advapi32" that the shared library
// resolves by name. Linux has no Windows accounts: opening a thread token fails
// as on a thread that is not impersonating (1008), a logon fails with 50.
#pragma once

#include "platform/Handles.h"

namespace plat {

// Access rights and logon kinds, numbered as Windows numbers them.
inline constexpr Dword kTokenDuplicate = 0x0002;
inline constexpr Dword kTokenImpersonate = 0x0004;
inline constexpr Dword kTokenQuery = 0x0008;
inline constexpr Dword kLogon32LogonInteractive = 2;
inline constexpr Dword kLogon32ProviderDefault = 0;

// The shapes of the resolved functions.
using OpenThreadTokenFn = Bool (*)(Handle thread, Dword desired_access, Bool open_as_self,
                                   Handle* token);
using LogonUserWFn = Bool (*)(const char16_t* user, const char16_t* domain,
                              const char16_t* password, Dword logon_type, Dword logon_provider,
                              Handle* token);
using ImpersonateLoggedOnUserFn = Bool (*)(Handle token);
using RevertToSelfFn = Bool (*)();

// The platform's implementations. Each returns nonzero on success and otherwise
// 0 with the last error set.
Bool OpenThreadToken(Handle thread, Dword desired_access, Bool open_as_self, Handle* token);
Bool LogonUserW(const char16_t* user, const char16_t* domain, const char16_t* password,
                Dword logon_type, Dword logon_provider, Handle* token);
Bool ImpersonateLoggedOnUser(Handle token);
Bool RevertToSelf();

}  // namespace plat
