// Statement-text composition.
#include "migrate/SqlText.h"

std::u16string SqlQuoted(std::u16string_view value) {
  std::u16string literal;
  literal.reserve(value.size() + 2);
  literal.push_back(u'\'');
  for (const char16_t c : value) {
    if (c == u'\'') literal.push_back(u'\'');
    literal.push_back(c);
  }
  literal.push_back(u'\'');
  return literal;
}

std::u16string SqlBracketed(std::u16string_view name) {
  std::u16string identifier;
  identifier.reserve(name.size() + 2);
  identifier.push_back(u'[');
  for (const char16_t c : name) {
    if (c == u']') identifier.push_back(u']');
    identifier.push_back(c);
  }
  identifier.push_back(u']');
  return identifier;
}

std::u16string Batch(std::initializer_list<std::u16string_view> statements) {
  std::u16string text;
  for (const auto statement : statements) {
    if (!text.empty()) text.push_back(u' ');
    text.append(statement);
  }
  return text;
}
