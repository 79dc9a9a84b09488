// Release-number normalisation and comparison.
#include <gtest/gtest.h>

#include "runcontrol/Failures.h"
#include "runcontrol/Version.h"
#include "platform/Text.h"

namespace {

enum class Outcome { Newer = -1, Same = 0, Older = 1, WideFailure, NarrowFailure };

Outcome Compare(int a, int b, int c, int d, std::u16string text) {
  try {
    return static_cast<Outcome>(CompareVersion(a, b, c, d, text));
  } catch (const WideTextFailure& f) {
    EXPECT_EQ(f.text, u"Invalid Version Number");
    return Outcome::WideFailure;
  } catch (const NarrowTextFailure& f) {
    EXPECT_EQ(f.text, "Invalid Version Number");
    return Outcome::NarrowFailure;
  }
}

}  // namespace

TEST(CompareVersion, ComparesPartByPartAsNumbers) {
  struct Case { std::u16string text; Outcome expected; } cases[] = {
      {u"6.5.0.1", Outcome::Same},       {u"06.05.00.01", Outcome::Same},
      {u"6.5.0.1.7", Outcome::Same},     {u"6.5.0.1 ", Outcome::Same},
      {u"6.5.0.2", Outcome::Newer},      {u"6.4.9.9", Outcome::Older},
      {u"10.0.0.0", Outcome::Newer},     {u"6.5.1.0", Outcome::Newer},
      {u"a.b.c.d", Outcome::Older},      // letters count as 0.0.0.0
      {u"6.5.0", Outcome::WideFailure},  // no third dot
      {u"6.5", Outcome::NarrowFailure},  // no second dot
      {u"6", Outcome::WideFailure},      // no dot at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(Compare(6, 5, 0, 1, c.text), c.expected) << plat::ToUtf8(c.text);
  EXPECT_EQ(Compare(1, 0, 10, 0, u"1.0.6.0"), Outcome::Older);
  EXPECT_EQ(Compare(0, 0, 0, 0, u"-1.0.0.0"), Outcome::Older);
  EXPECT_EQ(Compare(0, 0, 0, 0, u"a.b.c.d"), Outcome::Same);
}

TEST(NormaliseVersionText, AppendsOnePartWhenFewerThanThreeDots) {
  struct Case { std::u16string in, out; Outcome after; } cases[] = {
      {u"6.5.0", u"6.5.0.0", Outcome::Older},
      {u"6.5", u"6.5.0", Outcome::WideFailure},
      {u"6", u"6.0", Outcome::NarrowFailure},
      {u"", u".0", Outcome::NarrowFailure},
      {u"6.5.0.1", u"6.5.0.1", Outcome::Same},
      {u"1.2.3.4.5", u"1.2.3.4.5", Outcome::Older},
  };
  for (auto c : cases) {
    std::u16string text = c.in;
    NormaliseVersionText(text);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(Compare(6, 5, 0, 1, text), c.after) << plat::ToUtf8(c.in);
  }
}
