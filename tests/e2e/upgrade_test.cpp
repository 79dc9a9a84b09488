// A whole upgrade as an administrator runs it: the built quillet on a product
// database recorded at 1.0.0.0, through the release steps this build carries.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Installation.h"
#include "tests/support/ProductSchema.h"

using namespace testing_support;

namespace {
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

// The product's chain is not complete in this build: the run names the first
// release it lacks and changes nothing, rather than committing the early
// segment and stopping half-way through the chain.
TEST(Upgrade, FromTheFirstReleaseARunThatWouldReachAMissingStepChangesNothing) {
  Installation install;
  for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
  install.scenario().Setup("insert into Agents (Name, Password) values ('ann', 'secret')");
  install.registry()
      .SetString("dbVersion", "1.0.0.0")
      .SetString("DBLogin", install.ConnectionString())
      .SetString("DBType", "MSSQL");
  const RunResult r = install.Run({});
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  const std::string start = "\nThis build cannot upgrade from 1.0.0.0: release step ";
  const std::size_t at = r.console.find(start);
  ASSERT_NE(at, std::string::npos) << r.console;
  EXPECT_TRUE(r.console.substr(at).ends_with(" is not part of it. Nothing was changed.\n")) << r.console;
  EXPECT_FALSE(Has(r.console, "Beginning SQL script"));
  EXPECT_TRUE(Has(r.log, "This build cannot upgrade from 1.0.0.0: release step "));
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.0.0\""));
  // Not one statement reached the database.
  EXPECT_TRUE(install.transcript().Texts().empty());
  EXPECT_EQ(install.data()->Value("select Password from Agents"), "secret");
  EXPECT_TRUE(install.data()->HasTable("TicketPriorities"));
  EXPECT_EQ(install.data()->Value("select count(*) from ServerParameters where ServerParameterID = 24"), "0");
}
