// The registry service's helpers over the raw values, the same on every
// system: the value readers of RegKeyValues, the string and number forms and
// the convenience readers and writers over RegQueryValue and RegSetValue.
#include "platform/Registry.h"

#include "platform/Text.h"

namespace plat {

long RegKeyValues::Query(std::u16string_view name, std::uint32_t& type, std::vector<std::uint8_t>& data) const {
  const RegValueData* found = nullptr;
  for (const auto& v : values_)
    if (EqualsIgnoreCaseAscii(v.name, name)) found = &v;
  if (!found) return kErrorFileNotFound;
  type = found->type;
  data = found->data;
  return kErrorSuccess;
}

namespace {

long StringFrom(long rc, std::uint32_t type, const std::vector<std::uint8_t>& data, std::u16string& out) {
  if (rc != kErrorSuccess) return rc;
  if (type != kRegSz && type != kRegExpandSz) return kErrorFileNotFound;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  out = text;
  return kErrorSuccess;
}

long DwordFrom(long rc, std::uint32_t type, const std::vector<std::uint8_t>& data, std::uint32_t& out) {
  if (rc != kErrorSuccess) return rc;
  if (type != kRegDword || data.size() != 4) return kErrorFileNotFound;
  out = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  return kErrorSuccess;
}

}  // namespace

long RegKeyValues::ReadString(std::u16string_view name, std::u16string& out) const {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const long rc = Query(name, type, data);
  return StringFrom(rc, type, data, out);
}

long RegKeyValues::ReadDword(std::u16string_view name, std::uint32_t& out) const {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const long rc = Query(name, type, data);
  return DwordFrom(rc, type, data, out);
}

std::vector<std::uint8_t> RegStringData(std::u16string_view value) {
  std::vector<std::uint8_t> out;
  out.reserve(value.size() * 2 + 2);
  for (const char16_t c : value) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> RegDwordData(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

long RegReadString(const RegKeyHandle& key, std::u16string_view name, std::u16string& out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const long rc = RegQueryValue(key, name, type, data);
  return StringFrom(rc, type, data, out);
}

long RegReadDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t& out) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const long rc = RegQueryValue(key, name, type, data);
  return DwordFrom(rc, type, data, out);
}

long RegWriteString(const RegKeyHandle& key, std::u16string_view name, std::u16string_view value) {
  return RegSetValue(key, name, kRegSz, RegStringData(value));
}

long RegWriteDword(const RegKeyHandle& key, std::u16string_view name, std::uint32_t value) {
  return RegSetValue(key, name, kRegDword, RegDwordData(value));
}

}  // namespace plat
