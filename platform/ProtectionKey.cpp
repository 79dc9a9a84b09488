// Reading the protection key file; where it is comes from the system side
// (posix/ and win32/ProtectionKeyPath.cpp).
#include "platform/ProtectionKey.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/FilePath.h"
#include "platform/Notice.h"

namespace plat {

namespace {

// Clears a buffer that held key material, in a way the compiler keeps.
void Wipe(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

std::string Where(const std::string& path) {
  return "the protection key file \"" + path + "\" (setting " + kProtectionKeySetting + ")";
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Says once per file that other accounts can read the key, and goes on.
void TellWhoCanRead(std::FILE* file, const std::string& path) {
  unsigned mode = 0;
  if (!OthersMayRead(file, mode)) return;
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(path).second) return;
  }
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  Notice(Where(path) + " can be read by other accounts (mode " + octal + "); restrict it to its owner with: chmod 600 " +
         path);
}

}  // namespace

ProtectionKeyWords LoadProtectionKey() {
  const std::string path = ProtectionKeyFilePath();
  std::FILE* f = OpenNativeFile(path, "rb");
  if (!f) {
    const int err = errno;
    throw ProtectionKeyError("Cannot read " + Where(path) + ": " + std::strerror(err));
  }
  TellWhoCanRead(f, path);
  // A well-formed file is small; anything much larger is not a key file.
  unsigned char buffer[256];
  const std::size_t size = std::fread(buffer, 1, sizeof buffer, f);
  const bool read_error = std::ferror(f) != 0;
  const bool too_long = size == sizeof buffer;
  std::fclose(f);
  if (read_error) {
    Wipe(buffer, sizeof buffer);
    throw ProtectionKeyError("Cannot read " + Where(path) + ": read error");
  }

  std::uint32_t words[4] = {0, 0, 0, 0};
  int digits = 0;
  bool malformed = too_long;
  for (std::size_t i = 0; i < size && !malformed; ++i) {
    if (IsBlank(buffer[i])) continue;
    const int v = HexValue(buffer[i]);
    if (v < 0 || digits == 32) {
      malformed = true;
      break;
    }
    words[digits / 8] = (words[digits / 8] << 4) | static_cast<std::uint32_t>(v);
    ++digits;
  }
  Wipe(buffer, sizeof buffer);
  if (malformed || digits != 32) {
    Wipe(words, sizeof words);
    throw ProtectionKeyError(Where(path) +
                             " is malformed: it must hold exactly 32 hexadecimal digits");
  }
  ProtectionKeyWords key{words[0], words[1], words[2], words[3]};
  Wipe(words, sizeof words);
  return key;
}

}  // namespace plat
