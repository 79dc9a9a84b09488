// zov::Exception with its message builders, and the system wrappers with their
// failure texts on a platform without Windows accounts.
#include <gtest/gtest.h>

#include <string>

#include "platform/Security.h"
#include "platform/Text.h"
#include "sharedlib/SystemWrappers.h"
#include "sharedlib/ZovException.h"

namespace {

template <class Call>
std::u16string Thrown(Call call) {
  try {
    call();
  } catch (const zov::Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no zov::Exception";
  return u"";
}

TEST(ZovExceptionTest, SystemErrorFormCarriesTheCodeTheSystemTextAndTheCallersText) {
  EXPECT_EQ(zov::FormatSystemError(5, u"Failed to open the registry key %s.",
                                   u"Software\\Halbrook\\Corvane Tessaly"),
            u"(5) Access is denied.\nFailed to open the registry key "
            u"Software\\Halbrook\\Corvane Tessaly.");
  EXPECT_EQ(zov::FormatSystemError(2, u"Failed to get Tessaly's %s value from registry.", u"DBLOGIN"),
            u"(2) The system cannot find the file specified.\n"
            u"Failed to get Tessaly's DBLOGIN value from registry.");
  EXPECT_EQ(zov::FormatSystemError(4711, u"no text"),
            u"(4711) Failed to format a message string.\nno text");
  EXPECT_EQ(zov::FormatText(u"State:%s,Native:%d,Message:%s", u"08001", 17, u"no server"),
            u"State:08001,Native:17,Message:no server");
}

TEST(ZovExceptionTest, MessagesAreCutTo2048Characters) {
  const std::u16string long_text(3000, u'k');
  const std::u16string system = zov::FormatSystemError(5, u"%s", long_text);
  EXPECT_EQ(system.size(), 2048u);
  EXPECT_EQ(system.substr(0, 22), u"(5) Access is denied.\n");
  EXPECT_EQ(zov::FormatText(u"%s", long_text), long_text.substr(0, 2048));
  EXPECT_EQ(std::u16string(zov::Exception(long_text).Message()), long_text.substr(0, 2048));
  const zov::Exception copy = zov::Exception(u"short");
  EXPECT_EQ(std::u16string(copy.Message()), u"short");
}

TEST(ZovExceptionTest, SystemTextLosesItsLineEndAndFitsTheBuffer) {
  const std::u16string full = u"The system cannot find the file specified.";
  char16_t buffer[2048];
  zov::GetSystemErrorText(2, buffer, 2048);
  EXPECT_EQ(std::u16string(buffer), full);
  // A buffer that cuts the text just after the carriage return.
  zov::GetSystemErrorText(2, buffer, full.size() + 2);
  EXPECT_EQ(std::u16string(buffer), full);
  zov::GetSystemErrorText(2, buffer, 11);
  EXPECT_EQ(std::u16string(buffer), u"The system");
  zov::GetSystemErrorText(99999, buffer, 2048);
  EXPECT_EQ(std::u16string(buffer), u"Failed to format a message string.");
}

TEST(SystemWrappersTest, LibraryFailuresSayWhatFailed) {
  EXPECT_EQ(Thrown([] { CLibrary library(nullptr, 0, true); }),
            u"(13) The data is invalid.\nFailed to load library, _lpFileName as invalid");
  EXPECT_EQ(Thrown([] { CLibrary library(u"nosuchlib", 0, true); }),
            u"(126) The specified module could not be found.\nFailed to load library nosuchlib");
  CLibrary advapi(u"ADVAPI32.DLL", 0, true);
  EXPECT_EQ(Thrown([&] { CLibraryFunction f(advapi, "NoSuchFunction"); }),
            u"(127) The specified procedure could not be found.\n"
            u"Failed to load function NoSuchFunction");
  CLibraryFunction open(advapi, "OpenThreadToken");
  EXPECT_EQ(open.As<plat::OpenThreadTokenFn>(), &plat::OpenThreadToken);
}

TEST(SystemWrappersTest, OtherLibrariesAreSharedObjects) {
  CLibrary odbc(u"libodbc.so.2", 0, false);
  EXPECT_EQ(odbc.Module(), nullptr);
  odbc.Load();
  ASSERT_NE(odbc.Module(), nullptr);
  const CLibraryFunction alloc(odbc, "SQLAllocHandle");
  EXPECT_NE(alloc.Address(), nullptr);
}

TEST(SystemWrappersTest, NoTokenAndNoLogonWithoutWindowsAccounts) {
  CThreadToken later(plat::GetCurrentThread(), plat::kTokenImpersonate, false);
  EXPECT_EQ(later.Get(), nullptr);
  const std::u16string no_token =
      u"(1008) An attempt was made to reference a token that does not exist.\n"
      u"Failed to open the access token associated with this thread";
  EXPECT_EQ(Thrown([&] { later.Open(); }), no_token);
  EXPECT_EQ(Thrown([] {
              CThreadToken now(plat::GetCurrentThread(),
                               plat::kTokenImpersonate | plat::kTokenQuery, true);
            }),
            no_token);

  const std::u16string user = u"svc-tessaly";
  CLogonUser logon;
  logon.SetAccount(user.c_str(), u"CORP", u"secret");
  EXPECT_EQ(Thrown([&] { logon.Logon(); }),
            u"(50) The request is not supported.\n"
            u"Failed to logon as user svc-tessaly on to the local computer");
  EXPECT_EQ(Thrown([&] { logon.Impersonate(); }),
            u"(50) The request is not supported.\n"
            u"Failed to let the calling thread impersonate the security context of logged-on "
            u"user svc-tessaly");
  EXPECT_EQ(logon.Get(), nullptr);
}

TEST(SystemWrappersTest, BstrHoldsACopyOrNothing) {
  const CBstr none;
  EXPECT_EQ(none.Get(), nullptr);
  const CBstr none_either(nullptr);
  EXPECT_EQ(none_either.Get(), nullptr);

  std::u16string text = u"Attachment could not be restored";
  const CBstr copy(text.c_str());
  text[0] = u'X';
  ASSERT_NE(copy.Get(), nullptr);
  EXPECT_EQ(plat::SysStringLen(copy.Get()), 32u);
  EXPECT_EQ(std::u16string(copy.Get()), u"Attachment could not be restored");
}

}  // namespace
