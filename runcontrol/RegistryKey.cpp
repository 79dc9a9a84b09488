// The product key holder and its string reads and write.
#include "runcontrol/RegistryKey.h"

#include "platform/Notice.h"
#include "platform/Text.h"

bool RegistryKey::Open(std::u16string_view path) {
  handle_.reset();
  const long rc = plat::RegOpenKey(path, /*full_access=*/true, handle_);
  problem_ = rc == plat::kErrorSuccess ? std::string() : plat::LastRegistryProblem();
  return rc == plat::kErrorSuccess;
}

bool RegistryKey::Close() {
  const bool was_open = handle_ != nullptr;
  handle_.reset();
  return was_open;
}

long ReadRegistryString(const RegistryKey& key, std::u16string_view name, std::u16string& out,
                        std::size_t capacity) {
  constexpr std::size_t kReadBufferBytes = 2048;
  if (!key.Handle()) return plat::kErrorInvalidHandle;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const long rc = plat::RegQueryValue(*key.Handle(), name, type, data);
  if (rc != plat::kErrorSuccess) return rc;
  if (data.size() > kReadBufferBytes) return plat::kErrorMoreData;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  if (text.size() > capacity - 1) return plat::kErrorMoreData;
  out = text;
  return plat::kErrorSuccess;
}

long WriteRegistryString(const RegistryKey& key, std::u16string_view name, std::u16string_view value) {
  if (!key.Handle()) return plat::kErrorInvalidHandle;
  constexpr std::size_t kAnsiBufferBytes = 2048;
  if (name.size() >= kAnsiBufferBytes || value.size() >= kAnsiBufferBytes) return plat::kErrorInvalidParameter;
  return plat::RegWriteString(*key.Handle(), plat::FromAnsi(plat::ToAnsi(name)),
                              plat::FromAnsi(plat::ToAnsi(value)));
}

void ReportRegistryProblem(const std::string& problem) {
  if (!problem.empty()) plat::Notice(problem);
}
