// System strings on Linux, laid out as Windows lays them out: a 32-bit byte
// length, the characters, a zero terminator; the pointer is to the characters.
#include "platform/Bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/Text.h"

namespace plat {

Bstr SysAllocString(const char16_t* text) noexcept {
  if (!text) return nullptr;
  const std::size_t length = WideLength(text);
  if (length > (0xFFFFFFFFu - 8) / 2) return nullptr;
  const std::uint32_t bytes = static_cast<std::uint32_t>(length * 2);
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + 2));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  std::memcpy(block + sizeof bytes, text, bytes);
  block[sizeof bytes + bytes] = 0;
  block[sizeof bytes + bytes + 1] = 0;
  return reinterpret_cast<Bstr>(block + sizeof bytes);
}

void SysFreeString(Bstr text) noexcept {
  if (!text) return;
  std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

std::uint32_t SysStringLen(Bstr text) noexcept {
  if (!text) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return bytes / 2;
}

}  // namespace plat
