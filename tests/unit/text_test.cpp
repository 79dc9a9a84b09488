// Text conversions and the wide formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/WideFormat.h"

using plat::FormatWide;

TEST(Utf8, RoundTripsEveryPlaneAndReplacesBrokenSequences) {
  const std::u16string text = u"A\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(plat::FromUtf8(plat::ToUtf8(text)), text);
  EXPECT_EQ(plat::FromUtf8("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(plat::FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(plat::ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(CLocaleBytes, CutsBeforeFirstCharacterAbove255) {
  EXPECT_EQ(plat::ToCLocaleBytes(u"Caf\u00e9 \u0416abc"), "Caf\xE9 ");
  EXPECT_EQ(plat::ToCLocaleBytes(u"\u0416"), "");
}

TEST(AnsiCodePage, EveryByteRoundTripsAndOthersBecomeQuestionMarks) {
  for (int b = 1; b < 256; ++b) {
    const char16_t c = plat::AnsiByteToChar(static_cast<unsigned char>(b));
    EXPECT_EQ(plat::CharToAnsiByte(c), b) << b;
  }
  EXPECT_EQ(plat::AnsiByteToChar(0x80), u'\u20ac');
  EXPECT_EQ(plat::AnsiByteToChar(0x81), u'\u0081');
  EXPECT_EQ(plat::AnsiByteToChar(0x9F), u'\u0178');
  EXPECT_EQ(plat::ToAnsi(u"a\u0416\u4e00"), "a??");
}

TEST(WideToInt32, BehavesAsTheRuntimeLeadingNumberConversion) {
  struct Case { std::u16string_view text; std::int32_t value; } cases[] = {
      {u"42", 42}, {u"  -7x", -7}, {u"+3", 3}, {u"abc", 0}, {u"", 0},
      {u"06", 6}, {u"99999999999", INT32_MAX}, {u"-99999999999", INT32_MIN},
      {u"-2147483648", INT32_MIN}, {u"2147483647", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::WideToInt32(c.text), c.value) << plat::ToUtf8(c.text);
}

TEST(WideFormat, FillsWideTextsAndNumbersAsWindowsWidePrintf) {
  EXPECT_EQ(FormatWide(u"Found Database version : %s", u"6.1.0.0"),
            u"Found Database version : 6.1.0.0");
  EXPECT_EQ(FormatWide(u"You entered TicketID: %d", -5), u"You entered TicketID: -5");
  EXPECT_EQ(FormatWide(u"%5d|%-4s|%03u|%x|%%|%c", 42, u"ab", 7u, 255, u'Z'),
            u"   42|ab  |007|ff|%|Z");
  EXPECT_EQ(FormatWide(u"%hs and %S", "narrow", "also"), u"narrow and also");
  EXPECT_EQ(FormatWide(u"%.3s", u"abcdef"), u"abc");
  EXPECT_EQ(FormatWide(u"%I64d", 1234567890123LL), u"1234567890123");
}

TEST(WideFormat, RejectsMismatchedArguments) {
  std::u16string out;
  const plat::FormatArg one[] = {plat::FormatArg(1)};
  EXPECT_FALSE(plat::TryFormatWide(out, u"%s", one));      // number for a text
  EXPECT_FALSE(plat::TryFormatWide(out, u"%d %d", one));   // missing argument
  EXPECT_FALSE(plat::TryFormatWide(out, u"%", {}));        // dangling percent
  EXPECT_FALSE(plat::TryFormatWide(out, u"plain", one));   // unused argument
  EXPECT_THROW(FormatWide(plat::RuntimeFormat{u"%d"}), std::invalid_argument);
}

// The check a literal format gets when the program is compiled and the check
// a format gets when it runs must say the same of every format: one reading
// of the directives serves both.
TEST(WideFormat, TheCompiledCheckAndTheRunningCheckAgree) {
  using K = plat::FormatArg::Kind;
  const std::u16string text = u"t";
  const std::string narrow = "n";
  const int dummy = 0;
  struct Case {
    std::u16string_view format;
    std::vector<plat::FormatArg> args;
    bool fits;
  };
  const Case cases[] = {
      {u"%s", {text}, true},
      {u"%s", {narrow}, false},            // %s takes a wide text
      {u"%hs|%S", {narrow, narrow}, true},  // %hs and %S take 8-bit texts
      {u"%S", {text}, false},
      {u"%ls", {text}, true},
      {u"%c", {u'x'}, true},
      {u"%d", {u'x'}, true},                 // a character is a number
      {u"%d", {1.5}, false},
      {u"%.2f", {1.5}, true},
      {u"%f", {1}, false},
      {u"%p", {static_cast<const void*>(&dummy)}, true},
      {u"%p", {1}, false},
      {u"%*d", {4, 5}, true},
      {u"%-*.*s", {-4, 2, text}, true},
      {u"%*d", {4u, 5}, false},  // the width is a signed number
      {u"%*d", {4}, false},      // the width's argument, and nothing for %d
      {u"%%", {}, true},
      {u"%", {}, false},
      {u"50%%d", {}, true},
      {u"%I64d %lld %zu %hd", {1LL, 2LL, 3u, 4}, true},
      {u"%q", {1}, false},       // no such conversion
      {u"%--------d", {1}, true},  // eight flags
      {u"%---------d", {1}, false},  // nine
      {u"plain", {1}, false},    // an argument left over
      {u"%d %d", {1}, false},    // one missing
  };
  for (const Case& c : cases) {
    std::vector<K> kinds;
    for (const auto& a : c.args) kinds.push_back(a.kind());
    std::u16string out;
    EXPECT_EQ(plat::FormatFits(c.format, kinds), c.fits) << plat::ToUtf8(c.format);
    EXPECT_EQ(plat::TryFormatWide(out, c.format, c.args), c.fits) << plat::ToUtf8(c.format);
  }
  // The kinds the compiled check gives argument types are those of the
  // arguments themselves.
  static_assert(plat::FormatFits<int, std::u16string, char16_t>(u"%d %s %c"));
  static_assert(plat::FormatFits<std::u16string_view, const char16_t*, std::string, const char*>(u"%s%s%hs%S"));
  static_assert(!plat::FormatFits<std::string>(u"%s"));
  static_assert(!plat::FormatFits<unsigned>(u"%*d"));
  static_assert(plat::FormatFits<long long, unsigned long, double>(u"%I64d %lu %g"));
}

TEST(WideFormat, ANegativeStarWidthLeftAlignsNumbersAndTexts) {
  EXPECT_EQ(FormatWide(u"[%*d]", -4, 7), u"[7   ]");
  EXPECT_EQ(FormatWide(u"[%*s]", -3, u"a"), u"[a  ]");
  EXPECT_EQ(FormatWide(u"[%.*s]", -1, u"abc"), u"[abc]");  // a negative precision is none
  EXPECT_EQ(FormatWide(u"[%+05d]", 7), u"[+0007]");
}
