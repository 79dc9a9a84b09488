// VantorString formatting and copying, and the fields of CVantorException.
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"
#include "sharedlib/VantorException.h"
#include "sharedlib/VantorString.h"

namespace {

TEST(VantorStringTest, FormatGivesTheWholeOutputHoweverLong) {
  for (const std::size_t length : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 513u, 1023u, 1024u,
                                   1025u, 4097u, 70000u}) {
    const std::u16string long_text(length, u'x');
    VantorString s(u"before");
    s.Format(u"[%s]", long_text);
    EXPECT_EQ(s.GetLength(), length + 2);
    EXPECT_EQ(s.Text(), u"[" + long_text + u"]");
  }
  VantorString s;
  s.Format(u"SELECT name FROM sysobjects WHERE type=%s ORDER BY name", u"'u'");
  EXPECT_EQ(s.Text(), u"SELECT name FROM sysobjects WHERE type='u' ORDER BY name");
  s.Format(u"%-600s|%d|%hs", u"a", -7, "narrow");
  EXPECT_EQ(s.Text(), u"a" + std::u16string(599, u' ') + u"|-7|narrow");
}

TEST(VantorStringTest, FormatFailureThrows773AndLeavesItsText) {
  struct Case {
    const char* name;
    std::u16string format;
  };
  for (const Case& c : {Case{"missing argument", u"%s and %s"}, Case{"wrong kind", u"%d %d"},
                        Case{"bad conversion", u"%s %y"}}) {
    VantorString s(u"before");
    try {
      s.Format(c.format, u"one");
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CVantorException& e) {
      EXPECT_EQ(e.Code, 773) << c.name;
      EXPECT_EQ(e.Description.Text(), u"Unable to format string");
      EXPECT_EQ(e.Detail.Text(), u"");
      EXPECT_EQ(e.Flag, 1);
      EXPECT_STREQ(e.File, "VantorString.cpp");
    }
    EXPECT_EQ(s.Text(), u"Unable to format string") << c.name;
  }
}

TEST(VantorStringTest, CopiesAreIndependent) {
  VantorString a(u"first");
  VantorString b(a);
  b.Format(u"%s!", u"second");
  EXPECT_EQ(a.Text(), u"first");
  a = b;
  b.Format(u"third");
  EXPECT_EQ(a.Text(), u"second!");
}

TEST(VantorExceptionTest, KeepsTheFileNameWithoutItsFolder) {
  const std::string long_name(300, 'n');
  struct Case {
    const char* path;
    std::string file;
  };
  const Case cases[] = {
      {"C:\\src\\lib\\AttachFns.cpp", "AttachFns.cpp"},
      {"/build/sharedlib/VantorString.cpp", "VantorString.cpp"},
      {"AttachFns.cpp", "Unknown File"},
      {nullptr, "Unknown File"},
  };
  for (const Case& c : cases) {
    const CVantorException e(1033, 120, c.path, u"Missing folder", u"", 1);
    EXPECT_EQ(std::string(e.File), c.file);
  }
  const std::string path = "/x/" + long_name;
  const CVantorException cut(1, 1, path.c_str(), u"", u"", 1);
  EXPECT_EQ(std::string(cut.File), long_name.substr(0, 259));

  const CVantorException original(1033, 105, "/a/AttachFns.cpp", VantorString(u"desc"), u"more", 1);
  const CVantorException copy(original);
  EXPECT_EQ(copy.Code, 1033);
  EXPECT_EQ(copy.Line, 105);
  EXPECT_STREQ(copy.File, "AttachFns.cpp");
  EXPECT_EQ(copy.Description.Text(), u"desc");
  EXPECT_EQ(copy.Detail.Text(), u"more");
  EXPECT_EQ(copy.Flag, 1);
}

}  // namespace
