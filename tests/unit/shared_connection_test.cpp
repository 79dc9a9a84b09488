// The shared connection through the registry file and real drivers (SQLite ODBC
// for connections that succeed, FreeTDS on a closed port for the real retry
// timing): protection of a clear connection string, the database kind, the
// impersonation fallback, the four attempts with their pauses, the debug log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/LocalTime.h"
#include "platform/Notice.h"
#include "platform/ProtectionKey.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Process.h"
#include "tests/support/ResourceDll.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::WritePrivateFile;

namespace {

const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
const char kFreeTdsDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
const char kLoginText[] = "The database login could not be read.";
const char kTypeText[] = "Only Microsoft SQL Server databases are supported.";

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The notices of the current test.
std::vector<std::string> g_notices;
void RecordNotice(const std::string& line) { g_notices.push_back(line); }

bool AnyNoticeHas(const std::string& part) {
  for (const auto& n : g_notices)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// A loopback port on which nothing listens.
int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

class SharedConnection : public ::testing::Test {
 protected:
  // One log folder and one resource DLL for the whole program: the debug log
  // reads its settings once per process.
  static void SetUpTestSuite() {
    suite_ = new TempDir;
    std::filesystem::create_directory(suite_->path() + "/logs");
    dll_ = testing_support::BuildResourceDll(
        suite_->path(), "strings.dll",
        std::string("LANGUAGE 0, 0\nSTRINGTABLE\nBEGIN\n  111 \"") + kLoginText + "\"\n  113 \"" +
            kTypeText + "\"\nEND\n",
        dll_error_);
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(dll_.empty()) << dll_error_;
    registry_ = dir_ / "registry.reg";
    WritePrivateFile(dir_ / "protection.key", "0123456712345678234567893456789A\n");
    setenv("TESSALY_REGISTRY", registry_.c_str(), 1);
    setenv(plat::kProtectionKeySetting, (dir_ / "protection.key").c_str(), 1);
    log_offset_ = DebugLogText().size();
    sqlite_login_ = std::string("DRIVER=") + kSqliteDriver + ";Database=" + (dir_ / "shared.db");
    g_notices.clear();
    plat::SetNoticeSink(RecordNotice);
    conn_.SetPause([this](std::uint32_t ms) {
      pauses_.push_back(ms);
      if (on_pause_) on_pause_(pauses_.size());
    });
  }
  void TearDown() override {
    plat::SetNoticeSink(nullptr);
    unsetenv("TESSALY_REGISTRY");
    unsetenv(plat::kProtectionKeySetting);
  }

  // The product key with the given value lines and the suite's settings.
  void Registry(const std::string& lines) {
    WriteFile(registry_, testing_support::ProductRegistryFile(
                             lines + "\"LogPath\"=\"" + Escaped(suite_->path() + "/logs") +
                             "\"\r\n\"DebugLogLib\"=dword:00000001\r\n\"ResourceDLL\"=\"" +
                             Escaped(dll_) + "\"\r\n"));
  }
  // Stores a string value through the registry service (protected texts hold
  // control characters that only the service's hex form carries).
  void Store(const char16_t* name, const std::u16string& value) {
    std::unique_ptr<plat::RegKeyHandle> key;
    ASSERT_EQ(plat::RegOpenKey(u"Software\\Halbrook\\Corvane Tessaly", true, key), 0);
    ASSERT_EQ(plat::RegWriteString(*key, name, value), 0);
  }
  std::u16string Stored(const char16_t* name, std::uint32_t* type = nullptr) {
    std::unique_ptr<plat::RegKeyHandle> key;
    EXPECT_EQ(plat::RegOpenKey(u"Software\\Halbrook\\Corvane Tessaly", false, key), 0);
    std::uint32_t t = 0;
    std::vector<std::uint8_t> data;
    if (plat::RegQueryValue(*key, name, t, data) != 0) return u"<missing>";
    if (type) *type = t;
    if (t == plat::kRegDword) return plat::FromUtf8(std::to_string(data[0] | (data[1] << 8)));
    std::u16string text;
    plat::RegReadString(*key, name, text);
    return text;
  }

  static std::string DebugLogText() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(suite_->path() + "/logs"))
      all += ReadFile(e.path().string());
    return all;
  }
  // The debug-log lines written since the test began.
  std::vector<std::string> DebugLines() const {
    const std::string text = DebugLogText().substr(log_offset_);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  static std::string ThreadPart() {
    return "  [ " + std::to_string(plat::CurrentThreadId()) + " ] CODBCConn::Connect - ";
  }
  std::size_t CountLines(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& line : DebugLines()) {
      if (line.find(message) == std::string::npos) continue;
      EXPECT_NE(line.find(ThreadPart()), std::string::npos) << line;
      ++n;
    }
    return n;
  }

  static TempDir* suite_;
  static std::string dll_;
  static std::string dll_error_;
  TempDir dir_;
  std::string registry_;
  std::string sqlite_login_;
  std::size_t log_offset_ = 0;
  CODBCConn conn_;
  std::vector<std::uint32_t> pauses_;
  std::function<void(std::size_t)> on_pause_;
};

TempDir* SharedConnection::suite_ = nullptr;
std::string SharedConnection::dll_;
std::string SharedConnection::dll_error_;

const char kRetryLine[] = "CODBCConn::Connect - SQLDriverConnect failed, wait 5 seconds and retry.";
const char kGiveUpLine[] = "CODBCConn::Connect - SQLDriverConnect failed after 4 attempts.";

TEST_F(SharedConnection, ClearLoginIsProtectedOnFirstUseAndReadOnceDecipheredAfterwards) {
  Registry("\"DBLogin\"=\"" + Escaped(sqlite_login_) + "\"\r\n\"DBType\"=\"MSSQL\"\r\n");
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(conn_.DatabaseKind(), 0);
  EXPECT_TRUE(pauses_.empty());
  conn_.Disconnect();
  EXPECT_EQ(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(conn_.EnvironmentHandle(), nullptr);

  const std::u16string plain = plat::FromUtf8(sqlite_login_);
  const std::u16string stored = Stored(u"DBLogin");
  EXPECT_NE(stored, plain);
  EXPECT_EQ(stored, protected_string::Protect(plain));
  std::uint32_t type = 0;
  EXPECT_EQ(Stored(u"DbUseWIA", &type), u"0");
  EXPECT_EQ(type, plat::kRegDword);

  // The next start deciphers the stored form and leaves it alone.
  CODBCConn again;
  again.Connect();
  EXPECT_NE(again.ConnectionHandle(), nullptr);
  EXPECT_EQ(Stored(u"DBLogin"), stored);
}

TEST_F(SharedConnection, UseWiaStoredAsTextNeverProtectsAProtectedLoginAgain) {
  // A hand-written settings file: "DbUseWIA" as text counts as missing, but
  // the stored login is no clear connection string, so it is left as it is.
  Registry("\"DBType\"=\"MSSQL\"\r\n\"DbUseWIA\"=\"0\"\r\n");
  const std::u16string once = protected_string::Protect(plat::FromUtf8(sqlite_login_));
  Store(u"DBLogin", once);
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(Stored(u"DBLogin"), once);
  std::uint32_t type = 0;
  EXPECT_EQ(Stored(u"DbUseWIA", &type), u"0");
  EXPECT_EQ(type, plat::kRegDword);
  EXPECT_TRUE(AnyNoticeHas("DBLogin was not protected")) << testing::PrintToString(g_notices);
  EXPECT_FALSE(AnyNoticeHas("protection key"));
}

TEST_F(SharedConnection, ALoginWhoseProtectedFormWouldNotFitStaysClear) {
  // 250 characters protect to at least 256, one more than a run reads back.
  std::string login = sqlite_login_ + ";APP=";
  login += std::string(250 - login.size(), 'x');
  Registry("\"DBLogin\"=\"" + Escaped(login) + "\"\r\n\"DBType\"=\"MSSQL\"\r\n");
  const std::string before = ReadFile(registry_);
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(ReadFile(registry_), before);
  EXPECT_TRUE(AnyNoticeHas("DBLogin was left in the clear")) << testing::PrintToString(g_notices);
  EXPECT_TRUE(AnyNoticeHas("255"));
}

TEST_F(SharedConnection, ValuesProtectedWithAnotherKeyAreToldAndTheKeyNeverShown) {
  const std::string other_key = "FEDCBA9876543210FEDCBA9876543210";
  struct Case {
    std::string use_wia;
    const char16_t* name;
    std::string told;
  } cases[] = {
      {"00000000", u"DBLogin", "DBLogin is stored protected"},
      {"00000001", u"RunAsUser", "RunAsUser is stored protected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    g_notices.clear();
    Registry("\"DBType\"=\"MSSQL\"\r\n\"DbUseWIA\"=dword:" + c.use_wia + "\r\n");
    Store(u"DBLogin", protected_string::Protect(plat::FromUtf8(sqlite_login_)));
    // Protected elsewhere, with another key.
    WritePrivateFile(dir_ / "other.key", other_key + "\n");
    setenv(plat::kProtectionKeySetting, (dir_ / "other.key").c_str(), 1);
    const std::u16string foreign = protected_string::Protect(plat::FromUtf8(sqlite_login_ + ";x=y"));
    setenv(plat::kProtectionKeySetting, (dir_ / "protection.key").c_str(), 1);
    Store(c.name, foreign);
    CODBCConn conn;
    conn.SetPause([](std::uint32_t) {});
    try {
      conn.Connect();
    } catch (const ODBCError_t&) {
      // The deciphered login leads nowhere; the impersonation falls back.
    }
    EXPECT_TRUE(AnyNoticeHas(c.told)) << testing::PrintToString(g_notices);
    EXPECT_TRUE(AnyNoticeHas(plat::kProtectionKeySetting));
    for (const auto& n : g_notices) {
      EXPECT_EQ(n.find("FEDCBA98"), std::string::npos) << n;
      EXPECT_EQ(n.find("01234567"), std::string::npos) << n;
    }
  }
}

TEST_F(SharedConnection, OnlyTheSqlServerKindIsAccepted) {
  struct Case {
    std::string type_line;
    bool accepted;
  } cases[] = {
      {"\"DBType\"=\"mssql\"\r\n", true},
      {"\"DBType\"=\"MsSql\"\r\n", true},
      {"\"DBType\"=\"Oracle\"\r\n", false},
      {"\"DBType\"=\"MSSQL \"\r\n", false},
      {"\"DBType\"=dword:00000000\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_line);
    Registry("\"DBLogin\"=\"" + Escaped(sqlite_login_) + "\"\r\n" + c.type_line);
    CODBCConn conn;
    if (c.accepted) {
      conn.Connect();
      EXPECT_NE(conn.ConnectionHandle(), nullptr);
      continue;
    }
    try {
      conn.Connect();
      ADD_FAILURE() << "accepted";
    } catch (const ODBCError_t& e) {
      EXPECT_EQ(e.Code, 526);
      EXPECT_EQ(plat::ToUtf8(e.Message), kTypeText);
      EXPECT_EQ(e.State[0], u'\0');
      EXPECT_EQ(conn.ConnectionHandle(), nullptr);
      EXPECT_EQ(conn.DatabaseKind(), 2);
    }
    // A refused kind never touched the stored login.
    EXPECT_EQ(Stored(u"DbUseWIA"), u"<missing>");
  }
}

TEST_F(SharedConnection, UnreadableLoginGivesTheResourceText) {
  for (const std::string& lines : {std::string("\"DBType\"=\"MSSQL\"\r\n"),
                                  std::string("\"DBType\"=\"MSSQL\"\r\n\"DBLogin\"=dword:00000001\r\n")}) {
    Registry(lines);
    try {
      conn_.Connect();
      ADD_FAILURE() << "connected";
    } catch (const ODBCError_t& e) {
      EXPECT_EQ(e.Code, 514);
      EXPECT_EQ(plat::ToUtf8(e.Message), kLoginText);
    }
  }
}

TEST_F(SharedConnection, FailedImpersonationIsLoggedOnceAndTheConnectionGoesOn) {
  Registry("\"DBType\"=\"MSSQL\"\r\n\"DbUseWIA\"=dword:00000001\r\n");
  Store(u"DBLogin", protected_string::Protect(plat::FromUtf8(sqlite_login_)));
  Store(u"RunAsUser", protected_string::Protect(u"svc-tessaly"));
  Store(u"RunAsDomain", protected_string::Protect(u"HALBROOK"));
  Store(u"RunAsPassword", protected_string::Protect(u"Secret#Pass1"));
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(CountLines("CODBCConn::Connect - NT Logon Impersonation failed."), 1u);
  EXPECT_EQ(DebugLines().size(), 1u);
  conn_.Disconnect();
  for (const auto& line : DebugLines()) EXPECT_EQ(line.find("Secret"), std::string::npos);
}

TEST_F(SharedConnection, DatabaseThatAcceptsTheThirdAttempt) {
  // The database's folder appears during the second pause.
  const std::string folder = dir_ / "late";
  sqlite_login_ = std::string("DRIVER=") + kSqliteDriver + ";Database=" + folder + "/db.sqlite";
  Registry("\"DBLogin\"=\"" + Escaped(sqlite_login_) + "\"\r\n\"DBType\"=\"MSSQL\"\r\n");
  on_pause_ = [&](std::size_t n) {
    if (n == 2) std::filesystem::create_directory(folder);
  };
  conn_.Connect();
  EXPECT_NE(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(pauses_, (std::vector<std::uint32_t>{5000, 5000}));
  EXPECT_EQ(CountLines(kRetryLine), 2u);
  EXPECT_EQ(CountLines(kGiveUpLine), 0u);
}

TEST_F(SharedConnection, DatabaseThatNeverAcceptsCostsFourAttemptsAndThreePauses) {
  const std::string folder = dir_ / "never";
  sqlite_login_ = std::string("DRIVER=") + kSqliteDriver + ";Database=" + folder + "/db.sqlite";
  Registry("\"DBLogin\"=\"" + Escaped(sqlite_login_) + "\"\r\n\"DBType\"=\"MSSQL\"\r\n");
  try {
    conn_.Connect();
    FAIL() << "connected";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 512);
    EXPECT_EQ(std::u16string(e.State), u"HY000");
    EXPECT_EQ(std::u16string(e.Message), u"[SQLite]connect failed");
  }
  EXPECT_EQ(pauses_, (std::vector<std::uint32_t>{5000, 5000, 5000}));
  EXPECT_EQ(CountLines(kRetryLine), 3u);
  EXPECT_EQ(CountLines(kGiveUpLine), 1u);
  EXPECT_EQ(conn_.ConnectionHandle(), nullptr);
  EXPECT_EQ(conn_.EnvironmentHandle(), nullptr);
}

TEST_F(SharedConnection, SqlServerDriverOnAClosedPortWaitsFifteenSecondsForReal) {
  const std::string login = std::string("DRIVER=") + kFreeTdsDriver +
                            ";SERVER=127.0.0.1;PORT=" + std::to_string(ClosedPort()) +
                            ";DATABASE=Tessaly;UID=tessaly;PWD=Hidden#Pw9;TDS_Version=7.4";
  Registry("\"DBLogin\"=\"" + Escaped(login) + "\"\r\n\"DBType\"=\"MSSQL\"\r\n");
  CODBCConn conn;  // the production pause
  const auto start = std::chrono::steady_clock::now();
  try {
    conn.Connect();
    FAIL() << "connected";
  } catch (const ODBCError_t& e) {
    EXPECT_EQ(e.Code, 512);
    EXPECT_EQ(std::u16string(e.State), u"08S01");
    EXPECT_NE(std::u16string(e.Message).find(u"[FreeTDS][SQL Server]Unable to connect"),
              std::u16string::npos);
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 15.0);
  EXPECT_LT(seconds, 40.0);
  EXPECT_EQ(CountLines(kRetryLine), 3u);
  EXPECT_EQ(CountLines(kGiveUpLine), 1u);
  for (const auto& line : DebugLines()) EXPECT_EQ(line.find("Hidden"), std::string::npos);
}

}  // namespace
