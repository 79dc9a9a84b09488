// ReencodeAsUtf8 and the cut of a re-encoded text, and the statements the
// converters build from their descriptions.
#include <gtest/gtest.h>

#include <string>

#include "modes/Utf8Converters.h"
#include "platform/Text.h"

namespace {

// The Windows-1252 bytes of a re-encoded text: what an 8-bit column stores.
std::string Bytes(const std::u16string& text) { return plat::ToAnsi(text); }

}  // namespace

TEST(ReencodeAsUtf8, GivesOneCharacterPerUtf8Byte) {
  struct Case {
    std::u16string text;
    std::u16string reencoded;
    std::string bytes;
  } cases[] = {
      {u"abc", u"abc", "abc"},
      {u"\u00E9", u"\u00C3\u00A9", "\xC3\xA9"},
      {u"\u20AC", u"\u00E2\u201A\u00AC", "\xE2\x82\xAC"},
      // 0x81, 0x9D and 0x90 are unassigned in Windows-1252 and still round-trip.
      {u"\u00C1", u"\u00C3\u0081", "\xC3\x81"},
      {u"\u00DD", u"\u00C3\u009D", "\xC3\x9D"},
      {u"\u0150", u"\u00C5\u0090", "\xC5\x90"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReencodeAsUtf8(c.text), c.reencoded);
    EXPECT_EQ(Bytes(ReencodeAsUtf8(c.text)), c.bytes);
  }
}

TEST(ReencodeAsUtf8, ACutNeverSplitsASequence) {
  std::u16string accented(200, u'\u00E9');
  const std::u16string cut = CutReencoded(ReencodeAsUtf8(accented), 255);
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(plat::FromUtf8(Bytes(cut)), std::u16string(127, u'\u00E9'));
  // A three-byte sequence at the edge goes whole; ASCII cuts exactly.
  EXPECT_EQ(CutReencoded(ReencodeAsUtf8(u"ab\u20AC"), 4), u"ab");
  EXPECT_EQ(CutReencoded(ReencodeAsUtf8(u"ab\u20AC"), 5), ReencodeAsUtf8(u"ab\u20AC"));
  EXPECT_EQ(CutReencoded(u"abcdef", 4), u"abcd");
}

TEST(Utf8Converters, StatementsFollowTheTableDescriptions) {
  const TableConversion& groups = ConverterFor(8);
  EXPECT_EQ(CountStatement(groups),
            u"SELECT Count(*) FROM Groups WHERE GroupID NOT IN (SELECT ActualID FROM ConvertData WHERE DataTypeID=8)");
  EXPECT_EQ(ReadStatement(groups, 7, false), u"SELECT TOP 7 GroupID,GroupName FROM Groups WHERE GroupID NOT IN (SELECT "
                                             u"ActualID FROM ConvertData WHERE DataTypeID=8) ORDER BY GroupID");
  // Each later batch walks on from the last key, and so does its subquery.
  EXPECT_EQ(ReadStatement(groups, 7, true),
            u"SELECT TOP 7 GroupID,GroupName FROM Groups WHERE GroupID > ? AND GroupID NOT IN (SELECT ActualID FROM "
            u"ConvertData WHERE DataTypeID=8 AND ActualID > ?) ORDER BY GroupID");
  EXPECT_EQ(RecordStatement(groups), u"INSERT INTO ConvertData (DataTypeID,ActualID) VALUES (8,?)");
  EXPECT_EQ(WriteStatement(ConverterFor(15)),
            u"UPDATE StandardResponses SET Subject=?,Keywords=?,StandardResponse=?,Note=? WHERE StandardResponseID=?");
  EXPECT_EQ(WriteStatement(ConverterFor(3)),
            u"UPDATE OutboundMessages SET EmailFrom=?,EmailPrimaryTo=?,Subject=?,Body=?,EmailTo=?,EmailCc=?,"
            u"EmailBcc=?,EmailReplyTo=? WHERE OutboundMessageID=?");
  EXPECT_EQ(WriteStatement(ConverterFor(7)),
            u"UPDATE Agents SET Name=?,StatusText=?,OnlineText=?,AwayText=?,NotAvailText=?,DndText=?,OfflineText=?,"
            u"OooText=? WHERE AgentID=?");
  ASSERT_EQ(TableConversions().size(), 19u);
  for (int id = 1; id <= 19; ++id) EXPECT_EQ(ConverterFor(id).data_type, id);
}
