// The connection string shown on the console: every PWD value masked by the
// same eight asterisks, whatever its length.
#include <gtest/gtest.h>

#include "runcontrol/DsnMask.h"
#include "platform/Text.h"

TEST(DsnMask, MasksEveryPasswordValueAndNothingElse) {
  struct Case { std::u16string_view in, out; } cases[] = {
      {u"DRIVER=FreeTDS;SERVER=db;UID=sa;PWD=Secret1;DATABASE=T",
       u"DRIVER=FreeTDS;SERVER=db;UID=sa;PWD=********;DATABASE=T"},
      {u"pwd=abc;Pwd=de", u"pwd=********;Pwd=********"},
      {u"PWD=LongerThanTheMask1;UID=u", u"PWD=********;UID=u"},
      {u"UID=u; PWD = x ;X=1", u"UID=u; PWD =********;X=1"},
      {u"PWD={a;b};UID=u", u"PWD=********;UID=u"},
      {u"PWD={a}};b};UID=u", u"PWD=********;UID=u"},
      {u"PWD={open;UID=u", u"PWD=********"},
      {u"PWD=", u"PWD=********"},
      {u"UID=pwd;PASSWORD=p;XPWD=q;PWDX=r", u"UID=pwd;PASSWORD=p;XPWD=q;PWDX=r"},
      {u"DSN=Tessaly", u"DSN=Tessaly"},
      {u"DRIVER={SQL Server; Native};PWD=z", u"DRIVER={SQL Server; Native};PWD=********"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionPassword(c.in), c.out) << plat::ToUtf8(c.in);
}

TEST(DsnMask, MasksPasswordsQuotedInADiagnostic) {
  struct Case { std::u16string_view in, out; } cases[] = {
      {u"[drv]Cannot connect with 'UID=sa;PWD=Secret1;DATABASE=T'",
       u"[drv]Cannot connect with 'UID=sa;PWD=********;DATABASE=T'"},
      {u"PWD=a; PWD=bb;", u"PWD=********; PWD=********;"},
      {u"Login failed (pwd = {a;b}) for sa", u"Login failed (pwd =********"},
      {u"XPWD=q and PWDX=r and the pwd is not shown", u"XPWD=q and PWDX=r and the pwd is not shown"},
      {u"Login failed for user 'sa'.", u"Login failed for user 'sa'."},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPasswordsInText(c.in), c.out) << plat::ToUtf8(c.in);
}

TEST(DsnMask, ControlCharactersAreShownEscaped) {
  EXPECT_EQ(EscapeControlCharacters(u"a\x0b" u"b\x7f\u0081\u00e9\\x;\r\n"), u"a\\x0bb\\x7f\\x81\u00e9\\x;\\x0d\\x0a");
  EXPECT_EQ(EscapeControlCharacters(u"DSN=Tessaly"), u"DSN=Tessaly");
}
