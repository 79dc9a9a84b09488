// The password of the connection string never shows: not on the console, in
// quillet.log, in the debug trace or in the shared library's debug log, on the
// paths where a run fails, even where a driver quotes the connection string in
// its message. "Found DSN" shows the string with the password masked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/RunLock.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"
#include "tests/support/OdbcClient.h"
#include "tests/support/WholeChain.h"

using namespace testing_support;

namespace {

constexpr const char* kPassword = "Kn0wn;P4ss";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct FailureCase {
  const char* name;
  const char* from;        // the release the run starts at
  const char* connect;     // [connect] attempts that fail, quoting the connection string ("" for none)
  const char* event;       // an [event] block ("" for none)
  const char* rule;        // a [rule] block ("" for none)
  bool lock_held;          // another session holds the run lock
  int exit_code;
};

class Secrets : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Secrets, NoOutputOfAFailedRunHoldsThePassword) {
  const FailureCase& c = GetParam();
  Installation install;
  PrepareWholeChain(install, c.from);
  if (std::string(c.from) != "1.0.0.0") BringWholeChainTo(install, c.from);
  // A braced password, which may hold the separator.
  const std::string connection = install.ConnectionString() + ";UID=sa;PWD={" + kPassword + "}";
  install.registry()
      .SetRaw("DBLogin", protected_string::Protect(plat::FromUtf8(connection)))
      .SetString("LogPath", install.folder())
      .SetDword("DebugLogLib", 1);
  install.SetEnvironment("TESSALY_DEBUG_TRACE", "1");
  if (*c.connect) {
    install.scenario().FailConnect(c.connect, "28000", 18456,
                                   "Login failed for the connection " + connection + " (the driver quotes it)");
  }
  if (*c.event) install.scenario().Event(c.event);
  if (*c.rule) install.scenario().Rule(c.rule);
  OdbcClient holder;
  if (c.lock_held) {
    install.WriteFiles();
    ASSERT_TRUE(holder.Connect(install.ConnectionString()).ok());
    ASSERT_TRUE(holder.ExecAll(plat::ToUtf8(kRunLockStatement)).back().ok());
  }
  const RunResult r = install.Run({});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;

  std::string debug_log;
  for (const auto& entry : std::filesystem::directory_iterator(install.folder())) {
    if (entry.path().filename().string().rfind("Library_", 0) == 0) debug_log += ReadFile(entry.path().string());
  }
  for (const std::string& part : {std::string(kPassword), std::string("Kn0wn"), std::string("P4ss")}) {
    EXPECT_FALSE(Has(r.console, part)) << r.console;
    EXPECT_FALSE(Has(r.errors, part)) << r.errors;  // the debug trace too
    EXPECT_FALSE(Has(r.log, part)) << r.log;
    EXPECT_FALSE(Has(debug_log, part)) << debug_log;
  }
  // A run refused the lock ends before it reads the connection string.
  if (!c.lock_held) {
    EXPECT_TRUE(Has(r.console, "Found DSN : ")) << r.console;
  }
  // The driver's message is shown (on the console, or on standard error for
  // the first of the session's two attempts), with the password masked.
  if (*c.connect) {
    EXPECT_TRUE(Has(r.console + r.errors, "Login failed for the connection DRIVER=")) << r.console << r.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Secrets,
    ::testing::Values(
        // Both attempts of the update session are refused with the string quoted.
        FailureCase{"SessionRefused", "2.0.0.7", "2-", "", "", false, 3},
        // The reconnection inside 1.0.17.0 is refused the same way.
        FailureCase{"ReconnectionRefused", "1.0.11.0", "3-", "", "", false, 3},
        // Interrupted in the first statement of a step.
        FailureCase{"Interrupted", "2.0.0.7", "", "match = any\nconnection = 2\ncall = 5\naction = signal INT", "",
                    false, 4},
        // Another run holds the lock.
        FailureCase{"LockRefused", "2.0.0.7", "", "", "", true, 4},
        // A statement of the upgrade fails.
        FailureCase{"StatementFails", "2.0.0.7", "", "",
                    "match = any\nconnection = 2\ncall = 6\nanswer = error 42000 102 \"Incorrect syntax near 'x'.\"",
                    false, 4}),
    [](const ::testing::TestParamInfo<FailureCase>& point) { return std::string(point.param.name); });

}  // namespace
