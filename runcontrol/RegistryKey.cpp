// The product key holder and its string reads and write.
#include "runcontrol/RegistryKey.h"

#include "platform/Notice.h"
#include "runcontrol/Version.h"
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

namespace {

// A stored release as the version gate reads it; nullopt for a text it cannot read.
std::optional<std::array<int, 4>> StoredRelease(std::u16string text) {
  NormaliseVersionText(text);
  try {
    return VersionParts(text);
  } catch (...) {
    return std::nullopt;
  }
}

plat::RegValueData StringValue(std::u16string_view name, std::u16string_view value) {
  return plat::RegValueData{std::u16string(name), plat::kRegSz,
                            plat::RegStringData(plat::FromAnsi(plat::ToAnsi(value))), false};
}

plat::RegValueData Removal(std::u16string_view name) {
  plat::RegValueData removal;
  removal.name = std::u16string(name);
  removal.remove = true;
  return removal;
}

// One read-modify-write of the release values: `decide` sees dbVersion as
// stored and returns the values to write, or sets `refused`.
using ReleaseDecision =
    std::function<std::vector<plat::RegValueData>(const std::u16string& found, bool& refused)>;

ReleaseWrite UpdateRelease(const RegistryKey& key, const ReleaseDecision& decide) {
  ReleaseWrite result;
  if (!key.Handle()) {
    result.rc = plat::kErrorInvalidHandle;
    return result;
  }
  result.rc = plat::RegUpdateValues(*key.Handle(), [&](const plat::RegKeyValues& current) {
    std::u16string found;
    if (current.ReadString(u"dbVersion", found) != plat::kErrorSuccess) found.clear();
    result.found = found;
    return decide(found, result.refused);
  });
  return result;
}

}  // namespace

ReleaseWrite WriteReleaseForward(const RegistryKey& key, std::u16string_view release) {
  const std::u16string wanted(release);
  return UpdateRelease(key, [&](const std::u16string& found, bool& refused) {
    const auto stored = StoredRelease(found), target = StoredRelease(wanted);
    if (stored && target && CompareReleases(*stored, *target) > 0) {
      refused = true;
      return std::vector<plat::RegValueData>{};
    }
    return std::vector<plat::RegValueData>{StringValue(u"dbVersion", wanted)};
  });
}

ReleaseWrite WriteFinalRelease(const RegistryKey& key, std::u16string_view final_release, std::u16string_view held) {
  const std::u16string wanted(final_release), before(held);
  return UpdateRelease(key, [&](const std::u16string& found, bool& refused) {
    const auto stored = StoredRelease(found), target = StoredRelease(wanted);
    if (stored && target && CompareReleases(*stored, *target) > 0) {
      refused = true;
      return std::vector<plat::RegValueData>{};
    }
    return std::vector<plat::RegValueData>{StringValue(u"dbVersion", wanted),
                                           StringValue(kPendingReleaseName, before)};
  });
}

ReleaseWrite SetReleaseBack(const RegistryKey& key, std::u16string_view from, std::u16string_view to) {
  const std::u16string expected(from), wanted(to);
  return UpdateRelease(key, [&](const std::u16string& found, bool& refused) {
    if (found != expected) {
      refused = true;
      return std::vector<plat::RegValueData>{};
    }
    return std::vector<plat::RegValueData>{StringValue(u"dbVersion", wanted), Removal(kPendingReleaseName)};
  });
}

long RemovePendingRelease(const RegistryKey& key) {
  if (!key.Handle()) return plat::kErrorInvalidHandle;
  return plat::RegUpdateValues(*key.Handle(), [&](const plat::RegKeyValues& current) {
    std::u16string pending;
    if (current.ReadString(kPendingReleaseName, pending) != plat::kErrorSuccess) return std::vector<plat::RegValueData>{};
    return std::vector<plat::RegValueData>{Removal(kPendingReleaseName)};
  });
}
