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

// Where the value that starts at `value` ends: at the next ';' after it, a
// braced value ("}}" standing for one brace, so it may hold semicolons) being
// read to its closing brace first; an unclosed brace runs to the end.
std::size_t ValueEnd(const std::u16string& out, std::size_t value) {
  while (value < out.size() && IsBlank(out[value])) ++value;
  std::size_t end = value;
  if (end < out.size() && out[end] == u'{') {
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
  return semicolon == std::u16string::npos ? out.size() : semicolon;
}

// What stands for every password, whatever its length (one asterisk for each
// character would tell the length; an empty password is masked the same way).
constexpr std::u16string_view kPasswordMask = u"********";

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
    std::size_t end = ValueEnd(out, equals + 1);
    if (is_password) {
      out.replace(equals + 1, end - (equals + 1), kPasswordMask);
      end = equals + 1 + kPasswordMask.size();
    }
    pos = end + 1;
  }
  return out;
}

std::u16string MaskPasswordsInText(std::u16string_view text) {
  std::u16string out(text);
  const auto is_word = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
  };
  for (std::size_t i = 0; i + 3 <= out.size(); ++i) {
    if (i > 0 && is_word(out[i - 1])) continue;
    if (!plat::EqualsIgnoreCaseAscii(std::u16string_view(out).substr(i, 3), u"PWD")) continue;
    std::size_t equals = i + 3;
    while (equals < out.size() && IsBlank(out[equals])) ++equals;
    if (equals >= out.size() || out[equals] != u'=') continue;
    const std::size_t end = ValueEnd(out, equals + 1);
    out.replace(equals + 1, end - (equals + 1), kPasswordMask);
    i = equals + kPasswordMask.size();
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
