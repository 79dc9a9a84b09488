// Where the protection key file is on Windows: TESSALY_PROTECTION_KEY_FILE, or
// protection.key in the product's folder under %ProgramData% (a file that the
// installation makes readable by administrators only; see README).
#include "platform/ProtectionKey.h"

#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace plat {

std::string ProtectionKeyFilePath() {
  const std::wstring setting = win32::Environment(L"TESSALY_PROTECTION_KEY_FILE");
  if (!setting.empty()) return ToUtf8(win32::U(setting));
  std::wstring data = win32::Environment(L"ProgramData");
  if (data.empty()) data = L"C:\\ProgramData";
  return ToUtf8(win32::U(data + L"\\Corvane Tessaly\\protection.key"));
}

// The file's access list is the installation's to set (see README); nothing
// is read from it here.
bool OthersMayRead(std::FILE*, unsigned&) { return false; }

}  // namespace plat
