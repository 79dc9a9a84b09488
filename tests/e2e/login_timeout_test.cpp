// The login time-out of every connection: a server that takes the network
// connection and never answers ends the attempt instead of holding the run
// for ever. FreeTDS, the real SQL Server driver, against a loopback listener
// that accepts and stays silent; the stand-in shows what each connection set.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/UpdateSession.h"
#include "platform/Text.h"
#include "sharedlib/ODBCHandles.h"
#include "sharedlib/ZovException.h"
#include "tests/support/Installation.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A listener on the loopback address that never accepts: the kernel completes
// the TCP handshake into its backlog, and no byte ever comes back.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string ConnectionString(const std::string& password) const {
    return std::string("DRIVER=") + QUILLET_FREETDS_DRIVER + ";SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
           ";DATABASE=Tessaly;UID=sa;PWD=" + password + ";TDS_Version=7.4";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(LoginTimeout, TheUpdateSessionGivesUpOnASilentServer) {
  SilentServer server;
  UpdateSession session;
  session.SetLoginTimeout(2);
  const auto start = Clock::now();
  const std::int16_t rc = session.Connect(plat::FromUtf8(server.ConnectionString("p")));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(rc, -1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  session.Disconnect();
}

TEST(LoginTimeout, TheShortLivedConnectionGivesUpOnASilentServer) {
  SilentServer server;
  Installation install;
  // The values the handle-based classes read besides the connection string.
  install.registry()
      .SetDword("LoginTimeout", 2)
      .SetDword("DbUseWIA", 0)
      .SetString("RunAsUser", "")
      .SetString("RunAsDomain", "")
      .SetString("RunAsPassword", "");
  install.WriteFiles();
  setenv("TESSALY_REGISTRY", install.Path("registry.reg").c_str(), 1);
  const auto start = Clock::now();
  bool thrown = false;
  {
    CODBCConnection connection(false);
    connection.SetConnectionString(plat::FromUtf8(server.ConnectionString("p")));
    try {
      connection.Connect();
    } catch (const zov::Exception&) {
      thrown = true;
    }
    EXPECT_FALSE(connection.IsConnected());
  }
  const auto elapsed = Clock::now() - start;
  unsetenv("TESSALY_REGISTRY");
  EXPECT_TRUE(thrown);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// The whole program: the shared connection is opened first and gives up
// after its four attempts and three waits of 5 seconds, as for a server that
// refuses; the password appears nowhere.
TEST(LoginTimeout, AProgramAimedAtASilentServerEndsInsteadOfHanging) {
  SilentServer server;
  const std::string password = "Sil3nt-Pa55";
  Installation install;
  install.registry()
      .SetString("dbVersion", "6.1.0.0")
      .SetString("DBLogin", server.ConnectionString(password))
      .SetString("DBType", "MSSQL")
      .SetDword("LoginTimeout", 1)
      .SetString("LogPath", install.folder())
      .SetDword("DebugLogLib", 1);
  const auto start = Clock::now();
  const RunResult r = install.Run({}, "", 100);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "Unknown Exception")) << r.console;
  EXPECT_GE(elapsed, std::chrono::seconds(15));
  EXPECT_LT(elapsed, std::chrono::seconds(90));
  // The shared library's debug log tells each failed attempt.
  std::string debug_log;
  for (const auto& entry : std::filesystem::directory_iterator(install.folder())) {
    if (entry.path().filename().string().rfind("Library_", 0) == 0) debug_log += ReadFile(entry.path().string());
  }
  EXPECT_TRUE(Has(debug_log, "SQLDriverConnect failed after 4 attempts")) << debug_log;
  EXPECT_FALSE(Has(r.console + r.errors + r.log + debug_log, password));
}

// Every connection of a run sets it: the shared one, the update session and
// the short-lived one of release 3.0.0.1.
TEST(LoginTimeout, EveryConnectionOfAnUpgradeSetsTheRegistryValue) {
  Installation install;
  PrepareWholeChain(install, "3.0.0.0");
  BringWholeChainTo(install, "3.0.0.0");
  install.registry().SetDword("LoginTimeout", 7);
  // The run stops once 3.0.0.1 has read its parameter on the short-lived connection.
  install.scenario().Rule(
      "match = prefix \"update ServerParameters set DataValue = '3.0.0.1'\"\nanswer = error 42000 50000 \"stop\"");
  const RunResult r = install.Run({});
  ASSERT_EQ(r.exit_code, 4) << r.console << r.errors;
  const std::vector<TranscriptLine> connects = install.transcript().Events("connect");
  // The connections of the program's run (those of bringing the database up come first).
  std::vector<std::string> timeouts;
  for (const TranscriptLine& c : connects) timeouts.push_back(c.Field("login-timeout"));
  ASSERT_GE(timeouts.size(), 3u);
  for (std::size_t i = timeouts.size() - 3; i < timeouts.size(); ++i) EXPECT_EQ(timeouts[i], "7") << i;
}

struct TimeoutSetting {
  const char* name;
  bool set;
  std::uint32_t value;
  const char* shown;  // the login-timeout of each connection, "" when none is set
  const char* told;   // the one line on standard error, "" for none
};

class LoginTimeoutSetting : public ::testing::TestWithParam<TimeoutSetting> {};

TEST_P(LoginTimeoutSetting, IsWhatBothConnectionsSet) {
  Installation install;
  install.scenario().Setup("create table Agents (AgentID int identity(1,1) primary key, Name varchar(50) null)");
  install.registry()
      .SetString("dbVersion", "6.1.0.0")
      .SetString("DBLogin", install.ConnectionString())
      .SetString("DBType", "MSSQL");
  if (GetParam().set) install.registry().SetDword("LoginTimeout", GetParam().value);
  const RunResult r = install.Run({"-e"});
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;
  const std::vector<TranscriptLine> connects = install.transcript().Events("connect");
  ASSERT_EQ(connects.size(), 2u);
  for (const TranscriptLine& c : connects) EXPECT_EQ(c.Field("login-timeout"), GetParam().shown);
  // Told once, before the connections, though both read it.
  const std::string told = GetParam().told;
  if (told.empty()) {
    EXPECT_FALSE(Has(r.errors, "LoginTimeout")) << r.errors;
  } else {
    EXPECT_TRUE(Has(r.errors, "quillet: " + told + "\n")) << r.errors;
    EXPECT_EQ(r.errors.find("LoginTimeout"), r.errors.rfind("LoginTimeout")) << r.errors;
    EXPECT_LT(r.log.find(told), r.log.find("Attempting to connect to the Tessaly DB")) << r.log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, LoginTimeoutSetting,
    ::testing::Values(
        TimeoutSetting{"Absent", false, 0, "30", ""}, TimeoutSetting{"Set", true, 45, "45", ""},
        TimeoutSetting{"TheLongest", true, 65535, "65535", ""},
        TimeoutSetting{"OneAboveTheLongest", true, 65536, "30",
                       "the registry value LoginTimeout (dword:00010000, 65536 seconds) is refused: a login time-out "
                       "is at most 65535 seconds; 30 seconds are used"},
        TimeoutSetting{"HighBitSet", true, 0xffffffffu, "30",
                       "the registry value LoginTimeout (dword:ffffffff, 4294967295 seconds) is refused: a login "
                       "time-out is at most 65535 seconds; 30 seconds are used"},
        TimeoutSetting{"ZeroLeavesTheDrivers", true, 0, "",
                       "the registry value LoginTimeout is 0: the connections set no login time-out and wait as "
                       "long as the driver does (FreeTDS without end) for a server that does not answer"}),
                         [](const ::testing::TestParamInfo<TimeoutSetting>& point) {
                           return std::string(point.param.name);
                         });

}  // namespace
