// The product's settings through the built quillet: a registry whose place does
// not allow a write is refused before anything changes, runs started together
// protect the connection string once, a hand-written DbUseWIA never destroys it,
// and connection failures name their real cause on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProtectionKey.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sharedlib/ProtectedString.h"
#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr uid_t kNobody = 65534;
const char kOtherKey[] = "fedcba9876543210fedcba9876543210";
const char kInstallKey[] = "00112233445566778899aabbccddeeff";  // Installation's test key

// Protects a text as the product would with the given key file.
std::u16string ProtectWith(const std::string& key_file, const std::string& text) {
  setenv(plat::kProtectionKeySetting, key_file.c_str(), 1);
  const std::u16string out = protected_string::Protect(plat::FromUtf8(text));
  unsetenv(plat::kProtectionKeySetting);
  return out;
}

std::u16string UnprotectWith(const std::string& key_file, const std::u16string& text) {
  setenv(plat::kProtectionKeySetting, key_file.c_str(), 1);
  const std::u16string out = protected_string::Unprotect(text);
  unsetenv(plat::kProtectionKeySetting);
  return out;
}

// A value of the installation's registry file, read through the registry service.
struct StoredValue {
  std::uint32_t type = plat::kRegNone;
  std::u16string text;
  std::uint32_t number = 0;
  bool present = false;
};
StoredValue ReadStored(const std::string& registry, const char16_t* name) {
  setenv("TESSALY_REGISTRY", registry.c_str(), 1);
  StoredValue v;
  std::unique_ptr<plat::RegKeyHandle> key;
  if (plat::RegOpenKey(u"Software\\Halbrook\\Corvane Tessaly", false, key) == plat::kErrorSuccess) {
    std::vector<std::uint8_t> data;
    v.present = plat::RegQueryValue(*key, name, v.type, data) == plat::kErrorSuccess;
    if (v.present && v.type == plat::kRegDword) plat::RegReadDword(*key, name, v.number);
    if (v.present && v.type == plat::kRegSz) plat::RegReadString(*key, name, v.text);
  }
  unsetenv("TESSALY_REGISTRY");
  return v;
}

// quillet run in the installation's folder without rewriting its files first,
// as an unprivileged account when the tests run as root (root ignores file
// modes), from a copy of the program that account can reach.
class Runner {
 public:
  Runner() {
    chmod(bin_.path().c_str(), 0755);
    program_ = bin_ / "quillet";
    std::filesystem::copy_file(QUILLET_BINARY, program_);
    chmod(program_.c_str(), 0755);
  }
  static bool AsRoot() { return geteuid() == 0; }

  RunResult Run(const Installation& install, bool unprivileged, const std::vector<std::string>& args = {}) const {
    ProcessOptions options;
    options.working_dir = install.folder();
    options.env = install.Environment();
    options.unset_env = {"TESSALY_DEBUG_TRACE"};
    options.timeout_seconds = 120;
    ProcessResult p;
    if (unprivileged && AsRoot()) {
      std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", program_};
      full.insert(full.end(), args.begin(), args.end());
      p = RunProcess("/usr/bin/setpriv", full, options);
    } else {
      p = RunProcess(program_, args, options);
    }
    RunResult r;
    r.exit_code = p.exit_code;
    r.console = p.out;
    r.errors = p.err;
    r.registry = FileExists(install.Path("registry.reg")) ? ReadFile(install.Path("registry.reg")) : "";
    return r;
  }

 private:
  TempDir bin_;
  std::string program_;
};

class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runner_ = new Runner; }
  static void TearDownTestSuite() {
    delete runner_;
    runner_ = nullptr;
  }

  // A fresh installation whose product key names the stand-in.
  static std::unique_ptr<Installation> NewInstallation(const std::string& version) {
    auto install = std::make_unique<Installation>();
    chmod(install->folder().c_str(), 0755);
    install->registry().SetString("dbVersion", version).SetString("DBType", "MSSQL");
    return install;
  }
  static std::string ClearLogin(Installation& install) {
    return install.ConnectionString() + ";UID=tessaly;PWD=Secret#Pw1";
  }

  static Runner* runner_;
};

Runner* Settings::runner_ = nullptr;

}  // namespace

TEST_F(Settings, ARegistryPlaceThatCannotTakeAWriteIsRefusedBeforeAnythingChanges) {
  struct Place {
    std::string name;
    bool needs_root;
    // Makes the place; returns what standard error must name.
    std::function<std::string(Installation&, std::vector<int>& held)> make;
  };
  const bool root = Runner::AsRoot();
  const auto own = [root](const std::string& path, mode_t mode) {
    if (root) chown(path.c_str(), kNobody, kNobody);
    chmod(path.c_str(), mode);
  };
  const std::vector<Place> places = {
      {"file read-only", false,
       [&](Installation& in, std::vector<int>&) {
         own(in.folder(), 0755);
         own(in.Path("registry.reg"), 0444);
         return "registry file " + in.Path("registry.reg") + " is not writable";
       }},
      {"folder not writable", false,
       [&](Installation& in, std::vector<int>&) {
         chmod(in.folder().c_str(), 0555);
         own(in.Path("registry.reg"), 0666);
         return "its folder " + in.folder() + " is not writable";
       }},
      {"lock file of another account", true,
       [&](Installation& in, std::vector<int>&) {
         own(in.folder(), 0755);
         own(in.Path("registry.reg"), 0644);
         const std::string lock = in.Path("registry.reg.lock");
         close(open(lock.c_str(), O_RDWR | O_CREAT, 0600));
         chmod(lock.c_str(), 0600);  // root's, unreadable for the run's account
         return "cannot open or create the lock file " + lock;
       }},
      {"lock held by another process", false,
       [&](Installation& in, std::vector<int>& held) {
         own(in.folder(), 0755);
         own(in.Path("registry.reg"), 0644);
         const std::string lock = in.Path("registry.reg.lock");
         const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         own(lock, 0644);
         flock(fd, LOCK_EX);  // held for the whole run
         held.push_back(fd);
         return "the lock on " + lock + " is held by another process";
       }},
  };
  struct Case {
    std::string title;
    std::unique_ptr<Installation> install;
    std::string place_named;
    std::string registry_before;
    std::future<std::pair<RunResult, double>> run;
  };
  std::vector<int> held;
  std::vector<Case> cases;
  for (const auto& place : places) {
    if (place.needs_root && !root) continue;  // another account needs root to set up
    for (const bool protected_login : {false, true}) {
      Case c;
      c.title = place.name + (protected_login ? ", protected DBLogin" : ", clear DBLogin");
      c.install = NewInstallation("6.1.0.0");
      const std::string login = ClearLogin(*c.install);
      if (protected_login) {
        c.install->WriteFiles();
        c.install->registry()
            .SetRaw("DBLogin", ProtectWith(c.install->Path("protection.key"), login))
            .SetDword("DbUseWIA", 0);
      } else {
        c.install->registry().SetString("DBLogin", login);
      }
      c.install->WriteFiles();
      c.registry_before = ReadFile(c.install->Path("registry.reg"));
      c.place_named = place.make(*c.install, held);
      cases.push_back(std::move(c));
    }
  }
  // All at once: the lock cases wait out the lock.
  for (auto& c : cases) {
    Installation* install = c.install.get();
    c.run = std::async(std::launch::async, [install] {
      const auto start = std::chrono::steady_clock::now();
      RunResult r = runner_->Run(*install, /*unprivileged=*/true);
      return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto [r, seconds] = c.run.get();
    EXPECT_EQ(r.exit_code, 2) << r.console << r.errors;
    EXPECT_TRUE(r.console.ends_with("\nFailed to access registry key Corvane Tessaly\n")) << r.console;
    EXPECT_TRUE(Has(r.errors, c.place_named)) << r.errors;
    EXPECT_LT(seconds, 60.0);
    EXPECT_EQ(r.registry, c.registry_before);
    // Nothing reached the database: no connection was even made.
    EXPECT_FALSE(FileExists(c.install->transcript_path()));
    EXPECT_FALSE(FileExists(c.install->database_path()));
  }
  for (const int fd : held) close(fd);
  for (auto& c : cases) {
    // The lock cases said what they were waiting for.
    if (Has(c.title, "lock held")) {
      EXPECT_TRUE(Has(ReadFile(c.install->Path("quillet.log")), "waiting up to 30 seconds for the lock on"));
    }
    chmod(c.install->folder().c_str(), 0755);  // so that it can be removed
  }
}

TEST_F(Settings, RunsStartedTogetherProtectTheConnectionStringOnce) {
  constexpr int kRounds = 5, kRuns = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto install = NewInstallation("6.5.0.1");  // ends after the shared connection
    const std::string login = ClearLogin(*install);
    install->registry().SetString("DBLogin", login);
    install->WriteFiles();
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.push_back(std::async(std::launch::async, [&] { return runner_->Run(*install, false); }));
    // A run that meets another at the run lock ends with 4; one that gets it
    // finds the database up to date (100). Either protects nothing twice.
    for (auto& run : runs) {
      const RunResult r = run.get();
      EXPECT_TRUE(r.exit_code == 100 || r.exit_code == 4) << r.console << r.errors;
    }
    const StoredValue stored = ReadStored(install->Path("registry.reg"), u"DBLogin");
    EXPECT_EQ(UnprotectWith(install->Path("protection.key"), stored.text), plat::FromUtf8(login));
    const StoredValue use_wia = ReadStored(install->Path("registry.reg"), u"DbUseWIA");
    EXPECT_EQ(use_wia.type, plat::kRegDword);
    EXPECT_EQ(use_wia.number, 0u);
  }
}

TEST_F(Settings, AHandWrittenTextDbUseWiaLeavesTheProtectedLoginAsItIs) {
  auto install = NewInstallation("6.1.0.0");
  const std::string login = ClearLogin(*install);
  install->WriteFiles();
  const std::u16string once = ProtectWith(install->Path("protection.key"), login);
  install->registry().SetRaw("DBLogin", once).SetString("DbUseWIA", "0");
  install->WriteFiles();
  const RunResult r = runner_->Run(*install, false, {"-e"});
  EXPECT_EQ(r.exit_code, 1) << r.console << r.errors;  // the export's code, after connecting
  EXPECT_TRUE(Has(r.console, "\nSuccessfully connected to the Tessaly DB\n")) << r.console << r.errors;
  EXPECT_EQ(ReadStored(install->Path("registry.reg"), u"DBLogin").text, once);
  const StoredValue use_wia = ReadStored(install->Path("registry.reg"), u"DbUseWIA");
  EXPECT_EQ(use_wia.type, plat::kRegDword);
  EXPECT_EQ(use_wia.number, 0u);
  EXPECT_TRUE(Has(r.errors, "quillet: DBLogin was not protected: DbUseWIA is missing or not a number, but the "
                            "stored DBLogin is not a clear connection string"))
      << r.errors;
  EXPECT_TRUE(Has(ReadFile(install->Path("quillet.log")), "DBLogin was not protected"));
}

TEST_F(Settings, ConnectionFailuresNameTheirRealCause) {
  struct Case {
    std::string title;
    int exit_code;
    std::vector<std::string> told;  // on standard error
    std::unique_ptr<Installation> install;
    std::future<RunResult> run;
  };
  std::vector<Case> cases;
  {
    // The server refuses the login on the update session's attempts: the
    // retry's own failure follows, but the refusal is told first.
    Case c{"login refused", 3,
           {"quillet: the first connection attempt failed: SQLSTATE 28000, native error 18456: "
            "[Stand-in][SQL Server]Login failed for user 'tessaly'. (PWD=********"},
           nullptr,
           {}};
    c.install = NewInstallation("6.1.0.0");
    c.install->registry().SetString("DBLogin", ClearLogin(*c.install));
    c.install->scenario().FailConnect("2-", "28000", 18456, "Login failed for user 'tessaly'. (PWD=Secret#Pw1)");
    cases.push_back(std::move(c));
  }
  {
    // The stored login was protected with another key than the installation's.
    Case c{"wrong protection key", 1,
           {"quillet: DBLogin is stored protected but deciphers to something that is not a connection string: the "
            "protection key named by TESSALY_PROTECTION_KEY_FILE (",
            "may not be the key that protected it"},
           nullptr,
           {}};
    c.install = NewInstallation("6.1.0.0");
    WriteFile(c.install->Path("other.key"), std::string(kOtherKey) + "\n");
    c.install->registry()
        .SetRaw("DBLogin", ProtectWith(c.install->Path("other.key"), ClearLogin(*c.install)))
        .SetDword("DbUseWIA", 0);
    c.told.push_back(c.install->Path("protection.key"));
    cases.push_back(std::move(c));
  }
  {
    // The server is down for the shared connection, which comes first.
    Case c{"shared connection down", 1,
           {"quillet: the shared database connection failed with code 512, the driver's last diagnostic: SQLSTATE "
            "08001, native error 17: [Stand-in][SQL Server]SQL Server does not exist or access denied."},
           nullptr,
           {}};
    c.install = NewInstallation("6.1.0.0");
    c.install->registry().SetString("DBLogin", ClearLogin(*c.install));
    c.install->scenario().FailConnect("1-", "08001", 17, "SQL Server does not exist or access denied.");
    cases.push_back(std::move(c));
  }
  for (auto& c : cases) {
    Installation* install = c.install.get();
    c.run = std::async(std::launch::async, [install] { return install->Run({}); });
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    const RunResult r = c.run.get();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;
    for (const auto& part : c.told) EXPECT_TRUE(Has(r.errors, part)) << part << "\n---\n" << r.errors;
    for (const std::string& secret : {std::string("Secret#Pw1"), std::string(kOtherKey), std::string(kInstallKey)}) {
      EXPECT_FALSE(Has(r.errors, secret));
      EXPECT_FALSE(Has(r.log, secret));
    }
    if (c.exit_code == 1) {
      EXPECT_TRUE(r.console.ends_with("\nUnknown Exception\n")) << r.console;
    }
    // What standard error told is in the log too.
    EXPECT_TRUE(Has(r.log, c.told.front().substr(std::string("quillet: ").size()))) << r.log;
  }
}

// The first-use protection's registry write meets a full disk, a failing
// flush or a failing rename (the platform layer's fault hook): the registry
// file is left exactly as it was, nothing beside it, standard error names the
// file and the reason, and the run goes on to its own end. A folder that
// cannot be flushed after the rename leaves the write done, and says so.
TEST_F(Settings, TheRegistryWriteOfARunMeetsFileSystemFaultsAndLeavesTheFileWhole) {
  struct Case {
    std::string fault;     // QUILLET_FAULT_FS; "<folder>" stands for the installation's folder
    std::string told;      // on standard error, after "quillet: " and "registry file <path>: "
    bool written;
  };
  const std::vector<Case> cases = {
      {"write:1:ENOSPC:registry.reg", "writing the replacement file failed: No space left on device", false},
      {"fsync:1:EIO:registry.reg", "flushing the replacement file failed: Input/output error", false},
      {"rename:1:EIO:registry.reg", "replacing the file failed: Input/output error", false},
      {"fsync:1:EIO:<folder>",
       "the file was replaced, but flushing its folder <folder> failed: Input/output error; a power cut before the "
       "system writes the folder out may bring back the file's earlier contents",
       true},
  };
  const auto fill = [](std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("<folder>")) != std::string::npos;) text.replace(at, 8, folder);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto install = NewInstallation("6.5.0.1");  // ends with 100 after the shared connection
    const std::string login = ClearLogin(*install);
    install->registry().SetString("DBLogin", login);
    install->WriteFiles();
    const std::string before = ReadFile(install->Path("registry.reg"));
    install->SetEnvironment("QUILLET_FAULT_FS", fill(c.fault, install->folder()));
    const RunResult r = install->Run({});
    EXPECT_EQ(r.exit_code, 100) << r.console << r.errors;
    EXPECT_TRUE(r.console.ends_with(" - Attempting to update the Database to the same version.\n")) << r.console;
    const std::string registry = install->Path("registry.reg");
    const std::string told = "quillet: " + std::string(c.written ? "" : "DBLogin was not protected: ") +
                             "registry file " + registry + ": " + fill(c.told, install->folder());
    EXPECT_TRUE(Has(r.errors, told + "\n")) << told << "\n---\n" << r.errors;
    EXPECT_TRUE(Has(r.log, told.substr(9))) << r.log;
    EXPECT_FALSE(Has(r.errors + r.log, "Secret#Pw1"));
    if (c.written) {
      const StoredValue stored = ReadStored(registry, u"DBLogin");
      EXPECT_EQ(UnprotectWith(install->Path("protection.key"), stored.text), plat::FromUtf8(login));
      EXPECT_EQ(ReadStored(registry, u"DbUseWIA").number, 0u);
    } else {
      EXPECT_EQ(r.registry, before);
    }
    // No replacement file is left beside the registry file.
    for (const auto& e : std::filesystem::directory_iterator(install->folder()))
      EXPECT_FALSE(e.path().filename().string().starts_with("registry.reg.") &&
                   e.path().filename() != "registry.reg.lock")
          << e.path();
  }
}

// A registry file that is a symbolic link into the product's own folder:
// the run protects the connection string in the file the link leads to, and
// the link stays.
TEST_F(Settings, ARegistryFileThatIsALinkIsWrittenWhereItLeads) {
  auto install = NewInstallation("6.5.0.1");
  const std::string login = ClearLogin(*install);
  install->registry().SetString("DBLogin", login);
  install->WriteFiles();
  std::filesystem::create_directory(install->Path("etc"));
  const std::string target = install->Path("etc/registry.reg");
  std::filesystem::rename(install->Path("registry.reg"), target);
  std::filesystem::create_symlink(target, install->Path("registry.reg"));
  const RunResult r = runner_->Run(*install, false);
  EXPECT_EQ(r.exit_code, 100) << r.console << r.errors;
  EXPECT_TRUE(std::filesystem::is_symlink(install->Path("registry.reg")));
  EXPECT_EQ(UnprotectWith(install->Path("protection.key"), ReadStored(target, u"DBLogin").text),
            plat::FromUtf8(login));
  EXPECT_TRUE(FileExists(target + ".lock"));
  EXPECT_FALSE(FileExists(install->Path("registry.reg.lock")));
}

// A protection key file that other accounts can read is used, and said once
// on standard error with its mode and how to restrict it, however often the
// run reads the key.
TEST_F(Settings, AKeyFileOthersCanReadIsToldOnceAndUsed) {
  auto install = NewInstallation("6.5.0.1");
  const std::string login = ClearLogin(*install);
  install->registry().SetString("DBLogin", login);
  install->WriteFiles();
  const std::string key = install->Path("protection.key");
  chmod(key.c_str(), 0644);
  const RunResult r = runner_->Run(*install, false);
  EXPECT_EQ(r.exit_code, 100) << r.console << r.errors;
  const std::string told = "quillet: the protection key file \"" + key +
                           "\" (setting TESSALY_PROTECTION_KEY_FILE) can be read by other accounts (mode 0644); "
                           "restrict it to its owner with: chmod 600 " + key + "\n";
  EXPECT_TRUE(Has(r.errors, told)) << r.errors;
  EXPECT_EQ(r.errors.find("can be read by other accounts"), r.errors.rfind("can be read by other accounts"));
  // The key served: the stored login is protected with it.
  chmod(key.c_str(), 0600);
  EXPECT_EQ(UnprotectWith(key, ReadStored(install->Path("registry.reg"), u"DBLogin").text), plat::FromUtf8(login));
}
