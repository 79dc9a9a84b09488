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

TEST(Upgrade, FromTheFirstReleaseThroughTheStepsOfThisBuild) {
  Installation install;
  for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
  install.scenario().Setup("insert into Agents (Name, Password) values ('ann', 'secret')");
  install.registry()
      .SetString("dbVersion", "1.0.0.0")
      .SetString("DBLogin", install.ConnectionString())
      .SetString("DBType", "MSSQL");
  const RunResult r = install.Run({});
  // Steps 1 to 18 run; 3.5.0.0 is not in this build, so the run stops there
  // and rolls back what is still open.
  EXPECT_EQ(r.exit_code, 4) << r.console << r.errors;
  EXPECT_TRUE(Has(r.console, "\nBegin updating DB to v1.0.1.0\nModifying AlertMethods Table\n")) << r.console;
  EXPECT_TRUE(Has(r.console, "\nFinished updating DB to v2.0.0.4\n"));
  EXPECT_TRUE(Has(r.console, "\nFinished updating DB to v3.1.0.1\n"));
  EXPECT_TRUE(r.console.ends_with("\nBegin updating DB to v3.5.0.0\n\nThe update to v3.5.0.0 is not part of this "
                                  "build of the updater; the open transaction was rolled back and dbVersion was "
                                  "left unchanged.\n"))
      << r.console;
  EXPECT_TRUE(Has(r.log, "Database updated to version - 1.0.11.0\n"));
  EXPECT_TRUE(Has(r.registry, "\"dbVersion\"=\"1.0.0.0\""));
  // The agent's password was enciphered inside the rolled-back segment: unchanged.
  EXPECT_EQ(install.data()->Value("select Password from Agents"), "secret");
  EXPECT_FALSE(Has(r.console, "secret") || Has(r.log, "secret"));
  // What step 9 committed before reconnecting stays.
  EXPECT_EQ(install.data()->Value("select DataValue from ServerParameters where ServerParameterID = 24"), "1.0.11");
}
