// The login time-out setting.
#include "sharedlib/LoginTimeout.h"


#include <memory>
#include <string>

#include "platform/Notice.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

const char16_t kProductKey[] = u"Software\\Halbrook\\Corvane Tessaly";

// A text of 1 to 9 decimal digits, as a number.
bool DigitsOnly(const std::u16string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  std::uint32_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  out = n;
  return true;
}

}  // namespace

std::uint32_t ReadLoginTimeout() noexcept {
  try {
    std::unique_ptr<plat::RegKeyHandle> key;
    if (plat::RegOpenKey(kProductKey, false, key) != plat::kErrorSuccess) return kDefaultLoginTimeoutSeconds;
    plat::RegKeyValues values;
    if (plat::RegReadValues(*key, values) != plat::kErrorSuccess) return kDefaultLoginTimeoutSeconds;
    std::uint32_t seconds = 0;
    if (values.ReadDword(u"LoginTimeout", seconds) == plat::kErrorSuccess) return seconds;
    std::u16string text;
    if (values.ReadString(u"LoginTimeout", text) == plat::kErrorSuccess && DigitsOnly(text, seconds)) return seconds;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (values.Query(u"LoginTimeout", type, data) == plat::kErrorSuccess) {
      static bool told = false;
      if (!told) {
        told = true;
        plat::Notice("the registry value LoginTimeout is not a number of seconds; " +
                     std::to_string(kDefaultLoginTimeoutSeconds) + " seconds are used");
      }
    }
  } catch (...) {
    // The default below.
  }
  return kDefaultLoginTimeoutSeconds;
}

void ApplyLoginTimeout(SQLHDBC connection, std::uint32_t seconds) noexcept {
  if (seconds == 0) return;
  SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), SQL_IS_UINTEGER);
}
