// The protection key of protected strings: 128 bits as four 32-bit words, read
// from the deployment's key file each time a cipher is built. The key is a
// setting of the installation and never appears in any output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace plat {

// The environment variable that names the key file. Without it the file is
// /etc/corvane-tessaly/protection.key on Linux and
// %ProgramData%\Corvane Tessaly\protection.key on Windows.
inline constexpr const char* kProtectionKeySetting = "TESSALY_PROTECTION_KEY_FILE";

struct ProtectionKeyWords {
  std::uint32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
};

// A missing, unreadable or malformed key file. The message names the setting and
// the file, never any part of its content.
class ProtectionKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path of the key file in use (UTF-8).
std::string ProtectionKeyFilePath();

// Reads the key file: 32 hexadecimal digits, k0 to k3 as 8 digits each, most
// significant digit first. White space around and between the digits is
// allowed. Throws ProtectionKeyError when the file is missing or malformed.
// A key file that other accounts than its owner can read is used, and said
// once (per file) as a notice with its mode and how to restrict it (Linux;
// on Windows the installation sets its access).
ProtectionKeyWords LoadProtectionKey();

// The system side of that check: true, with the file's permission bits, when
// the open file's group or others may read it (always false on Windows).
bool OthersMayRead(std::FILE* file, unsigned& mode);

}  // namespace plat
