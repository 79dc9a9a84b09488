// Small owning wrappers of system resources: a handle, a thread's access token, a
// user logon with impersonation, a loaded library and one of its functions, and a
// system string. Each releases its resource in its destructor and reports every
// failure by throwing zov::Exception with the system's description of the error.
#pragma once

#include "platform/Bstr.h"
#include "platform/DynamicLibrary.h"
#include "platform/Handles.h"

class CHandle {
 public:
  CHandle();
  explicit CHandle(plat::Handle handle);
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  // Closes the handle; a failure to close is ignored.
  virtual ~CHandle();

  plat::Handle Get() const { return handle_; }

 protected:
  // Closes the handle if one is held; the field is cleared only when closing succeeded.
  void CloseIfHeld() noexcept;

  plat::Handle handle_ = nullptr;
};

// The access token of a thread, opened through "advapi32" OpenThreadToken.
class CThreadToken : public CHandle {
 public:
  CThreadToken(plat::Handle thread, plat::Dword desired_access, bool open_now,
               bool open_as_self = true);
  ~CThreadToken() override;

  // Opens the thread's token. Throws when the thread has none (it is not
  // impersonating) or the function cannot be reached.
  void Open();

 private:
  plat::Handle thread_;
  plat::Dword desired_access_;
  plat::Bool open_as_self_;
};

// An interactive logon of a user, and impersonation of that user by the calling
// thread. The texts are borrowed from the owner and must outlive the calls.
class CLogonUser : public CHandle {
 public:
  CLogonUser(const char16_t* user = nullptr, const char16_t* domain = nullptr,
             const char16_t* password = nullptr);
  ~CLogonUser() override;

  void SetAccount(const char16_t* user, const char16_t* domain, const char16_t* password);

  // Logs the user on and keeps the logon token. Throws on failure.
  void Logon();
  // Makes the calling thread impersonate the logged-on user. Throws on failure.
  // Neither call undoes an impersonation; that is the owner's business.
  void Impersonate();

 private:
  const char16_t* user_;
  const char16_t* domain_;
  const char16_t* password_;
};

// A library loaded by file name. The name is borrowed from the caller.
class CLibrary {
 public:
  CLibrary(const char16_t* file_name, plat::Dword flags, bool load_now);
  CLibrary(const CLibrary&) = delete;
  CLibrary& operator=(const CLibrary&) = delete;
  virtual ~CLibrary();

  // Loads the library. Throws with code 13 when there is no file name, and with
  // the system's error when loading fails.
  void Load();
  plat::ModuleHandle Module() const { return module_; }

 private:
  const char16_t* file_name_;
  plat::Dword flags_;
  plat::ModuleHandle module_ = nullptr;
};

// One function of a loaded library, resolved by name.
class CLibraryFunction {
 public:
  CLibraryFunction(const CLibrary& library, const char* name);
  virtual ~CLibraryFunction();

  plat::ProcAddress Address() const { return address_; }
  // The function as its real type.
  template <class Function>
  Function As() const {
    return reinterpret_cast<Function>(address_);
  }

 private:
  plat::ProcAddress address_ = nullptr;
};

// A system string copy of a text, or nothing.
class CBstr {
 public:
  explicit CBstr(const char16_t* text = nullptr);
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  virtual ~CBstr();

  plat::Bstr Get() const { return bstr_; }

 private:
  plat::Bstr bstr_ = nullptr;
};
