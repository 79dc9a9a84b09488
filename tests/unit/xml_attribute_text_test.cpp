// Names as the schema export writes them into its 8-bit XML file.
#include <gtest/gtest.h>

#include "modes/SchemaExport.h"
#include "platform/Text.h"

TEST(XmlAttributeText, EscapesWhatTheFileOrXmlCannotCarryAndNothingElse) {
  struct Case { std::u16string_view in, out; } cases[] = {
      {u"Agents", u"Agents"},
      {u"", u""},
      {u"R&D <x> \"q\" 'a'", u"R&amp;D &lt;x&gt; &quot;q&quot; &apos;a&apos;"},
      {u"&amp;", u"&amp;amp;"},  // an entity in a name is text, escaped again
      {u"a\tb\nc\rd", u"a&#9;b&#10;c&#13;d"},
      {u"\u00e9\u00ff\u0080", u"\u00e9\u00ff\u0080"},  // the file holds U+00FF and below as bytes
      {u"\u0100\u0416\u20ac", u"&#256;&#1046;&#8364;"},
      {u"\U0001F600x", u"&#128512;x"},                  // a surrogate pair is one character
      {u"\x01\x1f", u"&#65533;&#65533;"},               // not even a reference may carry these
      {u"\ufffe\uffff\ufffd", u"&#65533;&#65533;&#65533;"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlAttributeText(c.in), c.out) << plat::ToUtf8(c.in);
}

TEST(XmlAttributeText, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  const char16_t high = 0xD83D, low = 0xDE00;
  const std::u16string cases[][2] = {
      {std::u16string{high}, u"&#65533;"},
      {std::u16string{high, u'a'}, u"&#65533;a"},
      {std::u16string{low, high}, u"&#65533;&#65533;"},
      {std::u16string{high, high, low}, u"&#65533;&#128512;"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlAttributeText(c[0]), c[1]);
}
