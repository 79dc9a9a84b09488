// VantorString::LoadString against a real resource DLL built by the mingw-w64
// resource compiler and linker: lookup by block, empty and missing entries, a
// resource DLL that cannot be loaded, and a failed load tried again later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Text.h"
#include "sharedlib/VantorException.h"
#include "sharedlib/VantorString.h"
#include "tests/support/Process.h"
#include "tests/support/ResourceDll.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Block 7 holds 96 to 111, block 8 holds 112 to 127. 111 also has an English
// variant that must lose to the language-neutral one; 200 exists in English only.
const char kScript[] =
    "LANGUAGE 0, 0\n"
    "STRINGTABLE\n"
    "BEGIN\n"
    "  111 \"Unable to read the connection string.\"\n"
    "  113 \"Zugriff verweigert \xE2\x80\x93 \xC3\xBC \xE2\x82\xAC\"\n"
    "  114 \"\"\n"
    "  127 \"Second block\"\n"
    "END\n"
    "LANGUAGE 9, 1\n"
    "STRINGTABLE\n"
    "BEGIN\n"
    "  111 \"English variant\"\n"
    "  200 \"Only in English\"\n"
    "END\n";

// Registry value text for a path: the product's registry holds Windows paths, so
// the test writes the DLL's path with backslashes (escaped in the file syntax).
std::string WindowsStylePath(const std::string& path) {
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class ResourceStringTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dll_ = testing_support::BuildResourceDll(dir_->path(), "strings.dll", kScript, error_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(dll_.empty()) << error_;
    registry_ = registry_dir_ / "registry.reg";
    setenv("TESSALY_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TESSALY_REGISTRY"); }

  void SetResourceDll(const std::string& path) {
    WriteFile(registry_, testing_support::ProductRegistryFile("\"ResourceDLL\"=\"" +
                                                              WindowsStylePath(path) + "\""));
  }

  static TempDir* dir_;
  static std::string dll_;
  static std::string error_;
  TempDir registry_dir_;
  std::string registry_;
};

TempDir* ResourceStringTest::dir_ = nullptr;
std::string ResourceStringTest::dll_;
std::string ResourceStringTest::error_;

// Expects `call` to throw CVantorException with the given code and description
// and to leave "Unable to load string" in `s`.
template <class Call>
void ExpectLoadFailure(VantorString& s, Call call, int code, const std::u16string& description) {
  try {
    call();
    ADD_FAILURE() << "no exception, text " << plat::ToUtf8(s.Text());
  } catch (const CVantorException& e) {
    EXPECT_EQ(e.Code, code);
    EXPECT_EQ(e.Description.Text(), description);
    EXPECT_EQ(e.Detail.Text(), u"");
    EXPECT_EQ(e.Flag, 1);
    EXPECT_STREQ(e.File, "VantorString.cpp");
    EXPECT_GT(e.Line, 0);
  }
  EXPECT_EQ(s.Text(), u"Unable to load string");
}

TEST_F(ResourceStringTest, LoadsStringsOfDifferentBlocks) {
  SetResourceDll(dll_);
  VantorString first(111u);
  EXPECT_EQ(first.Text(), u"Unable to read the connection string.");

  struct Case {
    unsigned id;
    std::u16string text;
  };
  const Case cases[] = {
      {113, u"Zugriff verweigert \u2013 \u00FC \u20AC"},
      {127, u"Second block"},     // 16 after 111, in the next block
      {200, u"Only in English"},  // no language-neutral block: the one there is
      {111, u"Unable to read the connection string."},
  };
  VantorString s(u"previous text that is longer than the strings");
  for (const Case& c : cases) {
    s.LoadString(c.id);
    EXPECT_EQ(s.Text(), c.text) << c.id;
  }
}

TEST_F(ResourceStringTest, EmptyAndMissingEntriesAreNotFound) {
  SetResourceDll(dll_);
  struct Case {
    unsigned id;
    std::u16string description;
  };
  const Case cases[] = {
      {112, u"Unable to find string (112) in resource DLL"},    // empty entry of block 8
      {114, u"Unable to find string (114) in resource DLL"},    // written as ""
      {126, u"Unable to find string (126) in resource DLL"},
      {110, u"Unable to find string (110) in resource DLL"},    // empty entry of block 7
      {5000, u"Unable to find string (5000) in resource DLL"},  // no such block
      {1048576, u"Unable to find string (1048576) in resource DLL"},  // beyond 16-bit names
  };
  for (const Case& c : cases) {
    VantorString s(u"old");
    ExpectLoadFailure(s, [&] { s.LoadString(c.id); }, 522, c.description);
  }
  // The DLL stays loaded: a later good number still works.
  VantorString s;
  s.LoadString(127);
  EXPECT_EQ(s.Text(), u"Second block");
}

// Runs in a fresh process, since the resource DLL once loaded stays loaded.
TEST_F(ResourceStringTest, FailedLoadIsTriedAgainByTheNextCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::u16string kLoadFailed = u"Unable to load resource DLL";
        VantorString s;
        // No registry file, then no "ResourceDLL" value.
        ExpectLoadFailure(s, [&] { s.LoadString(111); }, 774, kLoadFailed);
        WriteFile(registry_, testing_support::ProductRegistryFile("\"LogPath\"=\"/tmp\""));
        ExpectLoadFailure(s, [&] { s.LoadString(111); }, 774, kLoadFailed);
        // A file that is not a PE file, a folder, and a missing file.
        const std::string text_file = registry_dir_ / "notes.txt";
        WriteFile(text_file, "MZ but not really a program\n");
        for (const std::string& path :
             {text_file, registry_dir_.path(), registry_dir_ / "missing.dll"}) {
          SetResourceDll(path);
          ExpectLoadFailure(s, [&] { s.LoadString(111); }, 774, kLoadFailed);
        }
        // Once the setting names the DLL, the next call loads it.
        SetResourceDll(dll_);
        s.LoadString(111);
        EXPECT_EQ(s.Text(), u"Unable to read the connection string.");
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
