#include "tests/standin/Text.h"

#include <cctype>

namespace standin {
namespace {

std::string Quoted(std::string_view text, char quote) {
  std::string q(1, quote);
  for (char c : text) {
    q += c;
    if (c == quote) q += quote;
  }
  return q + quote;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string QuoteName(std::string_view name) { return Quoted(name, '"'); }

std::string SqlLiteral(std::string_view text) { return Quoted(text, '\''); }

}  // namespace standin
