// The connection string shown on the console: every PWD value masked.
#include <gtest/gtest.h>

#include "runcontrol/DsnMask.h"
#include "platform/Text.h"

TEST(DsnMask, MasksEveryPasswordValueAndNothingElse) {
  struct Case { std::u16string_view in, out; } cases[] = {
      {u"DRIVER=FreeTDS;SERVER=db;UID=sa;PWD=Secret1;DATABASE=T",
       u"DRIVER=FreeTDS;SERVER=db;UID=sa;PWD=*******;DATABASE=T"},
      {u"pwd=abc;Pwd=de", u"pwd=***;Pwd=**"},
      {u"UID=u; PWD = x ;X=1", u"UID=u; PWD =***;X=1"},
      {u"PWD={a;b};UID=u", u"PWD=*****;UID=u"},
      {u"PWD={a}};b};UID=u", u"PWD=*******;UID=u"},
      {u"PWD={open;UID=u", u"PWD=***********"},
      {u"PWD=", u"PWD="},
      {u"UID=pwd;PASSWORD=p;XPWD=q;PWDX=r", u"UID=pwd;PASSWORD=p;XPWD=q;PWDX=r"},
      {u"DSN=Tessaly", u"DSN=Tessaly"},
      {u"DRIVER={SQL Server; Native};PWD=z", u"DRIVER={SQL Server; Native};PWD=*"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionPassword(c.in), c.out) << plat::ToUtf8(c.in);
}
