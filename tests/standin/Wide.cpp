#include "tests/standin/Wide.h"

#include <cctype>

#include "tests/standin/Text.h"

namespace standin {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    } else {
      n = 0;
    }
    if (n == 0 || i + n > text.size()) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string FromApp(const char16_t* text, long length) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  if (length < 0) {
    while (text[n] != 0) ++n;
  } else {
    n = static_cast<std::size_t>(length);
  }
  return ToUtf8(std::u16string_view(text, n));
}

}  // namespace standin

namespace standin {

int CollationCodePage(std::string_view collation) {
  const std::string name = Lower(collation);
  struct Prefix {
    const char* start;
    int code_page;
  };
  // The families of SQL Server's collations by their names' beginnings.
  static constexpr Prefix kFamilies[] = {
      {"sql_latin1_general_cp1250", 1250}, {"sql_latin1_general_cp1251", 1251},
      {"sql_latin1_general_cp1253", 1253}, {"sql_latin1_general_cp1254", 1254},
      {"sql_latin1_general_cp1255", 1255}, {"sql_latin1_general_cp1256", 1256},
      {"sql_latin1_general_cp1257", 1257}, {"sql_latin1_general_cp437", 437},
      {"sql_latin1_general_cp850", 850},   {"sql_latin1_general_cp1_", 1252},
      {"sql_latin1_general_pref_cp1_", 1252}, {"latin1_general_", 1252},
      {"sql_polish_cp1250", 1250},         {"sql_czech_cp1250", 1250},
      {"sql_hungarian_cp1250", 1250},      {"polish_", 1250},
      {"czech_", 1250},                    {"hungarian_", 1250},
      {"croatian_", 1250},                 {"romanian_", 1250},
      {"cyrillic_general_", 1251},         {"ukrainian_", 1251},
      {"greek_", 1253},                    {"turkish_", 1254},
      {"hebrew_", 1255},                   {"arabic_", 1256},
      {"estonian_", 1257},                 {"latvian_", 1257},
      {"lithuanian_", 1257},               {"vietnamese_", 1258},
      {"thai_", 874},                      {"japanese_", 932},
      {"chinese_prc_", 936},               {"korean_", 949},
      {"chinese_taiwan_", 950},            {"french_", 1252},
      {"german_", 1252},                   {"modern_spanish_", 1252},
      {"danish_norwegian_", 1252},         {"finnish_swedish_", 1252},
  };
  for (const auto& f : kFamilies)
    if (name.starts_with(f.start)) return f.code_page;
  return 0;
}

}  // namespace standin
