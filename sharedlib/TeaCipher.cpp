// The TEA block operations.
#include "sharedlib/TeaCipher.h"

namespace {
constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr std::uint32_t kRounds = 32;
}  // namespace

TeaCipher::TeaCipher(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3)
    : key_{k0, k1, k2, k3}, delta_(kDelta), rounds_(kRounds) {}

TeaCipher::~TeaCipher() {
  // The key words do not outlive the operation.
  volatile std::uint32_t* key = key_;
  for (int i = 0; i < 4; ++i) key[i] = 0;
}

void TeaCipher::EncipherBlock(const std::uint32_t in[2], std::uint32_t out[2]) {
  std::uint32_t y = in[0];
  std::uint32_t z = in[1];
  std::uint32_t sum = 0;
  while (rounds_-- > 0) {
    sum += delta_;
    y += ((z << 4) + key_[0]) ^ (z + sum) ^ ((z >> 5) + key_[1]);
    z += ((y << 4) + key_[2]) ^ (y + sum) ^ ((y >> 5) + key_[3]);
  }
  rounds_ = kRounds;
  out[0] = y;
  out[1] = z;
}

void TeaCipher::DecipherBlock(const std::uint32_t in[2], std::uint32_t out[2]) {
  std::uint32_t y = in[0];
  std::uint32_t z = in[1];
  std::uint32_t sum = delta_ * rounds_;  // 0xC6EF3720 for 32 rounds
  while (rounds_-- > 0) {
    z -= ((y << 4) + key_[2]) ^ (y + sum) ^ ((y >> 5) + key_[3]);
    y -= ((z << 4) + key_[0]) ^ (z + sum) ^ ((z >> 5) + key_[1]);
    sum -= delta_;
  }
  rounds_ = kRounds;
  out[0] = y;
  out[1] = z;
}
