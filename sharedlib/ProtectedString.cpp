// Protecting and unprotecting texts. The layout must match the product's byte
// for byte: values that the product stored must unprotect here, and values
// written here must unprotect in the product.
#include "sharedlib/ProtectedString.h"

#include <cstdint>
#include <vector>

#include "platform/ProtectionKey.h"
#include "platform/Text.h"
#include "sharedlib/TeaCipher.h"

namespace protected_string {

namespace {

constexpr unsigned char kEscape = 0xFF;
constexpr unsigned char kEscapedZero = 0x01;
constexpr unsigned char kEscapedEscape = 0x02;

std::uint32_t ReadWord(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void WriteWord(std::vector<unsigned char>& b, std::size_t at, std::uint32_t w) {
  b[at] = static_cast<unsigned char>(w);
  b[at + 1] = static_cast<unsigned char>(w >> 8);
  b[at + 2] = static_cast<unsigned char>(w >> 16);
  b[at + 3] = static_cast<unsigned char>(w >> 24);
}

// A cipher under the protection key; the key words live only in the cipher.
struct ProtectionCipher {
  explicit ProtectionCipher(const plat::ProtectionKeyWords& k) : cipher(k.k0, k.k1, k.k2, k.k3) {}
  TeaCipher cipher;
};

template <class Operation>
void WithCipher(Operation&& operation) {
  plat::ProtectionKeyWords key = plat::LoadProtectionKey();
  ProtectionCipher c(key);
  volatile std::uint32_t* words[] = {&key.k0, &key.k1, &key.k2, &key.k3};
  for (auto* w : words) *w = 0;
  operation(c.cipher);
}

// The wide text of bytes up to (not including) the first zero byte.
std::u16string WidenUpToZero(const std::vector<unsigned char>& bytes) {
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  return plat::FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), end));
}

}  // namespace

std::u16string Protect(std::u16string_view text) {
  const std::size_t n = text.size();
  // The characters and their terminator in the code page, zero-padded to n + 9.
  std::vector<unsigned char> plain(n + 9, 0);
  for (std::size_t i = 0; i < n; ++i) plain[i] = plat::CharToAnsiByte(text[i]);

  // m blocks of 8 bytes, each starting 4 bytes after the one before, enciphered
  // in increasing order and in place.
  const std::size_t m = n / 4 + 1;
  WithCipher([&](TeaCipher& cipher) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint32_t in[2] = {ReadWord(plain, 4 * k), ReadWord(plain, 4 * k + 4)};
      std::uint32_t out[2];
      cipher.EncipherBlock(in, out);
      WriteWord(plain, 4 * k, out[0]);
      WriteWord(plain, 4 * k + 4, out[1]);
    }
  });

  // Escape the first L = 4m + 4 cipher bytes so that no zero byte remains.
  const std::size_t length = 4 * m + 4;
  std::vector<unsigned char> escaped;
  escaped.reserve(2 * (n + 9));
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = plain[i];
    if (c == 0) {
      escaped.push_back(kEscape);
      escaped.push_back(kEscapedZero);
    } else if (c == kEscape) {
      escaped.push_back(kEscape);
      escaped.push_back(kEscapedEscape);
    } else {
      escaped.push_back(c);
    }
  }
  return WidenUpToZero(escaped);
}

std::u16string Unprotect(std::u16string_view text, bool* whole) {
  if (whole) *whole = false;
  const std::size_t n = text.size();
  if (n == 0) return std::u16string();
  std::vector<unsigned char> bytes(n + 8, 0);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = plat::CharToAnsiByte(text[i]);

  // Unescape in place; the bytes after the unescaped ones keep what they held.
  std::size_t produced = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c != kEscape) {
      bytes[produced++] = c;
      continue;
    }
    const unsigned char next = bytes[i + 1];  // the zero after the text when i is last
    if (next == kEscapedZero) {
      bytes[produced++] = 0;
    } else if (next == kEscapedEscape) {
      bytes[produced++] = kEscape;
    } else {
      return std::u16string();
    }
    ++i;
  }
  if (produced < 8) return std::u16string();

  // Undo the overlapping blocks from the last to the first.
  const std::size_t count = (produced - 4) / 4;
  WithCipher([&](TeaCipher& cipher) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t at = produced - 8 - 4 * j;
      const std::uint32_t in[2] = {ReadWord(bytes, at), ReadWord(bytes, at + 4)};
      std::uint32_t out[2];
      cipher.DecipherBlock(in, out);
      WriteWord(bytes, at, out[0]);
      WriteWord(bytes, at + 4, out[1]);
    }
  });
  if (whole) {
    // A protected value's bytes are followed by five to eight zero bytes up to
    // the end of its blocks; bytes deciphered under another key almost never are.
    std::size_t end = 0;
    while (end < produced && bytes[end] != 0) ++end;
    bool zeros = produced - end >= 5 && produced - end <= 8;
    for (std::size_t i = end; zeros && i < produced; ++i) zeros = bytes[i] == 0;
    *whole = zeros;
  }
  return WidenUpToZero(bytes);
}

}  // namespace protected_string

void EncryptString(std::u16string& text) {
  if (text.empty()) return;
  text = protected_string::Protect(text);
}

void DecryptString(std::u16string& text) { text = protected_string::Unprotect(text); }

namespace plausible {

bool IsText(std::u16string_view text) {
  for (const char16_t c : text)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

bool IsConnectionString(std::u16string_view text) {
  return IsText(text) && text.find(u'=') != std::u16string_view::npos;
}

bool DeciphersToText(std::u16string_view stored) {
  if (stored.empty()) return true;
  bool whole = false;
  const std::u16string text = protected_string::Unprotect(stored, &whole);
  return whole && IsText(text);
}

bool DeciphersToConnectionString(std::u16string_view stored) {
  bool whole = false;
  const std::u16string text = protected_string::Unprotect(stored, &whole);
  return whole && IsConnectionString(text);
}

std::string WrongKeyNotice(std::string_view value_name, std::string_view kind) {
  return std::string(value_name) + " is stored protected but deciphers to something that is not " +
         std::string(kind) + ": the protection key named by " + plat::kProtectionKeySetting + " (" +
         plat::ProtectionKeyFilePath() + ") may not be the key that protected it";
}

}  // namespace plausible
