// The TEA block cipher (Tiny Encryption Algorithm, reference form: 32 rounds,
// delta 0x9E3779B9) on 64-bit blocks of two 32-bit words, used by protected
// strings. One cipher object per operation, built on the stack.
#pragma once

#include <cstdint>

class TeaCipher {
 public:
  TeaCipher(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3);
  ~TeaCipher();
  TeaCipher(const TeaCipher&) = delete;
  TeaCipher& operator=(const TeaCipher&) = delete;

  void EncipherBlock(const std::uint32_t in[2], std::uint32_t out[2]);
  void DecipherBlock(const std::uint32_t in[2], std::uint32_t out[2]);

 private:
  std::uint32_t key_[4];
  std::uint32_t delta_;
  std::uint32_t rounds_;
};
