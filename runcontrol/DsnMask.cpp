// Masking the password of an ODBC connection string for display.
#include "runcontrol/DsnMask.h"

#include "platform/Text.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::u16string MaskConnectionPassword(std::u16string_view connection) {
  std::u16string out(connection);
  std::size_t pos = 0;
  while (pos < out.size()) {
    // keyword=value; the keyword ends at '=' (an attribute without one has no value).
    const std::size_t equals = out.find_first_of(u"=;", pos);
    if (equals == std::u16string::npos) break;
    if (out[equals] == u';') {
      pos = equals + 1;
      continue;
    }
    const bool is_password =
        plat::EqualsIgnoreCaseAscii(Trimmed(std::u16string_view(out).substr(pos, equals - pos)), u"PWD");
    std::size_t value = equals + 1;
    while (value < out.size() && IsBlank(out[value])) ++value;
    std::size_t end = value;
    if (end < out.size() && out[end] == u'{') {
      // A braced value runs to the closing brace ("}}" stands for one brace)
      // and may hold semicolons; an unclosed brace runs to the end.
      ++end;
      while (end < out.size()) {
        if (out[end] == u'}') {
          if (end + 1 < out.size() && out[end + 1] == u'}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    const std::size_t semicolon = out.find(u';', end);
    end = semicolon == std::u16string::npos ? out.size() : semicolon;
    if (is_password)
      for (std::size_t i = equals + 1; i < end; ++i) out[i] = u'*';
    pos = end + 1;
  }
  return out;
}

std::u16string EscapeControlCharacters(std::u16string_view text) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += u"\\x";
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}
