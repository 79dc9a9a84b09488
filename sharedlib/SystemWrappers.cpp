// The system wrappers. Functions of "advapi32" are resolved by name for each call
// and the library is released right after, so no reference outlives a call.
#include "sharedlib/SystemWrappers.h"

#include "platform/LastError.h"
#include "platform/Security.h"
#include "platform/Text.h"
#include "sharedlib/ZovException.h"

namespace {

constexpr plat::Dword kErrorInvalidData = 13;

}  // namespace

// ---- CHandle

CHandle::CHandle() = default;

CHandle::CHandle(plat::Handle handle) : handle_(handle) {}

CHandle::~CHandle() { CloseIfHeld(); }

void CHandle::CloseIfHeld() noexcept {
  if (handle_ && plat::CloseHandle(handle_)) handle_ = nullptr;
}

// ---- CThreadToken

CThreadToken::CThreadToken(plat::Handle thread, plat::Dword desired_access, bool open_now,
                           bool open_as_self)
    : thread_(thread), desired_access_(desired_access), open_as_self_(open_as_self ? 1 : 0) {
  if (open_now) Open();
}

CThreadToken::~CThreadToken() = default;

void CThreadToken::Open() {
  CloseIfHeld();
  CLibrary advapi(u"advapi32", 0, true);
  const CLibraryFunction function(advapi, "OpenThreadToken");
  plat::Handle token = nullptr;
  if (!function.As<plat::OpenThreadTokenFn>()(thread_, desired_access_, open_as_self_, &token)) {
    const plat::Dword error = plat::GetLastError();
    throw zov::Exception(zov::FormatSystemError(
        error, u"Failed to open the access token associated with this thread"));
  }
  handle_ = token;
}

// ---- CLogonUser

CLogonUser::CLogonUser(const char16_t* user, const char16_t* domain, const char16_t* password)
    : user_(user), domain_(domain), password_(password) {}

CLogonUser::~CLogonUser() = default;

void CLogonUser::SetAccount(const char16_t* user, const char16_t* domain,
                            const char16_t* password) {
  user_ = user;
  domain_ = domain;
  password_ = password;
}

void CLogonUser::Logon() {
  CloseIfHeld();
  CLibrary advapi(u"advapi32", 0, true);
  const CLibraryFunction function(advapi, "LogonUserW");
  plat::Handle token = nullptr;
  if (!function.As<plat::LogonUserWFn>()(user_, domain_, password_, plat::kLogon32LogonInteractive,
                                         plat::kLogon32ProviderDefault, &token)) {
    const plat::Dword error = plat::GetLastError();
    throw zov::Exception(zov::FormatSystemError(
        error, u"Failed to logon as user %s on to the local computer", user_));
  }
  handle_ = token;
}

void CLogonUser::Impersonate() {
  CLibrary advapi(u"advapi32", 0, true);
  const CLibraryFunction function(advapi, "ImpersonateLoggedOnUser");
  if (!function.As<plat::ImpersonateLoggedOnUserFn>()(handle_)) {
    const plat::Dword error = plat::GetLastError();
    throw zov::Exception(zov::FormatSystemError(
        error,
        u"Failed to let the calling thread impersonate the security context of logged-on user %s",
        user_));
  }
}

// ---- CLibrary

CLibrary::CLibrary(const char16_t* file_name, plat::Dword flags, bool load_now)
    : file_name_(file_name), flags_(flags) {
  if (load_now) Load();
}

CLibrary::~CLibrary() {
  if (module_ && plat::FreeModule(module_)) module_ = nullptr;
}

void CLibrary::Load() {
  if (!file_name_) {
    throw zov::Exception(zov::FormatSystemError(
        kErrorInvalidData, u"Failed to load library, _lpFileName as invalid"));
  }
  if (module_) return;
  module_ = plat::LoadModule(file_name_, flags_);
  if (!module_) {
    const plat::Dword error = plat::GetLastError();
    throw zov::Exception(zov::FormatSystemError(error, u"Failed to load library %s", file_name_));
  }
}

// ---- CLibraryFunction

CLibraryFunction::CLibraryFunction(const CLibrary& library, const char* name) {
  address_ = plat::FindFunction(library.Module(), name);
  if (!address_) {
    const plat::Dword error = plat::GetLastError();
    const std::u16string shown = plat::FromAnsi(name ? name : "");
    throw zov::Exception(zov::FormatSystemError(error, u"Failed to load function %s", shown));
  }
}

CLibraryFunction::~CLibraryFunction() = default;

// ---- CBstr

CBstr::CBstr(const char16_t* text) {
  if (!text) return;
  bstr_ = plat::SysAllocString(text);
  if (!bstr_) throw zov::Exception(zov::FormatText(u"Failed to allocate a new BSTR. Insufficient memory."));
}

CBstr::~CBstr() {
  if (bstr_) plat::SysFreeString(bstr_);
}
