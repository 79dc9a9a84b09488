// VantorString: formatting, resource strings and protected strings.
#include "sharedlib/VantorString.h"

#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "platform/FilePath.h"
#include "platform/PeResources.h"
#include "platform/Registry.h"
#include "sharedlib/ProtectedString.h"
#include "sharedlib/VantorException.h"

namespace {

constexpr std::int32_t kFormatFailed = 773;
constexpr std::int32_t kResourceDllFailed = 774;
constexpr std::int32_t kStringFailed = 522;

const char16_t kProductKey[] = u"Software\\Halbrook\\Corvane Tessaly";
const char16_t kUnableToFormat[] = u"Unable to format string";
const char16_t kUnableToLoadString[] = u"Unable to load string";

// The product's resource DLL, loaded by the first LoadString that needs it and
// kept for the rest of the process. A failed load leaves it empty, so the next
// call tries again.
std::mutex g_resource_mutex;
std::unique_ptr<plat::PeResourceFile> g_resource_dll;

bool LoadResourceDll() {
  std::unique_ptr<plat::RegKeyHandle> key;
  if (plat::RegOpenKey(kProductKey, false, key) != plat::kErrorSuccess) return false;
  std::u16string path;
  if (plat::RegReadString(*key, u"ResourceDLL", path) != plat::kErrorSuccess) return false;
  std::unique_ptr<plat::PeResourceFile> dll;
  if (plat::PeResourceFile::Open(plat::NativePath(path), dll) != 0) return false;
  g_resource_dll = std::move(dll);
  return true;
}

std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Entry `index` of a string-table block of 16 entries, each a 16-bit length and
// that many UTF-16 characters. False when the entry is empty or the block ends
// before it.
bool BlockEntry(std::span<const std::uint8_t> block, unsigned index, std::u16string& text) {
  std::size_t at = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (block.size() < 2 || at > block.size() - 2) return false;
    const std::size_t length = ReadU16(block, at);
    at += 2;
    if (length * 2 > block.size() - at) return false;
    if (i == index) {
      if (length == 0) return false;
      text.resize(length);
      for (std::size_t c = 0; c < length; ++c) text[c] = static_cast<char16_t>(ReadU16(block, at + 2 * c));
      return true;
    }
    at += length * 2;
  }
  return false;
}

[[noreturn]] void ThrowMissingString(unsigned int id, int line) {
  VantorString description;
  description.Format(u"Unable to find string (%d) in resource DLL", id);
  throw CVantorException(kStringFailed, line, __FILE__, description, u"", 1);
}

}  // namespace

VantorString::VantorString() = default;
VantorString::VantorString(const char16_t* text) : text_(text ? text : u"") {}
VantorString::VantorString(std::u16string_view text) : text_(text) {}
VantorString::VantorString(const std::u16string& text) : text_(text) {}
VantorString::VantorString(unsigned int resource_id) { LoadString(resource_id); }
VantorString::VantorString(const VantorString& other) = default;
VantorString& VantorString::operator=(const VantorString& other) = default;
VantorString::~VantorString() = default;

void VantorString::Encrypt() {
  try {
    text_ = protected_string::Protect(text_);
  } catch (const std::bad_alloc&) {
    // Without work buffers the text stays as it was.
  }
}

void VantorString::Decrypt() {
  if (text_.empty()) return;
  try {
    text_ = protected_string::Unprotect(text_);
  } catch (const std::bad_alloc&) {
  }
}

void VantorString::FormatList(std::u16string_view format, std::span<const plat::FormatArg> args) {
  // The formatter writes the whole output however long it is, so the text is
  // always exactly as long as the output; there is no fixed buffer to outgrow.
  bool formatted = false;
  try {
    std::u16string out;
    formatted = plat::TryFormatWide(out, format, args);
    if (formatted) text_ = std::move(out);
  } catch (...) {
    formatted = false;
  }
  if (!formatted) {
    text_ = kUnableToFormat;
    throw CVantorException(kFormatFailed, __LINE__, __FILE__, kUnableToFormat, u"", 1);
  }
}

void VantorString::LoadString(unsigned int resource_id) {
  try {
    LoadStringFromDll(resource_id);
  } catch (...) {
    text_ = kUnableToLoadString;
    throw;
  }
}

void VantorString::LoadStringFromDll(unsigned int resource_id) {
  std::lock_guard<std::mutex> lock(g_resource_mutex);
  if (!g_resource_dll && !LoadResourceDll())
    throw CVantorException(kResourceDllFailed, __LINE__, __FILE__, u"Unable to load resource DLL",
                           u"", 1);

  // Resource names are 16-bit numbers; a higher block number cannot exist.
  const unsigned int block_id = resource_id / 16 + 1;
  std::span<const std::uint8_t> block;
  const plat::PeResourceFile::Lookup found =
      block_id > 0xFFFF ? plat::PeResourceFile::Lookup::NotFound
                        : g_resource_dll->Find(plat::kResourceTypeString,
                                               static_cast<std::uint16_t>(block_id), block);
  if (found == plat::PeResourceFile::Lookup::NotFound) ThrowMissingString(resource_id, __LINE__);
  if (found == plat::PeResourceFile::Lookup::Unreadable)
    throw CVantorException(kStringFailed, __LINE__, __FILE__, kUnableToLoadString, u"", 1);

  std::u16string text;
  if (!BlockEntry(block, resource_id % 16, text)) ThrowMissingString(resource_id, __LINE__);
  text_ = std::move(text);
}
