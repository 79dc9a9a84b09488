// The self-contained settings readers: CRegistryKey with its typed readers and
// product-key accessors, the handle-based ODBC layer with its diagnostics and
// explanation texts, and the server-parameter record, on the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ProtectionKey.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sharedlib/CRegistryKey.h"
#include "sharedlib/ODBCHandles.h"
#include "sharedlib/ProtectedString.h"
#include "sharedlib/ServerParameterRecord.h"
#include "sharedlib/ZovException.h"
#include "tests/support/Process.h"
#include "tests/support/ResourceDll.h"

using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::WritePrivateFile;

namespace {

const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class SettingsReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_ / "registry.reg";
    WritePrivateFile(dir_ / "protection.key", "0123456712345678234567893456789A\n");
    setenv("TESSALY_REGISTRY", registry_.c_str(), 1);
    setenv(plat::kProtectionKeySetting, (dir_ / "protection.key").c_str(), 1);
    login_ = std::string("DRIVER=") + kSqliteDriver + ";Database=" + (dir_ / "tessaly.db");
  }
  void TearDown() override {
    unsetenv("TESSALY_REGISTRY");
    unsetenv(plat::kProtectionKeySetting);
  }

  void Registry(const std::string& lines) {
    WriteFile(registry_, testing_support::ProductRegistryFile(lines));
  }
  void Store(const char16_t* name, const std::u16string& value) {
    std::unique_ptr<plat::RegKeyHandle> key;
    ASSERT_EQ(plat::RegOpenKey(u"Software\\Halbrook\\Corvane Tessaly", true, key), 0);
    ASSERT_EQ(plat::RegWriteString(*key, name, value), 0);
  }
  // The account values in the clear, and "DBUSEWIA" as given.
  void ClearSettings(const std::string& use_wia_line) {
    Registry("\"DBLogin\"=\"" + Escaped(login_) +
             "\"\r\n\"RunAsUser\"=\"svc\"\r\n\"RunAsDomain\"=\"HALBROOK\"\r\n"
             "\"RunAsPassword\"=\"pw\"\r\n" + use_wia_line);
  }

  void Exec(CODBCConnection& conn, const char16_t* sql) {
    CODBCStatement st(conn);
    st.Prepare(sql);
    st.Execute();
  }
  void CreateParameters(CODBCConnection& conn) {
    Exec(conn, u"CREATE TABLE ServerParameters (ServerParameterID INTEGER, Description VARCHAR(400), "
               u"DataValue VARCHAR(400))");
    Exec(conn, u"INSERT INTO ServerParameters VALUES (24, 'Database version', '6.1.0.0')");
  }

  TempDir dir_;
  std::string registry_;
  std::string login_;
};

TEST_F(SettingsReaders, WithoutUseWiaTheValuesAreUsedAsStored) {
  ClearSettings("");
  CODBCConnection conn(true);
  ASSERT_TRUE(conn.IsConnected());
  CreateParameters(conn);

  CServerParameterRecord absent(43);
  {
    CODBCStatement st(conn);
    EXPECT_FALSE(absent.QueryByID(st));
  }
  EXPECT_EQ(absent.Description[0], u'\0');
  CServerParameterRecord version(24);
  {
    CODBCStatement st(conn);
    EXPECT_TRUE(version.QueryByID(st));
  }
  EXPECT_EQ(std::u16string(version.Description), u"Database version");
  EXPECT_EQ(std::u16string(version.DataValue), u"6.1.0.0");
  EXPECT_EQ(version.TableName, u"ServerParameters");

  CRegistryKey key(CRegistryKey::kProductKeyPath, CRegistryKey::kOpen, CRegistryKey::kRead);
  std::u16string user;
  key.GetRunAsUser(user);
  EXPECT_EQ(user, u"svc");
  EXPECT_EQ(key.GetUseWindowsAccount(), -1);
}

TEST_F(SettingsReaders, WithUseWiaZeroTheValuesAreDecipheredAndNoOneIsImpersonated) {
  Registry("\"DBUSEWIA\"=dword:00000000\r\n");
  Store(u"DBLogin", protected_string::Protect(plat::FromUtf8(login_)));
  Store(u"RunAsUser", protected_string::Protect(u"svc"));
  Store(u"RunAsDomain", protected_string::Protect(u"HALBROOK"));
  Store(u"RunAsPassword", protected_string::Protect(u"pw"));
  CODBCConnection conn(true);
  EXPECT_TRUE(conn.IsConnected());
  CRegistryKey key(CRegistryKey::kProductKeyPath, CRegistryKey::kOpen, CRegistryKey::kRead);
  std::u16string domain;
  key.GetRunAsDomain(domain);
  EXPECT_EQ(domain, u"HALBROOK");
}

TEST_F(SettingsReaders, UseWiaOneThrowsWhenTheLogonFails) {
  Registry("\"DBUSEWIA\"=dword:00000001\r\n");
  Store(u"DBLogin", protected_string::Protect(plat::FromUtf8(login_)));
  Store(u"RunAsUser", protected_string::Protect(u"svc-tessaly"));
  Store(u"RunAsDomain", protected_string::Protect(u"HALBROOK"));
  Store(u"RunAsPassword", protected_string::Protect(u"pw"));
  try {
    CODBCConnection conn(true);
    FAIL() << "no exception";
  } catch (const zov::Exception& e) {
    EXPECT_EQ(std::u16string(e.Message()),
              u"(50) The request is not supported.\n"
              u"Failed to logon as user svc-tessaly on to the local computer");
  }
}

TEST_F(SettingsReaders, MissingRunAsPasswordNamesTheValue) {
  Registry("\"DBLogin\"=\"" + Escaped(login_) +
           "\"\r\n\"RunAsUser\"=\"svc\"\r\n\"RunAsDomain\"=\"HALBROOK\"\r\n");
  try {
    CODBCConnection conn(true);
    FAIL() << "no exception";
  } catch (const zov::Exception& e) {
    EXPECT_EQ(std::u16string(e.Message()),
              u"(2) The system cannot find the file specified.\n"
              u"Failed to get Tessaly's RUNASPASSWORD value from registry.");
  }
}

TEST_F(SettingsReaders, KeyAndTypedReaders) {
  Registry("\"Text\"=\"abc\"\r\n\"Number\"=dword:0000001e\r\n");
  CRegistryKey key(CRegistryKey::kProductKeyPath, CRegistryKey::kOpen, CRegistryKey::kRead);
  std::u16string text = u"kept";
  std::int32_t number = 7;
  EXPECT_EQ(key.ReadStringValue(u"Number", text), 11);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(key.ReadNumberValue(u"Text", number), 11);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(key.ReadNumberValue(u"Missing", number), 2);
  EXPECT_EQ(key.ReadStringValue(u"TEXT", text), 0);
  EXPECT_EQ(text, u"abc");
  EXPECT_EQ(key.ReadNumberValue(u"number", number), 0);
  EXPECT_EQ(number, 30);
  key.Close();
  EXPECT_FALSE(key.IsOpen());

  try {
    CRegistryKey missing(u"Software\\Halbrook\\Nothing", CRegistryKey::kOpen, CRegistryKey::kRead);
    FAIL() << "opened";
  } catch (const zov::Exception& e) {
    EXPECT_EQ(std::u16string(e.Message()),
              u"(2) The system cannot find the file specified.\n"
              u"Failed to open the registry key Software\\Halbrook\\Nothing.");
  }
}

TEST_F(SettingsReaders, CheckAndDiagnosticExplanations) {
  ClearSettings("");
  CODBCConnection conn(true);
  ASSERT_TRUE(conn.IsConnected());
  CreateParameters(conn);

  // A driver error with its record is thrown with state, native error and message.
  {
    CODBCStatement st(conn);
    try {
      st.Prepare(u"SELECT * FROM NoSuchTable");
      st.Execute();
      FAIL() << "executed";
    } catch (const zov::Exception& e) {
      const std::u16string message = e.Message();
      EXPECT_EQ(message.rfind(u"State:HY000,Native:", 0), 0u) << plat::ToUtf8(message);
      EXPECT_NE(message.find(u",Message:"), std::u16string::npos);
      EXPECT_EQ(std::u16string(st.State()), u"HY000");
    }
  }
  // No data has no diagnostic record: nothing is thrown, the message explains.
  {
    CODBCStatement st(conn);
    st.Check(SQL_NO_DATA, true);
    EXPECT_EQ(std::u16string(st.Message()),
              u"When getting the diagnostic record. RecNumber was greater than the number of "
              u"diagnostic records that existed for the handle specified in Handle.");
    EXPECT_EQ(st.State()[0], u'\0');
    st.Check(SQL_ERROR, false);  // not thrown without the flag either
  }
  // An invalid handle always throws.
  {
    CODBCStatement st(conn);
    try {
      st.Check(SQL_INVALID_HANDLE, false);
      FAIL() << "not thrown";
    } catch (const zov::Exception& e) {
      EXPECT_EQ(std::u16string(e.Message()),
                u"(6) The handle is invalid.\nFailed to allocate an enviroment, connection statement "
                u"or descriptor handle.");
    }
  }
  // A Description longer than the record's field is cut to fit.
  Exec(conn, (u"INSERT INTO ServerParameters VALUES (43, '" + std::u16string(300, u'd') + u"', 'v')").c_str());
  CServerParameterRecord record(43);
  CODBCStatement st(conn);
  EXPECT_TRUE(record.QueryByID(st));
  EXPECT_EQ(std::u16string(record.Description), std::u16string(255, u'd'));
}

TEST_F(SettingsReaders, QueryAllBindsEveryRow) {
  ClearSettings("");
  CODBCConnection conn(true);
  CreateParameters(conn);
  Exec(conn, u"INSERT INTO ServerParameters VALUES (43, 'Rows added', '1')");
  CServerParameterRecord row;
  CODBCStatement st(conn);
  row.QueryAll(st);
  std::u16string seen;
  while (st.Fetch(true)) seen += plat::FromUtf8(std::to_string(row.ID)) + u"=" + row.DataValue + u";";
  EXPECT_EQ(seen, u"24=6.1.0.0;43=1;");
}

}  // namespace
