#include "tests/standin/CodePages.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "tests/standin/Wide.h"

namespace standin {
namespace {

struct BestFit {
  char16_t unit;
  unsigned char byte;
};

struct CodePageTable {
  int code_page;
  const char16_t* bytes;  // the character of each byte
  const BestFit* best_fit;
  std::size_t best_fits;
};

#include "tests/standin/CodePageTables.inc"

const CodePageTable* TableOf(int code_page) {
  for (const CodePageTable& t : kCodePageTables)
    if (t.code_page == code_page) return &t;
  return nullptr;
}

// The byte of every UTF-16 unit, made once per code page.
const std::vector<unsigned char>& FromUnicode(const CodePageTable& table) {
  static std::map<int, std::vector<unsigned char>> made;
  auto [it, fresh] = made.try_emplace(table.code_page);
  if (fresh) {
    std::vector<unsigned char>& to = it->second;
    to.assign(65536, static_cast<unsigned char>('?'));
    for (std::size_t i = 0; i < table.best_fits; ++i) to[table.best_fit[i].unit] = table.best_fit[i].byte;
    for (int b = 0; b < 256; ++b) to[table.bytes[b]] = static_cast<unsigned char>(b);
  }
  return it->second;
}

}  // namespace

bool KnowsCodePage(int code_page) { return TableOf(code_page) != nullptr; }

std::optional<std::string> ThroughCodePage(int code_page, std::string_view utf8) {
  const CodePageTable* table = TableOf(code_page);
  if (table == nullptr) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return std::string(utf8);
    return std::nullopt;
  }
  const std::vector<unsigned char>& to = FromUnicode(*table);
  // Unit by unit, as WideCharToMultiByte converts: a character beyond the BMP
  // is two units, each without a byte of its own, so two '?'.
  std::u16string text = ToUtf16(utf8);
  for (char16_t& unit : text) unit = table->bytes[to[unit]];
  return ToUtf8(text);
}

}  // namespace standin
