// CRegistryKey, a key below HKEY_LOCAL_MACHINE with typed value readers, and the
// accessors of the product key's connection and impersonation values, which
// are deciphered when protection is on ("DBUSEWIA" readable). Failures of the
// key and of the accessors throw zov::Exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Handles.h"
#include "platform/Registry.h"

class CRegistryKey {
 public:
  enum Mode : int { kCreate = 0, kOpen = 1 };
  // Access rights, numbered as Windows numbers them.
  static constexpr plat::Dword kAllAccess = 0xF003F;
  static constexpr plat::Dword kRead = 0x20019;
  static constexpr plat::Dword kSetValue = 0x0002;

  static constexpr const char16_t* kProductKeyPath = u"Software\\Halbrook\\Corvane Tessaly";

  // Creates or opens `path` (borrowed) at once. Throws zov::Exception with the
  // registry's error code and "Failed to create the registry key %s." or
  // "Failed to open the registry key %s.". The registry file knows no key
  // creation: creating succeeds for a key that exists.
  CRegistryKey(const char16_t* path, int mode, plat::Dword access);
  // The product key "Software\Halbrook\Corvane Tessaly", opened.
  static std::unique_ptr<CRegistryKey> OpenProductKey(plat::Dword access);
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  virtual ~CRegistryKey();

  void Close();
  bool IsOpen() const { return key_ != nullptr; }

  // 0 on success, else the registry's error code; a value that is not a
  // string gives 11. `value` is untouched on failure.
  long ReadStringValue(const char16_t* name, std::u16string& value);
  // 0 on success, else the registry's error code; a value of another type
  // sets `value` to 0 and gives 11.
  long ReadNumberValue(const char16_t* name, std::int32_t& value);

  // "DBUSEWIA", or -1 when it cannot be read.
  std::int32_t GetUseWindowsAccount();
  void GetDbLogin(std::u16string& value);
  void GetRunAsUser(std::u16string& value);
  void GetRunAsDomain(std::u16string& value);
  void GetRunAsPassword(std::u16string& value);

 private:
  void GetProtectedValue(const char16_t* name, std::u16string& value);

  std::unique_ptr<plat::RegKeyHandle> key_;
  const char16_t* path_;
  plat::Dword access_;
};
