// Release-number normalisation and comparison.
#include "runcontrol/Version.h"

#include <algorithm>

#include "runcontrol/Failures.h"
#include "platform/Text.h"

namespace {
constexpr std::size_t kVersionCapacity = 256;  // characters, terminator included
}

void NormaliseVersionText(std::u16string& text) {
  if (std::count(text.begin(), text.end(), u'.') < 3) {
    text += u".0";
    if (text.size() > kVersionCapacity - 1) text.resize(kVersionCapacity - 1);
  }
}

std::array<int, 4> VersionParts(std::u16string_view text) {
  const auto first = text.find(u'.');
  if (first == std::u16string_view::npos) throw WideTextFailure{u"Invalid Version Number"};
  const auto second = text.find(u'.', first + 1);
  if (second == std::u16string_view::npos) throw NarrowTextFailure{"Invalid Version Number"};
  const auto third_dot = text.find(u'.', second + 1);
  if (third_dot == std::u16string_view::npos) throw WideTextFailure{u"Invalid Version Number"};
  return {
      plat::WideToInt32(text.substr(0, first)),
      plat::WideToInt32(text.substr(first + 1, second - first - 1)),
      plat::WideToInt32(text.substr(second + 1, third_dot - second - 1)),
      plat::WideToInt32(text.substr(third_dot + 1)),
  };
}

int CompareVersion(int major, int minor, int third, int fourth, std::u16string_view text) {
  const std::array<int, 4> parts = VersionParts(text);
  const int given[4] = {major, minor, third, fourth};
  for (int i = 0; i < 4; ++i) {
    if (given[i] > parts[i]) return 1;
    if (given[i] < parts[i]) return -1;
  }
  return 0;
}

std::optional<std::array<int, 4>> ParseRelease(std::u16string_view text) {
  std::array<int, 4> parts{0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t at = 0;
  for (;;) {
    if (count == 4 || at >= text.size() || text[at] < u'0' || text[at] > u'9') return std::nullopt;
    long value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value = value * 10 + (text[at++] - u'0');
      if (value > 999999) return std::nullopt;
    }
    parts[count++] = static_cast<int>(value);
    if (at == text.size()) break;
    if (text[at++] != u'.') return std::nullopt;
  }
  if (count < 3) return std::nullopt;
  return parts;
}

std::u16string ReleaseText(const std::array<int, 4>& parts) {
  std::u16string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'.';
    for (const char c : std::to_string(parts[i])) out += static_cast<char16_t>(c);
  }
  return out;
}

int CompareReleases(const std::array<int, 4>& a, const std::array<int, 4>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
