// The end-to-end fixture itself: the files it writes for a run and what it
// reads back afterwards, through a second program on the same scenario.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

TEST(Installation, WritesRegistryKeyAndScenarioForARun) {
  Installation install;
  install.registry()
      .SetString("dbVersion", "6.1.0.0")
      .SetString("DBLogin", "DRIVER=x;PWD=\"q\\z\"")
      .SetDword("DbUseWIA", 30)
      .SetString("InboundAttachFolder", "C:\\Attach\\In", "MsgComponent")
      .SetRaw("RunAsPassword", u"a\nb");
  install.SetProtectionKey("0123456789abcdef0123456789abcdef");
  install.WriteFiles();
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly]\n"
      "\"dbVersion\"=\"6.1.0.0\"\n"
      "\"DBLogin\"=\"DRIVER=x;PWD=\\\"q\\\\z\\\"\"\n"
      "\"DbUseWIA\"=dword:0000001e\n"
      "\"RunAsPassword\"=hex(1):61,00,0a,00,62,00,00,00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halbrook\\Corvane Tessaly\\MsgComponent]\n"
      "\"InboundAttachFolder\"=\"C:\\\\Attach\\\\In\"\n",
      ReadFile(install.Path("registry.reg")));
  EXPECT_EQ("0123456789abcdef0123456789abcdef\n", ReadFile(install.Path("protection.key")));
  auto env = install.Environment();
  EXPECT_EQ(install.Path("registry.reg"), env["TESSALY_REGISTRY"]);
  EXPECT_EQ(install.Path("protection.key"), env["TESSALY_PROTECTION_KEY_FILE"]);
}

TEST(Installation, RunsAProgramAndReadsTranscriptAndData) {
  Installation install;
  install.scenario()
      .Setup("create table ServerParameters (ServerParameterID int identity(1,1) primary key, "
             "Description nvarchar(255), DataValue nvarchar(255))")
      .Setup("SET IDENTITY_INSERT ServerParameters ON insert into ServerParameters "
             "(ServerParameterID,Description,DataValue) values (24,'Version','6.1.0.0') "
             "SET IDENTITY_INSERT ServerParameters OFF")
      .Rule("match = exact \"select 42\"\nanswer = error 42000 2714 \"There is already an object named 'X' in the database.\"");
  RunResult r = install.RunProgram(
      QUILLET_SESSION_CLIENT,
      {install.ConnectionString(), "exec:begin transaction",
       "exec:update ServerParameters set DataValue = '6.1.0.2' where ServerParameterID = 24",
       "query:select DataValue from ServerParameters where ServerParameterID = 24", "exec:commit transaction",
       "exec:select 42"});
  EXPECT_EQ(0, r.exit_code) << r.errors;
  EXPECT_EQ("0 0 \n0 0 \n0 0 6.1.0.2\n0 0 \n-1 2714 [Stand-in][SQL Server]There is already an object named 'X' in the "
            "database.\n",
            r.console);
  EXPECT_EQ("6.1.0.2", install.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24"));
  auto log = install.transcript();
  EXPECT_TRUE(log.InsideOneTransaction(
      1, {"begin transaction", "update ServerParameters set DataValue = '6.1.0.2' where ServerParameterID = 24",
          "select DataValue from ServerParameters where ServerParameterID = 24"}));
  EXPECT_FALSE(log.InsideOneTransaction(1, {"begin transaction", "select 42"}));
  EXPECT_TRUE(log.ContainsInOrder(1, {"begin transaction", "commit transaction", "select 42"}));
  EXPECT_EQ("2", log.Events("connect")[0].Field("odbc"));
  auto execs = log.Execs(1);
  ASSERT_EQ(5u, execs.size());
  EXPECT_TRUE(execs[4].Failed());
  EXPECT_EQ(0, execs[3].trancount());
}

// A lock wait that the stand-in refused during a run of the program (a
// connection that would wait for another of the same process, or a wait
// beyond max-lock-wait: a lock-fault line of the transcript) fails the test.
TEST(Installation, ALockFaultOfARunFailsTheTest) {
  Installation install;
  install.registry().SetString("dbVersion", "6.1.0.0");
  install.WriteFiles();
  WriteFile(install.transcript_path(), "2 lock-fault kind=same-process holder=1 text=\"select 0\"\n");  // before the run
  bool written = false;
  install.WhileRunning([&](int, const std::string&) {
    if (written) return;
    std::string t = ReadFile(install.transcript_path());
    WriteFile(install.transcript_path(),
              t + "2 lock-fault kind=same-process holder=1 what=\"a row of agents\" text=\"select 1\"\n");
    written = true;
  });
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    install.Run({"-h"});
  }
  ASSERT_TRUE(written);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(std::string(failures.GetTestPartResult(0).message())
                  .ends_with("the stand-in refused a lock wait of the run: connection 2 same-process waiting for "
                             "connection 1 (a row of agents): select 1"))
      << failures.GetTestPartResult(0).message();
}

}  // namespace
