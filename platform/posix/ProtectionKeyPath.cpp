// Where the protection key file is on Linux, and who may read it.
#include <sys/stat.h>

#include <cstdlib>

#include "platform/ProtectionKey.h"

namespace plat {

std::string ProtectionKeyFilePath() {
  const char* env = std::getenv(kProtectionKeySetting);
  return env && *env ? std::string(env) : std::string("/etc/corvane-tessaly/protection.key");
}

bool OthersMayRead(std::FILE* file, unsigned& mode) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) return false;
  mode = static_cast<unsigned>(st.st_mode & 07777);
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace plat
