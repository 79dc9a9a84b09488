// The registry key class and the product key's accessors.
#include "sharedlib/CRegistryKey.h"

#include <vector>

#include "platform/Notice.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "sharedlib/ZovException.h"

namespace {

constexpr long kErrorBadFormat = 11;

}  // namespace

CRegistryKey::CRegistryKey(const char16_t* path, int mode, plat::Dword access)
    : path_(path), access_(access) {
  const bool writable = (access & kSetValue) != 0;
  const long rc = plat::RegOpenKey(path_ ? path_ : u"", writable, key_);
  if (rc != plat::kErrorSuccess) {
    key_.reset();
    throw zov::Exception(zov::FormatSystemError(
        static_cast<std::uint32_t>(rc),
        mode == kCreate ? u"Failed to create the registry key %s." : u"Failed to open the registry key %s.",
        path_ ? path_ : u""));
  }
}

std::unique_ptr<CRegistryKey> CRegistryKey::OpenProductKey(plat::Dword access) {
  return std::make_unique<CRegistryKey>(kProductKeyPath, kOpen, access);
}

CRegistryKey::~CRegistryKey() = default;

void CRegistryKey::Close() { key_.reset(); }

long CRegistryKey::ReadStringValue(const char16_t* name, std::u16string& value) {
  if (!key_) return plat::kErrorInvalidHandle;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (const long rc = plat::RegQueryValue(*key_, name, type, data); rc != plat::kErrorSuccess) return rc;
  if (type != plat::kRegSz && type != plat::kRegExpandSz) return kErrorBadFormat;
  // Twice the reported size plus a terminator, zero-filled, as the text's room.
  std::vector<char16_t> buffer(data.size() + 1, u'\0');
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    buffer[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  value.assign(buffer.data());
  return plat::kErrorSuccess;
}

long CRegistryKey::ReadNumberValue(const char16_t* name, std::int32_t& value) {
  if (!key_) return plat::kErrorInvalidHandle;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (const long rc = plat::RegQueryValue(*key_, name, type, data); rc != plat::kErrorSuccess) return rc;
  if (type != plat::kRegDword || data.size() < 4) {
    value = 0;
    return kErrorBadFormat;
  }
  value = static_cast<std::int32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                    (static_cast<std::uint32_t>(data[3]) << 24));
  return plat::kErrorSuccess;
}

std::int32_t CRegistryKey::GetUseWindowsAccount() {
  std::int32_t value = 0;
  if (ReadNumberValue(u"DBUSEWIA", value) != plat::kErrorSuccess) return -1;
  return value;
}

void CRegistryKey::GetProtectedValue(const char16_t* name, std::u16string& value) {
  if (const long rc = ReadStringValue(name, value); rc != plat::kErrorSuccess)
    throw zov::Exception(zov::FormatSystemError(static_cast<std::uint32_t>(rc),
                                                u"Failed to get Tessaly's %s value from registry.",
                                                name));
  if (GetUseWindowsAccount() == -1) return;
  // Protection is on, so the value was stored protected: one that does not
  // decipher to a whole value of its kind was protected with another key.
  const bool login = plat::EqualsIgnoreCaseAscii(name, u"DBLOGIN");
  if (login ? !plausible::DeciphersToConnectionString(value) : !plausible::DeciphersToText(value))
    plat::Notice(plausible::WrongKeyNotice(plat::ToUtf8(name), login ? "a connection string" : "plain text"));
  DecryptString(value);
}

void CRegistryKey::GetDbLogin(std::u16string& value) { GetProtectedValue(u"DBLOGIN", value); }
void CRegistryKey::GetRunAsUser(std::u16string& value) { GetProtectedValue(u"RUNASUSER", value); }
void CRegistryKey::GetRunAsDomain(std::u16string& value) { GetProtectedValue(u"RUNASDOMAIN", value); }
void CRegistryKey::GetRunAsPassword(std::u16string& value) {
  GetProtectedValue(u"RUNASPASSWORD", value);
}
