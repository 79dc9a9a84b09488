// The updater's e-mail address settings: the registry value when it can be
// read, the documented default otherwise.
#include "migrate/UpdaterSettings.h"

#include "runcontrol/RegistryKey.h"

namespace {

std::u16string ReadOrDefault(const RegistryKey& key, std::u16string_view name, std::u16string_view fallback) {
  std::u16string value;
  if (ReadRegistryString(key, name, value) != 0) return std::u16string(fallback);
  return value;
}

}  // namespace

std::u16string UnassignedTicketBoxEmail(const RegistryKey& key) {
  return ReadOrDefault(key, kUnassignedEmailValue, kUnassignedEmailDefault);
}

std::u16string SystemEmailAddress(const RegistryKey& key) {
  return ReadOrDefault(key, kSystemEmailValue, kSystemEmailDefault);
}
