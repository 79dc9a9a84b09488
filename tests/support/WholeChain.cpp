// The start database of a whole upgrade and the installation on it.
#include "tests/support/WholeChain.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "migrate/ReleaseChain.h"
#include "migrate/StepContext.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/InProcessUpgrade.h"
#include "tests/support/ProductSchema.h"

namespace testing_support {

namespace {

// Thrown by the step that ends a run at the release it was asked for.
constexpr int kStopped = 90;

void CommitAndStop(StepContext& step) {
  step.Exec(u"commit transaction");
  throw StepEnded{kStopped};
}

}  // namespace

std::vector<std::string> WholeChainStart() {
  std::vector<std::string> out = ProductSchema1000();
  const std::vector<std::string> more = FixtureStatements("whole-chain-start.sql");
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

void SetUpAsInstalled(Installation& install, const std::string& release, const std::string& connection) {
  install.WriteFiles();  // the key file, which protects the connection string
  setenv("TESSALY_PROTECTION_KEY_FILE", install.Path("protection.key").c_str(), 1);
  const std::u16string login = protected_string::Protect(plat::FromUtf8(connection));
  install.registry()
      .SetString("dbVersion", release)
      .SetString("DBType", "MSSQL")
      .SetRaw("DBLogin", login)
      .SetDword("DbUseWIA", 0)
      .SetString("RunAsUser", "")
      .SetString("RunAsDomain", "")
      .SetString("RunAsPassword", "");
}

void PrepareWholeChain(Installation& install, const std::string& from) {
  for (const auto& statement : WholeChainStart()) install.scenario().Setup(statement);
  SetUpAsInstalled(install, from, install.ConnectionString());
}

void BringWholeChainTo(Installation& install, const std::string& release) {
  const std::span<const ReleaseStep> product = ProductReleaseChain();
  std::vector<ReleaseStep> chain;
  for (const ReleaseStep& step : product) {
    chain.push_back(step);
    if (plat::ToUtf8(std::u16string(step.target)) == release) break;
  }
  ASSERT_EQ(plat::ToUtf8(std::u16string(chain.back().target)), release) << release << " is not a release of the chain";
  int parts[4] = {};
  char dot;
  std::istringstream(release) >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
  chain.push_back({99, {parts[0], parts[1], parts[2], parts[3]}, u"(stop)", u"", StepFrame::Standard,
                   Segment::InTransaction, CommitAndStop});
  const InProcessRun r = UpgradeInProcess(install, "1.0.0.0", chain);
  ASSERT_EQ(kStopped, r.exit_code) << r.log;
  install.registry().SetString("dbVersion", release);
  install.WriteFiles();
}

void BringWholeChainToCached(Installation& install, const std::string& release) {
  // Keyed by this test program's build: a changed release step relinks it.
  struct stat self {};
  if (stat("/proc/self/exe", &self) != 0) {
    BringWholeChainTo(install, release);
    return;
  }
  const std::string folder = std::string(QUILLET_BUILD_DIR) + "/whole-chain-cache";
  mkdir(folder.c_str(), 0700);
  // And by the start database's rows, which are read when a test runs.
  struct stat fixture {};
  stat((std::string(QUILLET_SOURCE_DIR) + "/tests/fixtures/whole-chain-start.sql").c_str(), &fixture);
  const std::string cached = folder + "/" + release + "-" + std::to_string(self.st_mtime) + "-" +
                             std::to_string(self.st_size) + "-" + std::to_string(fixture.st_mtime) + ".sqlite";
  // The stand-in keeps its identity counters in a file beside the data.
  const std::string counters = ".identity";
  if (FileExists(cached)) {
    install.WriteFiles();
    WriteFile(install.database_path(), ReadFile(cached));
    if (FileExists(cached + counters)) WriteFile(install.database_path() + counters, ReadFile(cached + counters));
    install.registry().SetString("dbVersion", release);
    install.WriteFiles();
    return;
  }
  BringWholeChainTo(install, release);
  if (::testing::Test::HasFatalFailure()) return;
  // Written whole under other names first: programs beside this one may read them.
  const std::string part = cached + ".part-" + std::to_string(getpid());
  if (FileExists(install.database_path() + counters)) {
    WriteFile(part, ReadFile(install.database_path() + counters));
    std::rename(part.c_str(), (cached + counters).c_str());
  }
  WriteFile(part, ReadFile(install.database_path()));
  std::rename(part.c_str(), cached.c_str());
}

}  // namespace testing_support
