// Protected strings: the TEA cipher against its reference vectors, the protected
// layout (lengths, escapes, code page), malformed input, and the key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Notice.h"
#include "platform/ProtectionKey.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "sharedlib/TeaCipher.h"
#include "sharedlib/VantorString.h"
#include "tests/support/Process.h"

using testing_support::TempDir;
using testing_support::WritePrivateFile;
using testing_support::WriteFile;

namespace {

const std::string kZeroKey = "00000000000000000000000000000000";
const std::string kReferenceKey = "0123456712345678234567893456789A";
const std::string kOtherKey = "8f14e45fceea167a5a36dedd4bea2543";

// Points the protection key setting at a key file of the test's own.
class ProtectionKeyFile {
 public:
  explicit ProtectionKeyFile(const std::string& content) {
    path_ = dir_ / "protection.key";
    WritePrivateFile(path_, content);
    setenv(plat::kProtectionKeySetting, path_.c_str(), 1);
  }
  ~ProtectionKeyFile() { unsetenv(plat::kProtectionKeySetting); }
  void Replace(const std::string& content) { WriteFile(path_, content); }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

std::u16string Protected(const std::u16string& text) {
  std::u16string s = text;
  EncryptString(s);
  return s;
}

std::u16string Unprotected(const std::u16string& text) {
  std::u16string s = text;
  DecryptString(s);
  return s;
}

// The number of cipher bytes behind a protected text: every U+00FF in it opens
// an escape pair, which stands for one cipher byte.
std::size_t CipherBytes(const std::u16string& protected_text) {
  std::size_t escapes = 0;
  for (const char16_t c : protected_text)
    if (c == u'\u00FF') ++escapes;
  return protected_text.size() - escapes;
}

TEST(TeaCipherTest, MatchesTheReferenceVectors) {
  struct Case {
    std::uint32_t key[4];
    std::uint32_t plain[2];
    std::uint32_t cipher[2];
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x41EA3A0A, 0x94BAA940}},
      {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0x6A2F9CF3, 0xFCCF3C55}},
      {{0x01234567, 0x12345678, 0x23456789, 0x3456789A}, {0, 0}, {0x34E943B0, 0x900F5DCB}},
      {{0x01234567, 0x12345678, 0x23456789, 0x3456789A},
       {0x01020304, 0x05060708},
       {0x773DC179, 0x878A81C0}},
  };
  for (const Case& c : cases) {
    TeaCipher cipher(c.key[0], c.key[1], c.key[2], c.key[3]);
    std::uint32_t out[2] = {0, 0};
    // Twice each way: the cipher must restore its round count after every block.
    for (int pass = 0; pass < 2; ++pass) {
      cipher.EncipherBlock(c.plain, out);
      EXPECT_EQ(out[0], c.cipher[0]);
      EXPECT_EQ(out[1], c.cipher[1]);
      cipher.DecipherBlock(c.cipher, out);
      EXPECT_EQ(out[0], c.plain[0]);
      EXPECT_EQ(out[1], c.plain[1]);
    }
  }
}

// The empty text protected as one block of zero bytes gives the reference
// cipher text, byte 0 to 7 little-endian, widened through Windows-1252. This
// pins the block layout, the byte order and the key file's word order.
TEST(ProtectedStringTest, EmptyTextGivesTheReferenceBlock) {
  struct Case {
    std::string key;
    std::u16string expected;
  };
  const Case cases[] = {
      // 41EA3A0A 94BAA940 -> 0A 3A EA 41 40 A9 BA 94
      {kZeroKey, u"\u000A:\u00EAA@\u00A9\u00BA\u201D"},
      // 34E943B0 900F5DCB -> B0 43 E9 34 CB 5D 0F 90
      {kReferenceKey, u"\u00B0C\u00E94\u00CB]\u000F\u0090"},
  };
  for (const Case& c : cases) {
    ProtectionKeyFile key(c.key + "\n");
    VantorString s;
    s.Encrypt();
    EXPECT_EQ(s.Text(), c.expected);
    EXPECT_EQ(Unprotected(s.Text()), u"");
    s.Decrypt();
    EXPECT_EQ(s.Text(), u"");
  }
}

TEST(ProtectedStringTest, EmptyTextStaysEmptyWhereNothingIsProtected) {
  ProtectionKeyFile key(kZeroKey);
  EXPECT_EQ(Protected(u""), u"");
  EXPECT_EQ(Unprotected(u""), u"");
  VantorString s;
  s.Decrypt();
  EXPECT_EQ(s.Text(), u"");
}

TEST(ProtectedStringTest, LengthFollowsTheBlockCount) {
  ProtectionKeyFile key(kOtherKey);
  for (std::size_t n = 1; n <= 11; ++n) {
    const std::u16string text = plat::FromUtf8(std::string("Pa\"ss\\word;'x").substr(0, n));
    const std::u16string p = Protected(text);
    const std::size_t expected = n <= 3 ? 8 : n <= 7 ? 12 : 16;
    EXPECT_EQ(CipherBytes(p), expected) << "n=" << n;
    EXPECT_GE(p.size(), expected);
    EXPECT_LE(p.size(), 2 * expected);
    EXPECT_EQ(p.find(u'\0'), std::u16string::npos);
    EXPECT_EQ(Unprotected(p), text);

    VantorString v(text);
    v.Encrypt();
    EXPECT_EQ(v.Text(), p);
    v.Decrypt();
    EXPECT_EQ(v.Text(), text);
  }
}

// Cipher bytes 0x00 and 0xFF are written as escape pairs 0xFF 0x01 and 0xFF 0x02;
// texts that produce each are searched for rather than guessed.
TEST(ProtectedStringTest, ZeroAndEscapeBytesAreEscapedAndComeBack) {
  ProtectionKeyFile key(kOtherKey);
  bool seen_zero = false;
  bool seen_escape = false;
  for (int i = 0; i < 20000 && !(seen_zero && seen_escape); ++i) {
    const std::u16string text = plat::FromUtf8("sa" + std::to_string(i));
    const std::u16string p = Protected(text);
    const bool has_zero = p.find(u"\u00FF\u0001") != std::u16string::npos;
    const bool has_escape = p.find(u"\u00FF\u0002") != std::u16string::npos;
    if (!has_zero && !has_escape) continue;
    seen_zero |= has_zero;
    seen_escape |= has_escape;
    // Every U+00FF opens a pair; nothing else follows it.
    for (std::size_t at = p.find(u'\u00FF'); at != std::u16string::npos;
         at = p.find(u'\u00FF', at + 2)) {
      ASSERT_LT(at + 1, p.size());
      EXPECT_TRUE(p[at + 1] == u'\u0001' || p[at + 1] == u'\u0002');
    }
    EXPECT_GT(p.size(), CipherBytes(p));
    EXPECT_EQ(p.find(u'\0'), std::u16string::npos);
    EXPECT_EQ(Unprotected(p), text) << plat::ToUtf8(text);
  }
  EXPECT_TRUE(seen_zero);
  EXPECT_TRUE(seen_escape);
}

TEST(ProtectedStringTest, EveryAnsiCharacterComesBackAndOthersBecomeQuestionMarks) {
  ProtectionKeyFile key(kOtherKey);
  std::u16string all;
  for (int b = 1; b <= 0xFF; ++b) {
    const char16_t c = plat::AnsiByteToChar(static_cast<unsigned char>(b));
    all.push_back(c);
    const std::u16string one(1, c);
    EXPECT_EQ(Unprotected(Protected(one)), one) << "byte " << b;
  }
  EXPECT_EQ(Unprotected(Protected(all)), all);

  EXPECT_EQ(Unprotected(Protected(u"A\u0100\u20AC\u6F22\U0001F600z")), u"A?\u20AC???z");
}

TEST(ProtectedStringTest, MalformedInputGivesTheEmptyText) {
  ProtectionKeyFile key(kOtherKey);
  const std::u16string valid = Protected(u"secret password");
  const std::u16string cases[] = {
      valid.substr(0, 4) + u"\u00FF\u0003" + valid.substr(4),  // 0xFF then neither 1 nor 2
      valid + u"\u00FF",                                       // 0xFF as the last byte
      u"abcdefgh\u00FF",
      u"abc",                                                  // fewer than 8 bytes
      u"abcdefg",
      u"ab\u00FF\u0001cd\u00FF\u0002e",                        // 7 bytes once unescaped
  };
  for (const std::u16string& c : cases) {
    EXPECT_EQ(Unprotected(c), u"") << plat::ToUtf8(c);
    VantorString v(c);
    v.Decrypt();
    EXPECT_EQ(v.Text(), u"");
  }
}

// Text that is not protected, or protected under another key, deciphers to
// whatever precedes the first zero byte: never an error, never longer than the
// input, never a U+0000.
TEST(ProtectedStringTest, PlainOrForeignInputGivesTextNotAnError) {
  ProtectionKeyFile key(kOtherKey);
  const std::u16string plain =
      u"DRIVER=FreeTDS;SERVER=db.example;PORT=1433;DATABASE=Tessaly;UID=sa;PWD=x";
  std::u16string result;
  EXPECT_NO_THROW(result = Unprotected(plain));
  EXPECT_LE(result.size(), plain.size());
  EXPECT_EQ(result.find(u'\0'), std::u16string::npos);

  const std::u16string text = u"Tessaly connection secret";
  const std::u16string p = Protected(text);
  key.Replace(kZeroKey);
  EXPECT_NO_THROW(result = Unprotected(p));
  EXPECT_NE(result, text);
  EXPECT_LE(result.size(), p.size());
  key.Replace(kOtherKey);
  EXPECT_EQ(Unprotected(p), text);
}

// A value protected under another key deciphers to a few harmless characters
// now and then (its first deciphered byte happens to be zero, say); the whole
// check still tells it, while every value protected under the key passes.
TEST(ProtectedStringTest, AValueProtectedUnderAnotherKeyIsToldEvenWhenItLooksLikeText) {
  ProtectionKeyFile key(kOtherKey);
  for (const std::u16string text : {u"", u"a", u"sa", u"abc", u"abcd", u"DRIVER=x;UID=sa;PWD=1234567"}) {
    const std::u16string p = Protected(text);
    EXPECT_TRUE(p.empty() || plausible::DeciphersToText(p)) << plat::ToUtf8(text);
  }
  EXPECT_TRUE(plausible::DeciphersToConnectionString(Protected(u"DRIVER=x;UID=sa;PWD=1234567")));
  EXPECT_FALSE(plausible::DeciphersToConnectionString(Protected(u"no equals sign")));

  // Protect under many other keys until one deciphers under kOtherKey to text.
  int looks_like_text = 0;
  for (int k = 0; k < 2000 && looks_like_text < 3; ++k) {
    char other[33];
    std::snprintf(other, sizeof other, "%08x%08x%08x%08x", 0x9e3779b9u * static_cast<unsigned>(k + 1), k, k * 7, 3);
    key.Replace(other);
    const std::u16string foreign = Protected(u"DOMAIN\\helpdesk-service-account");
    key.Replace(kOtherKey);
    const std::u16string deciphered = Unprotected(foreign);
    if (!plausible::IsText(deciphered)) continue;
    ++looks_like_text;
    EXPECT_FALSE(plausible::DeciphersToText(foreign)) << "deciphered to '" << plat::ToUtf8(deciphered) << "'";
  }
  EXPECT_EQ(looks_like_text, 3) << "no key gave text; the fixture shows nothing";
}

TEST(ProtectionKeyTest, MissingOrMalformedKeyNamesTheSettingAndHidesTheKey) {
  ProtectionKeyFile key(kOtherKey);
  const std::string cases[] = {
      "",
      kOtherKey.substr(0, 31),
      kOtherKey + "0",
      kOtherKey.substr(0, 31) + "g",
      "0x" + kOtherKey.substr(0, 30),
  };
  for (const std::string& content : cases) {
    key.Replace(content);
    try {
      std::u16string s = u"x";
      EncryptString(s);
      ADD_FAILURE() << "no error for key file content '" << content << "'";
    } catch (const plat::ProtectionKeyError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("TESSALY_PROTECTION_KEY_FILE"), std::string::npos) << what;
      EXPECT_NE(what.find(key.path()), std::string::npos) << what;
      EXPECT_EQ(what.find(kOtherKey.substr(0, 8)), std::string::npos) << what;
    }
  }

  setenv(plat::kProtectionKeySetting, (key.path() + ".missing").c_str(), 1);
  VantorString v(u"x");
  try {
    v.Encrypt();
    ADD_FAILURE() << "no error for a missing key file";
  } catch (const plat::ProtectionKeyError& e) {
    EXPECT_NE(std::string(e.what()).find("TESSALY_PROTECTION_KEY_FILE"), std::string::npos);
  }
}

std::vector<std::string> g_notices;
void RecordNotice(const std::string& line) { g_notices.push_back(line); }

// A key file that its group or everyone may read serves, and is told once
// per file with its mode; one that only its owner may read is not told.
TEST(ProtectionKeyTest, AKeyOtherAccountsCanReadIsToldOnceWithItsModeAndServes) {
  struct Case {
    mode_t mode;
    const char* shown;  // "" when nothing is told
  } cases[] = {{0644, "0644"}, {0640, "0640"}, {0604, "0604"}, {0600, ""}, {0400, ""}, {0620, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProtectionKeyFile key(kReferenceKey + "\n");
    chmod(key.path().c_str(), c.mode);
    g_notices.clear();
    plat::SetNoticeSink(RecordNotice);
    const std::u16string once = Protected(u"text");
    const std::u16string twice = Protected(u"text");
    EXPECT_EQ(Unprotected(once), u"text");
    plat::SetNoticeSink(nullptr);
    EXPECT_EQ(once, twice);
    std::vector<std::string> expected;
    if (*c.shown) {
      expected.push_back("the protection key file \"" + key.path() +
                         "\" (setting TESSALY_PROTECTION_KEY_FILE) can be read by other accounts (mode " + c.shown +
                         "); restrict it to its owner with: chmod 600 " + key.path());
    }
    EXPECT_EQ(g_notices, expected);
  }
}

TEST(ProtectionKeyTest, BlanksAroundAndBetweenTheWordsAreAllowed) {
  ProtectionKeyFile key(" 01234567 12345678\n23456789 3456789a \r\n");
  VantorString s;
  s.Encrypt();
  EXPECT_EQ(s.Text(), u"\u00B0C\u00E94\u00CB]\u000F\u0090");
}

}  // namespace
