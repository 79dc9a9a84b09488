// The schema the release steps leave, compared with the schema their release
// notes list (tests/fixtures/expected-schema): written by hand from the notes,
// never taken from a run, so that a step that makes a table differently from
// its release shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/ReleaseChain.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/Installation.h"
#include "tests/support/ProductSchema.h"
#include "tests/support/SchemaCatalogue.h"

using namespace testing_support;

namespace {

// Releases 1.0.1.0 to 2.0.0.4 (steps 1 to 13) from the schema of release 1.0.0.0.
TEST(ExpectedSchema, TheEarlyReleasesLeaveTheSchemaTheirNotesList) {
  Installation install;
  for (const auto& statement : ProductSchema1000()) install.scenario().Setup(statement);
  const InProcessRun r = UpgradeInProcess(install, "1.0.0.0", ProductReleaseChain().subspan(0, 13));
  ASSERT_EQ(0, r.exit_code) << r.log;
  EXPECT_EQ(std::vector<std::string>{},
            CompareSchema(ExpectedSchema({"releases-1.0-2.0.txt"}), ReadStandinSchema(install.database_path())));
}

}  // namespace
