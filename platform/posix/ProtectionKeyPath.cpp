// Where the protection key file is on Linux.
#include <cstdlib>

#include "platform/ProtectionKey.h"

namespace plat {

std::string ProtectionKeyFilePath() {
  const char* env = std::getenv(kProtectionKeySetting);
  return env && *env ? std::string(env) : std::string("/etc/corvane-tessaly/protection.key");
}

}  // namespace plat
