// The login time-out setting.
#include "sharedlib/LoginTimeout.h"

#include <atomic>
#include <cstdio>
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

// Each finding is told once per run, however many connections read it.
std::atomic<bool> g_told_unusable{false};
std::atomic<bool> g_told_too_long{false};
std::atomic<bool> g_told_none{false};

void TellOnce(std::atomic<bool>& told, const std::string& line) {
  if (!told.exchange(true)) plat::Notice(line);
}

}  // namespace

std::uint32_t ReadLoginTimeout() noexcept {
  try {
    std::unique_ptr<plat::RegKeyHandle> key;
    if (plat::RegOpenKey(kProductKey, false, key) != plat::kErrorSuccess) return kDefaultLoginTimeoutSeconds;
    plat::RegKeyValues values;
    if (plat::RegReadValues(*key, values) != plat::kErrorSuccess) return kDefaultLoginTimeoutSeconds;
    std::uint32_t seconds = 0;
    std::u16string text;
    std::string stored;  // the value as the administrator wrote it
    if (values.ReadDword(u"LoginTimeout", seconds) == plat::kErrorSuccess) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "dword:%08x", static_cast<unsigned>(seconds));
      stored = hex;
    } else if (values.ReadString(u"LoginTimeout", text) == plat::kErrorSuccess && DigitsOnly(text, seconds)) {
      stored = '"';
      stored += plat::ToUtf8(text);
      stored += '"';
    } else {
      std::uint32_t type = 0;
      std::vector<std::uint8_t> data;
      if (values.Query(u"LoginTimeout", type, data) == plat::kErrorSuccess) {
        TellOnce(g_told_unusable, "the registry value LoginTimeout is not a number of seconds; " +
                                      std::to_string(kDefaultLoginTimeoutSeconds) + " seconds are used");
      }
      return kDefaultLoginTimeoutSeconds;
    }
    if (seconds > kLongestLoginTimeoutSeconds) {
      TellOnce(g_told_too_long, "the registry value LoginTimeout (" + stored + ", " + std::to_string(seconds) +
                                    " seconds) is refused: a login time-out is at most " +
                                    std::to_string(kLongestLoginTimeoutSeconds) + " seconds; " +
                                    std::to_string(kDefaultLoginTimeoutSeconds) + " seconds are used");
      return kDefaultLoginTimeoutSeconds;
    }
    if (seconds == 0) {
      TellOnce(g_told_none, "the registry value LoginTimeout is 0: the connections set no login time-out and wait "
                            "as long as the driver does (FreeTDS without end) for a server that does not answer");
    }
    return seconds;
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
